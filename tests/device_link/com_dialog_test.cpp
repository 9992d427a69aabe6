// The COM dialog: only a pick from the drop-down list chooses the port, and it says whether
// and to which port the station is connected.
#include "device_link/ui/com_dialog.h"

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QTest>

#include "common/app_state.h"
#include "support/pty_pair.h"
#include "support/qt_app.h"
#include "support/station_parts.h"

namespace {

class PortListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    qt_app();
    const QWidgetList before = QApplication::topLevelWidgets();
    open_com_settings(nullptr, parts.state.ui, parts.reader, parts.dialogs.com);
    for (QWidget* w : QApplication::topLevelWidgets())
      if (!before.contains(w) && qobject_cast<QDialog*>(w)) window = w;
    ASSERT_NE(window, nullptr);
    cb = window->findChild<QComboBox*>();
    ASSERT_NE(cb, nullptr);
    // Whatever this machine has, the list offers these two.
    cb->clear();
    cb->addItem("/dev/ttyS7");
    cb->addItem("/dev/ttyUSB3");
    cb->setCurrentIndex(-1);
    window->activateWindow();
    cb->setFocus();
  }
  void TearDown() override { delete window; }

  void type(const QString& text) {
    cb->lineEdit()->clear();
    QTest::keyClicks(cb->lineEdit(), text);
  }

  StationParts parts;
  QWidget* window = nullptr;
  QComboBox* cb = nullptr;
};

TEST_F(PortListTest, TypedTextNeverChoosesThePort) {
  // Enter on a listed name, on a name the list completes, and leaving the field.
  type("/dev/ttyUSB3");
  QTest::keyClick(cb->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(parts.state.ui.port_name, "COM0");
  type("/dev/ttyS");
  QTest::keyClick(cb->lineEdit(), Qt::Key_Enter);
  EXPECT_EQ(parts.state.ui.port_name, "COM0");
  type("/dev/ttyS7");
  QFocusEvent focus_out(QEvent::FocusOut, Qt::TabFocusReason);
  QApplication::sendEvent(cb->lineEdit(), &focus_out);
  QApplication::sendEvent(cb, &focus_out);
  QCoreApplication::processEvents();
  EXPECT_EQ(parts.state.ui.port_name, "COM0");
}

TEST_F(PortListTest, APickFromTheListChoosesThePortWhole) {
  type("/dev/ttyS7");  // typed first, then picked: the pick counts
  cb->showPopup();
  QAbstractItemView* list = cb->view();
  list->setCurrentIndex(list->model()->index(1, 0));
  QTest::keyClick(list, Qt::Key_Return);
  EXPECT_EQ(parts.state.ui.port_name, "/dev/ttyUSB3");

  // A list opened and closed without a pick changes nothing.
  cb->showPopup();
  list->setCurrentIndex(list->model()->index(0, 0));
  QTest::keyClick(list, Qt::Key_Escape);
  QCoreApplication::processEvents();
  type("/dev/ttyS7");
  QTest::keyClick(cb->lineEdit(), Qt::Key_Return);
  EXPECT_EQ(parts.state.ui.port_name, "/dev/ttyUSB3");
}

TEST(ComDialog, OpenedWhileConnectedItNamesThePortAndOnceUnpluggedItSaysNotConnected) {
  qt_app();
  StationParts parts;
  PtyPair device;
  const auto port_text = [&] {
    open_com_settings(nullptr, parts.state.ui, parts.reader, parts.dialogs.com);
    const QString text = parts.dialogs.com.get()->portcon->text();
    delete parts.dialogs.com.window();
    return text.toStdString();
  };
  EXPECT_EQ(port_text(), "Not connected");
  parts.reader.start(device.slave_path());
  ASSERT_EQ(device.receive(5, std::chrono::seconds(3)), std::string("\x55\xAA\x05\x01\x05", 5));
  EXPECT_EQ(port_text(), "Connected to " + device.slave_path());
  device.close_master();
  ASSERT_TRUE(pump_until([&] { return !parts.reader.running(); }));
  EXPECT_EQ(port_text(), "Not connected");
}

}  // namespace
