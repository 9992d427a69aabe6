// Information boxes show an engine's error, a file name or the operator's text as written.
#include "shell/ui/notice.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QTimer>

#include "support/qt_app.h"

namespace {

// Whether the label draws its text as written rather than as markup.
bool draws_literally(const QLabel* label) {
  QLabel as_written, as_markup;
  for (QLabel* reference : {&as_written, &as_markup}) {
    reference->setFont(label->font());
    reference->setWordWrap(true);
    reference->setContentsMargins(label->contentsMargins());
    reference->setText(label->text());
  }
  as_written.setTextFormat(Qt::PlainText);
  as_markup.setTextFormat(Qt::RichText);
  // Wrapped at one width, the markup would take fewer lines than its characters as written.
  constexpr int kWidth = 120;
  EXPECT_NE(as_written.heightForWidth(kWidth), as_markup.heightForWidth(kWidth));
  return label->heightForWidth(kWidth) == as_written.heightForWidth(kWidth);
}

const QString kMarkup = "<b>Mydatabase1.db</b><img src=\"Logo1.ico\">";

TEST(Notice, AnInformationBoxShowsItsTextAsWritten) {
  qt_app();
  bool checked = false;
  QTimer::singleShot(0, [&] {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    ASSERT_NE(box, nullptr);
    const auto* text = box->findChild<QLabel*>("qt_msgbox_label");
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), "Cannot open " + kMarkup);
    EXPECT_TRUE(draws_literally(text));
    checked = true;
    box->accept();
  });
  show_info(nullptr, "Info", "Cannot open " + kMarkup);
  EXPECT_TRUE(checked);
}

}  // namespace
