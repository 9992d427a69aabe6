#pragma once
// The operator's way to a running reader: Settings → COM, the port picked from the list, OK.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QWindow>
#include <QtTest/QTest>
#include <string>

#include "common/app_state.h"
#include "device_link/ui/com_dialog.h"
#include "device_settings/device_settings_test_support.h"
#include "shell/station.h"
#include "support/qt_app.h"

namespace com_test {

using device_settings_test::find_widget;

inline constexpr int kConnectTimeoutMs = 10'000;

inline void press(QWidget* window, const QString& text) {
  if (auto* button = find_widget<QAbstractButton>(window, text))
    QTest::mouseClick(button, Qt::LeftButton);
}

inline void type_into(QLineEdit* entry, const QString& text) {
  entry->clear();
  QTest::keyClicks(entry, text);
}

// Mouse input as the window system delivers it: to the window, at a point inside the widget,
// so that what lies under that point receives it.
inline QWindow* window_at(QWidget* widget, QPoint at, QPoint& in_window) {
  QWidget* top = widget->window();
  in_window = widget->mapTo(top, at);
  return top->windowHandle();
}

inline void click_at(QWidget* widget, QPoint at) {
  QPoint in_window;
  QWindow* window = window_at(widget, at, in_window);
  QTest::mouseClick(window, Qt::LeftButton, {}, in_window);
}

inline void double_click_at(QWidget* widget, QPoint at) {
  QPoint in_window;
  QWindow* window = window_at(widget, at, in_window);
  QTest::mouseDClick(window, Qt::LeftButton, {}, in_window);
}

inline QAction* settings_entry(QMainWindow* window, const QString& text) {
  for (QAction* menu : window->menuBar()->actions())
    for (QAction* entry : menu->menu()->actions())
      if (entry->text() == text) return entry;
  ADD_FAILURE() << "no Settings entry " << text.toStdString();
  return nullptr;
}

// In the station's window: Settings → COM, the port picked from the drop-down list, OK; true
// once it says "Connected". The pick must have set the port to open.
inline bool connect_through_com_dialog(Station& station, const std::string& port) {
  const QWidgetList before = QApplication::topLevelWidgets();
  if (QAction* com = settings_entry(&station.window(), "COM")) com->trigger();
  const UiState* ui = &station.state().ui;
  QWidget* dialog = station.dialogs().com.window();
  if (!dialog || before.contains(dialog)) {
    ADD_FAILURE() << "the COM entry opened no new COM dialog";
    return false;
  }
  const ComWidgets* widgets = station.dialogs().com.get();
  EXPECT_EQ(widgets->portcon->text(), "Not connected");
  auto* list = dialog->findChild<QComboBox*>();
  const int listed = list->findText(QString::fromStdString(port));
  if (listed < 0) {
    QStringList names;
    for (int i = 0; i < list->count(); ++i) names << list->itemText(i);
    ADD_FAILURE() << port << " is not in the port list: " << names.join(", ").toStdString();
    return false;
  }
  EXPECT_EQ(list->currentIndex(), -1) << "nothing is preselected";
  list->showPopup();
  QAbstractItemView* popup = list->view();
  if (!pump_until([&] { return popup->isVisible(); })) {
    ADD_FAILURE() << "the port list did not drop down";
    return false;
  }
  click_at(popup->viewport(), popup->visualRect(list->model()->index(listed, 0)).center());
  if (ui && ui->port_name != port) {
    ADD_FAILURE() << "the pick left the port to open at \"" << ui->port_name
                  << "\"; the list shows \"" << list->currentText().toStdString() << "\"";
    return false;
  }
  press(dialog, "OK");
  return pump_until([&] { return widgets->portcon->text() == "Connected"; }, kConnectTimeoutMs);
}

}  // namespace com_test
