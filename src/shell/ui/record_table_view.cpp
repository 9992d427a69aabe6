/*
 * Builds a table view on a given model, with sizes that neither the user nor the content changes.
 */
#include "shell/ui/record_table_view.h"

#include <QHeaderView>

QTableView* make_record_table_view(QWidget* parent, RecordTableModel* model, int column_width) {
  auto* table = new QTableView(parent);
  // The view does not take ownership of the model.
  table->setModel(model);
  table->setSelectionMode(QAbstractItemView::SingleSelection);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setWordWrap(false);
  table->verticalHeader()->hide();
  table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  // A font 16 pixels high gives rows of 20.
  table->verticalHeader()->setDefaultSectionSize(table->fontMetrics().height() + 4);
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
  table->horizontalHeader()->setDefaultSectionSize(column_width);
  table->horizontalHeader()->setHighlightSections(false);
  return table;
}
