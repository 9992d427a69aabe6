#pragma once
#include <QTableView>
#include <QWidget>

#include "shell/ui/record_table_model.h"

// A read-only view of model in parent, as the dashboard and History show records: one whole
// row selected at a time, no wrapping, no row numbers, and fixed rows of the font's height
// and fixed columns of column_width.
QTableView* make_record_table_view(QWidget* parent, RecordTableModel* model, int column_width);
