/*
 * Carries screen changes to the UI thread. Apart from indicators, each setter stores a closure
 * with copies of its arguments; flush() moves the gathered closures into one queued call, and
 * apply_batch() runs them in order. A semaphore counts the batches posted but not yet run, and a
 * generation number decides whether a batch still counts when its turn comes. Changes to a dialog
 * look it up at that time and do nothing when there is none.
 */
#include "shell/posted_screen.h"

#include <QCoreApplication>
#include <QScrollBar>
#include <QTextCursor>
#include <atomic>
#include <semaphore>

#include "device_link/com_dialog.h"
#include "device_settings/device_config_dialog.h"
#include "device_settings/tick_states.h"
#include "device_settings/wifi_dialog.h"
#include "shell/dashboard.h"
#include "shell/notice.h"

namespace {

// Shared by all PostedScreen objects, so a new reader's batches use the same 64 slots as those of
// the one before it.
std::counting_semaphore<PostedScreen::kMaxBatchesInFlight> batch_slots(
    PostedScreen::kMaxBatchesInFlight);
std::atomic<std::uint64_t> revoked_generation{0};

using Batch = std::vector<std::function<void()>>;

void apply_batch(const Batch& batch, std::uint64_t generation) {
  // Tested when the batch runs, so a revocation also catches batches already queued: after
  // revoking up to 3, generation 3 is dropped and generation 4 still runs.
  if (generation > revoked_generation.load()) {
    for (const auto& change : batch) change();
  }
  // A dropped batch gives its slot back too; otherwise 64 of them would block flush() for good.
  batch_slots.release();
}

void set_label(QLabel* label, const std::string& text) {
  label->setText(QString::fromStdString(text));
}

}  // namespace

void revoke_generations_up_to(std::uint64_t generation) { revoked_generation = generation; }

PostedScreen::PostedScreen(std::uint64_t generation) : generation_(generation) {}

void PostedScreen::add(std::function<void()> change) { batch_.push_back(std::move(change)); }

void PostedScreen::flush() {
  for (int i = 0; i < 3; ++i) {
    const auto state = batch_indicators_[i];
    // Skips an indicator not set in this batch or already posted in this state: after a posted A,
    // a batch that sets B and then A posts nothing for it.
    if (!state || state == posted_indicators_[i]) continue;
    posted_indicators_[i] = state;
    // Indicators join here, behind the batch's other changes, whatever order the calls came in.
    add([i, s = *state] { ::set_indicator(static_cast<Indicator>(i), s); });
  }
  batch_indicators_.fill(std::nullopt);
  if (batch_.empty()) return;
  // Blocks while 64 batches wait, so the UI thread must not call flush(): it is the one that frees
  // the slots.
  batch_slots.acquire();
  auto batch = std::make_shared<Batch>(std::move(batch_));
  // A moved-from vector may hold anything valid; clear() makes sure that the next batch starts
  // empty.
  batch_.clear();
  QMetaObject::invokeMethod(
      QCoreApplication::instance(), [batch, g = generation_] { apply_batch(*batch, g); },
      Qt::QueuedConnection);
}

void PostedScreen::set_indicator(Indicator indicator, IndicatorState state) {
  batch_indicators_[static_cast<int>(indicator)] = state;
}

void PostedScreen::set_mac_text(const std::string& text) {
  add([text] { ::set_mac_text(text); });
}

void PostedScreen::set_tile_value(ValueTile tile, const std::string& text) {
  add([tile, text] { ::set_tile_value(tile, text); });
}

void PostedScreen::set_temperature_value(const std::string& text, const std::string& colour) {
  add([text, colour] { ::set_temperature_value(text, colour); });
}

void PostedScreen::set_temperature_header(const std::string& text) {
  add([text] { ::set_temperature_header(text); });
}

void PostedScreen::add_record_row(const TableRow& row) {
  add([row] { ::add_record_row(row); });
}

void PostedScreen::dataentry() {
  add([] { ::dataentry(); });
}

void PostedScreen::report_unsaved_reading(const std::string& error) {
  add([error] { show_unsaved_reading_notice(QString::fromStdString(error)); });
}

void PostedScreen::set_port_status(const std::string& text) {
  add([text] {
    if (const auto* w = com_window().get()) set_label(w->portcon, text);
  });
}

void PostedScreen::set_tick(Tick tick, bool ticked) {
  add([tick, ticked] { tick_states().set(tick, ticked); });
}

void PostedScreen::clear_alarm_entry() {
  add([] {
    if (const auto* w = device_config_window().get()) w->e1->clear();
  });
}

void PostedScreen::prepend_alarm_entry(const std::string& text) {
  add([text] {
    // The old text is read when the change runs, so several prepends in one batch stack up, newest
    // first.
    if (const auto* w = device_config_window().get())
      w->e1->setText(QString::fromStdString(text) + w->e1->text());
  });
}

void PostedScreen::set_read_status(const std::string& text) {
  add([text] {
    if (const auto* w = device_config_window().get()) set_label(w->rdcs, text);
  });
}

void PostedScreen::set_write_status(const std::string& text) {
  add([text] {
    if (const auto* w = device_config_window().get()) set_label(w->wdcs, text);
  });
}

void PostedScreen::set_wifi_status(const std::string& text) {
  add([text] {
    if (const auto* w = wifi_window().get()) set_label(w->wifi_status, text);
  });
}

void PostedScreen::set_url_status(const std::string& text) {
  add([text] {
    if (const auto* w = wifi_window().get()) set_label(w->set_url_status, text);
  });
}

void PostedScreen::set_post_status(const std::string& text) {
  add([text] {
    if (const auto* w = wifi_window().get()) set_label(w->post_url_status, text);
  });
}

void PostedScreen::append_scan_list(const std::string& latin1_bytes) {
  add([latin1_bytes] {
    if (const auto* w = wifi_window().get()) {
      QTextCursor end(w->wscr->document());
      end.movePosition(QTextCursor::End);
      // Latin-1 turns each byte into one character, so no byte is invalid, and the explicit size
      // keeps a zero byte from cutting the text short.
      end.insertText(QString::fromLatin1(latin1_bytes.data(),
                                         static_cast<qsizetype>(latin1_bytes.size())));
    }
  });
}

void PostedScreen::scroll_scan_list_to_end() {
  add([] {
    if (const auto* w = wifi_window().get())
      w->wscr->verticalScrollBar()->setValue(w->wscr->verticalScrollBar()->maximum());
  });
}
