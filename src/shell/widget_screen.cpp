// The UI thread's side of ScreenChanges: each change goes at once to the widgets.
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "shell/widget_screen.h"

#include "common/ui/ui_thread.h"
#include "device_link/ui/com_dialog.h"
#include "device_settings/ui/device_config_dialog.h"
#include "device_settings/ui/tick_states.h"
#include "device_settings/ui/wifi_dialog.h"
#include "shell/ui/dashboard.h"
#include "shell/ui/notice.h"

namespace {

// The scan list takes no more once it holds this many characters, so a device that keeps
// starting listings cannot grow it without end. A real scan is a few kilobytes.
constexpr int kMaxScanListChars = 1 << 20;

void set_label(QLabel* label, const std::string& text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromStdString(text));
}

class WidgetScreen : public ScreenChanges {
 public:
  void set_indicator(Indicator indicator, IndicatorState state) override {
    ::set_indicator(indicator, state);
  }
  void set_mac_text(const std::string& text) override { ::set_mac_text(text); }
  void set_tile_value(ValueTile tile, const std::string& text) override {
    ::set_tile_value(tile, text);
  }
  void set_temperature_value(const std::string& text, const std::string& colour) override {
    ::set_temperature_value(text, colour);
  }
  void set_temperature_header(const std::string& text) override {
    ::set_temperature_header(text);
  }
  void add_record_row(const TableRow& row) override { ::add_record_row(row); }
  void show_identity_captions() override { ::show_identity_captions(); }
  void report_unsaved_reading(const std::string& error) override {
    show_unsaved_reading_notice(QString::fromStdString(error));
  }

  void set_port_status(const std::string& text) override {
    if (const auto* w = com_window().get()) set_label(w->portcon, text);
  }

  void set_tick(Tick tick, bool ticked) override { tick_states().set(tick, ticked); }
  void clear_alarm_entry() override {
    if (const auto* w = device_config_window().get()) w->alarm_entry->clear();
  }
  void prepend_alarm_entry(const std::string& text) override {
    if (const auto* w = device_config_window().get())
      w->alarm_entry->setText(QString::fromStdString(text) + w->alarm_entry->text());
  }
  void set_read_status(const std::string& text) override {
    if (const auto* w = device_config_window().get()) set_label(w->read_status, text);
  }
  void set_write_status(const std::string& text) override {
    if (const auto* w = device_config_window().get()) set_label(w->write_status, text);
  }

  void set_wifi_status(const std::string& text) override {
    if (const auto* w = wifi_window().get()) set_label(w->wifi_status, text);
  }
  void set_url_status(const std::string& text) override {
    if (const auto* w = wifi_window().get()) set_label(w->set_url_status, text);
  }
  void set_post_status(const std::string& text) override {
    if (const auto* w = wifi_window().get()) set_label(w->post_url_status, text);
  }
  void append_scan_list(const std::string& latin1_bytes) override {
    const auto* w = wifi_window().get();
    if (!w || w->wscr->document()->characterCount() > kMaxScanListChars) return;
    QTextCursor end(w->wscr->document());
    end.movePosition(QTextCursor::End);
    end.insertText(
        QString::fromLatin1(latin1_bytes.data(), static_cast<qsizetype>(latin1_bytes.size())));
  }
  void scroll_scan_list_to_end() override {
    if (const auto* w = wifi_window().get())
      w->wscr->verticalScrollBar()->setValue(w->wscr->verticalScrollBar()->maximum());
  }
};

}  // namespace

ScreenChanges& widget_screen() {
  ui_thread_only();
  static WidgetScreen screen;
  return screen;
}
