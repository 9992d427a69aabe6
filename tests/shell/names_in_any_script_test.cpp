// Names in other scripts show as their glyphs, through the fonts fontconfig falls back to: a
// cell or field holding one is drawn otherwise than the same number of characters no font
// has, which show as empty boxes.

#include <gtest/gtest.h>

#include <QImage>
#include <QLineEdit>
#include <QTableView>

#include "common/date_time_text.h"
#include "records/records_test_support.h"
#include "records/ui/update_dialog.h"

namespace {

using namespace records_test;

// As many characters as name has, each one no font has a glyph for (U+10FFFD).
QString boxes_as_long_as(const QString& name) {
  QString boxes;
  for (int i = 0; i < name.toUcs4().size(); ++i) boxes += QString::fromUcs4(U"\U0010FFFD", 1);
  return boxes;
}

class NamesInAnyScriptTest : public DashboardFixture {
 protected:
  void SetUp() override {
    insert_record(kFile, Record{"E1", "NAME", "555", "36.5°C", "NORMAL", "09:00:00", today_text()});
    build_dashboard();
  }

  QImage name_cell(const QString& name) {
    model().set_identity(0, "E1", name.toStdString(), "555");
    QTableView* table = parts.dashboard.record_table;
    QCoreApplication::processEvents();
    return table->viewport()->grab(table->visualRect(model().index(0, 1))).toImage();
  }
};

const char* const kNames[] = {"王小明", "محمد علي", "Анна Петрова"};

TEST_F(NamesInAnyScriptTest, ANameInChineseArabicOrCyrillicShowsInGlyphsInTheTable) {
  for (const char* utf8 : kNames) {
    const QString name = QString::fromUtf8(utf8);
    SCOPED_TRACE(utf8);
    const QImage boxes = name_cell(boxes_as_long_as(name));
    const QImage glyphs = name_cell(name);
    ASSERT_EQ(boxes.size(), glyphs.size());
    EXPECT_NE(glyphs, boxes) << "the name shows as empty boxes";
    EXPECT_NE(glyphs, name_cell("")) << "the name does not show at all";
  }
}

TEST_F(NamesInAnyScriptTest, ANameInChineseShowsInGlyphsInTheUpdateDialog) {
  focus_row(0);
  QWidget* dialog = open_dialog();
  ASSERT_TRUE(dialog);
  auto* entry = dialog->findChild<QLineEdit*>("name");
  const auto drawn = [&](const QString& text) {
    entry->setText(text);
    entry->setCursorPosition(0);
    return entry->grab().toImage();
  };
  const QString name = QString::fromUtf8(kNames[0]);
  EXPECT_NE(drawn(name), drawn(boxes_as_long_as(name)));
}

}  // namespace
