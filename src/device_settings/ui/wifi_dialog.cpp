#include "device_settings/ui/wifi_dialog.h"

#include <QFontMetrics>
#include <QPushButton>
#include <QScrollBar>

#include "common/app_state.h"
#include "device_link/protocol.h"
#include "device_settings/ui/dialog_widgets.h"

namespace {

// Multi-line text, 30 characters by 10 lines, with its vertical scroll bar always at the right.
QPlainTextEdit* make_scan_list(QWidget* window) {
  // The size is worked out from the font: 30 widths of the digit zero and 10 line spacings. Frame
  // and document margin count twice, once for each side, and the scroll bar's width is added so
  // that it takes no room from the text.
  auto* list = new QPlainTextEdit(window);
  list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // Breaks a long line at any character, so a network name without spaces still wraps within the
  // 30 characters.
  list->setWordWrapMode(QTextOption::WrapAnywhere);
  const QFontMetrics metrics(list->font());
  const int frame = 2 * list->frameWidth();
  const int margin = 2 * static_cast<int>(list->document()->documentMargin());
  list->resize(30 * metrics.horizontalAdvance('0') + frame + margin +
                   list->verticalScrollBar()->sizeHint().width(),
               10 * metrics.lineSpacing() + frame + margin);
  return list;
}

QLineEdit* make_entry(QWidget* window) {
  auto* entry = new QLineEdit(window);
  entry->adjustSize();
  return entry;
}

}  // namespace

void open_wifi_configuration(QWidget* parent, SharedDeviceState& device, WifiWindows& windows) {
  // The parent owns the window, and closing it deletes it along with the placement and the widgets
  // below. The button handlers keep references to device and windows, which therefore have to
  // outlive it.
  auto* window = new QWidget(parent, Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle("Wifi configuration");
  window->resize(300, 500);
  auto* placement = new RelativePlacement(window);

  WifiWidgets widgets;
  placement->place(make_label_chars_wide("WiFi SSID", window, 20), 0.1, 0.0);
  widgets.wscr = make_scan_list(window);
  placement->place(widgets.wscr, 0.1, 0.05);
  placement->place(
      make_button(window, "Scan WiFi", [&device, &windows] { scan_WiFi(device, windows); }), 0.65,
      0.4);
  placement->place(make_label_chars_wide("Enter SSID", window, 10), 0.1, 0.5);
  widgets.ssid = make_entry(window);
  placement->place(widgets.ssid, 0.49, 0.5);
  widgets.pw = make_entry(window);
  // Only the display is masked; text() still returns what was typed, and set_wifi sends that.
  widgets.pw->setEchoMode(QLineEdit::Password);
  placement->place(widgets.pw, 0.49, 0.6);
  placement->place(make_label_chars_wide("Enter Password", window, 15), 0.1, 0.6);
  placement->place(
      make_button(window, "Set WiFi", [&device, &windows] { set_wifi(device, windows); }), 0.65,
      0.7);
  widgets.wifi_status = make_status_label(window, 80, 22);
  placement->place(widgets.wifi_status, 0.35, 0.7);
  placement->place(make_label_chars_wide("Enter URL", window, 20), 0.1, 0.75);
  placement->place(
      make_button(window, "Set URL", [&device, &windows] { set_URL(device, windows); }), 0.65, 0.9);
  widgets.url = new QLineEdit(window);
  widgets.url->setFixedSize(250, 30);
  placement->place(widgets.url, 0.1, 0.8);
  widgets.set_url_status = make_status_label(window, 60, 22);
  placement->place(widgets.set_url_status, 0.35, 0.9);
  widgets.post_url_status = make_status_label(window, 60, 22);
  placement->place(widgets.post_url_status, 0.1, 0.9);

  // Done last, once every pointer in widgets is set, because the buttons use them without checking
  // for null.
  windows.make_current(window, widgets);
  window->show();
}

void scan_WiFi(SharedDeviceState& device, const WifiWindows& windows) {
  const WifiWidgets* current = windows.get();
  if (!current) return;
  // Replaces the whole list, so the results of an earlier scan are gone before new lines are
  // appended.
  current->wscr->setPlainText("wifi Scanning......\n");
  device.queue_command(protocol::wifi_scan_command());
}

void set_wifi(SharedDeviceState& device, const WifiWindows& windows) {
  const WifiWidgets* current = windows.get();
  if (!current) return;
  device.queue_command(protocol::wifi_credentials_command(current->ssid->text().toStdString(),
                                                          current->pw->text().toStdString()));
}

void set_URL(SharedDeviceState& device, const WifiWindows& windows) {
  const WifiWidgets* current = windows.get();
  if (!current) return;
  device.queue_command(protocol::url_command(current->url->text().toStdString()));
}
