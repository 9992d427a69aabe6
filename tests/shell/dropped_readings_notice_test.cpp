// The notice of readings the input discard dropped: one box while it is open, counting them
// all and naming when, the latest times listed; closed, the next drop starts a new count.
#include "shell/ui/dropped_readings_notice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>

#include "support/qt_app.h"

namespace {

std::vector<QMessageBox*> visible_boxes() {
  std::vector<QMessageBox*> boxes;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(w); box && box->isVisible()) boxes.push_back(box);
  return boxes;
}

TEST(DroppedReadingsNotice, CountsEveryDropAndNamesTheLatestTimesInOneBox) {
  qt_app();
  DroppedReadingsNotice notice;
  notice.show(2, "10:00:01 on 16-12-2026");
  notice.show(1, "10:02:13 on 16-12-2026");
  auto boxes = visible_boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_FALSE(boxes[0]->isModal()) << "the readings go on while it is open";
  EXPECT_EQ(boxes[0]->textFormat(), Qt::PlainText);
  const QString text = boxes[0]->text();
  EXPECT_TRUE(text.startsWith("3 reading(s) could not be taken")) << text.toStdString();
  EXPECT_TRUE(text.contains("Please measure those people again.")) << text.toStdString();
  EXPECT_TRUE(text.endsWith("2 at 10:00:01 on 16-12-2026\n1 at 10:02:13 on 16-12-2026"))
      << text.toStdString();

  // Many drops: all counted, the latest ten times listed.
  for (int second = 10; second < 22; ++second)
    notice.show(1, QString("10:03:%1 on 16-12-2026").arg(second));
  const QString many = visible_boxes().at(0)->text();
  EXPECT_TRUE(many.startsWith("15 reading(s) could not be taken")) << many.toStdString();
  EXPECT_TRUE(many.contains("(4 earlier time(s) not listed)\n1 at 10:03:12")) << many.toStdString();
  EXPECT_TRUE(many.endsWith("1 at 10:03:21 on 16-12-2026")) << many.toStdString();

  // The operator closes it: the next drop is counted afresh.
  visible_boxes().at(0)->close();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(visible_boxes().empty());
  notice.show(1, "10:05:00 on 16-12-2026");
  ASSERT_EQ(visible_boxes().size(), 1u);
  EXPECT_TRUE(visible_boxes()[0]->text().startsWith("1 reading(s) could not be taken"));
}

}  // namespace
