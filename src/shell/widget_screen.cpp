// The UI thread's side of ScreenChanges: each change goes at once to the widgets.
#include "shell/widget_screen.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextCursor>

#include "shell/ui/notice.h"

namespace {

// The scan list takes no more once it holds this many characters, so a device that keeps
// starting listings cannot grow it without end. A real scan is a few kilobytes.
constexpr int kMaxScanListChars = 1 << 20;

// Plain text is set explicitly, as a QLabel otherwise guesses the format and could render text
// that looks like markup.
void set_label(QLabel* label, const std::string& text) {
  label->setTextFormat(Qt::PlainText);
  label->setText(QString::fromStdString(text));
}

}  // namespace

// dashboard and dialogs are kept as references, so both must outlive this object. spool goes only
// to the notice.
WidgetScreen::WidgetScreen(const ReadingSpool& spool, Dashboard& dashboard, DialogWindows& dialogs)
    : dashboard_(dashboard), dialogs_(dialogs), unsaved_notice_(spool) {}

void WidgetScreen::set_indicator(Indicator indicator, IndicatorState state) {
  dashboard_.set_indicator(indicator, state);
}
void WidgetScreen::set_mac_text(const std::string& text) { dashboard_.set_mac_text(text); }
void WidgetScreen::set_tile_value(ValueTile tile, const std::string& text) {
  dashboard_.set_tile_value(tile, text);
}
void WidgetScreen::set_temperature_value(const std::string& text, const std::string& colour) {
  dashboard_.set_temperature_value(text, colour);
}
void WidgetScreen::set_temperature_header(const std::string& text) {
  dashboard_.set_temperature_header(text);
}
void WidgetScreen::add_record_row(const TableRow& row) { dashboard_.add_record_row(row); }
void WidgetScreen::show_identity_captions() { dashboard_.show_identity_captions(); }
void WidgetScreen::report_unsaved_reading(const std::string& error) {
  unsaved_notice_.show(QString::fromStdString(error));
}
void WidgetScreen::report_dropped_readings(std::size_t count, const std::string& when) {
  dropped_notice_.show(count, QString::fromStdString(when));
}

void WidgetScreen::report_device_lost(const std::string& when) {
  dashboard_.set_device_notice(
      QString("The device is not connected (since %1).\n"
              "The temperature shown is the last reading before that.\n"
              "To connect it: plug it in, then Settings \u2192 COM, pick its port and OK.")
          .arg(QString::fromStdString(when)));
}
void WidgetScreen::report_device_connected() { dashboard_.set_device_notice({}); }

void WidgetScreen::set_port_status(const std::string& text) {
  // com holds no dialog when get() gives null. The text is then dropped, not kept for a dialog
  // opened later; the other dialog texts below work the same way.
  if (const auto* w = dialogs_.com.get()) set_label(w->portcon, text);
}

void WidgetScreen::set_tick(Tick tick, bool ticked) {
  // Unlike the texts of this dialog, a tick is set without asking whether a dialog is current, as
  // ticks belongs to device_configuration itself.
  dialogs_.device_configuration.ticks.set(tick, ticked);
}
void WidgetScreen::clear_alarm_entry() {
  if (const auto* w = dialogs_.device_configuration.current.get()) w->alarm_entry->clear();
}
// The new text goes in front: with "12" in the entry, "3" gives "312".
void WidgetScreen::prepend_alarm_entry(const std::string& text) {
  if (const auto* w = dialogs_.device_configuration.current.get())
    w->alarm_entry->setText(QString::fromStdString(text) + w->alarm_entry->text());
}
void WidgetScreen::set_read_status(const std::string& text) {
  if (const auto* w = dialogs_.device_configuration.current.get()) set_label(w->read_status, text);
}
void WidgetScreen::set_write_status(const std::string& text) {
  if (const auto* w = dialogs_.device_configuration.current.get()) set_label(w->write_status, text);
}

void WidgetScreen::set_wifi_status(const std::string& text) {
  if (const auto* w = dialogs_.wifi.get()) set_label(w->wifi_status, text);
}
void WidgetScreen::set_url_status(const std::string& text) {
  if (const auto* w = dialogs_.wifi.get()) set_label(w->set_url_status, text);
}
void WidgetScreen::set_post_status(const std::string& text) {
  if (const auto* w = dialogs_.wifi.get()) set_label(w->post_url_status, text);
}
void WidgetScreen::append_scan_list(const std::string& latin1_bytes) {
  const auto* w = dialogs_.wifi.get();
  // The size is checked before the insert, so the last piece accepted may carry the list past the
  // limit; later pieces are dropped whole.
  if (!w || w->wscr->document()->characterCount() > kMaxScanListChars) return;
  // A cursor of its own puts the text at the end wherever the widget's cursor is, and does not
  // replace what is selected there.
  QTextCursor end(w->wscr->document());
  end.movePosition(QTextCursor::End);
  // Latin-1 turns each byte into one character, so a piece cut anywhere still converts. The size
  // is passed, so a zero byte does not end the text.
  end.insertText(
      QString::fromLatin1(latin1_bytes.data(), static_cast<qsizetype>(latin1_bytes.size())));
}
// Appending does not scroll by itself; this is a separate step to call after it.
void WidgetScreen::scroll_scan_list_to_end() {
  if (const auto* w = dialogs_.wifi.get())
    w->wscr->verticalScrollBar()->setValue(w->wscr->verticalScrollBar()->maximum());
}
