#include "device_link/reader/posted_screen.h"

#include <QCoreApplication>

namespace {

// What a posted change costs besides its texts: the change itself and its captured state.
constexpr std::size_t kChangeOverhead = sizeof(PostedScreen::Change) + 64;

std::size_t row_bytes(const TableRow& row) {
  return record_text_bytes(row.stored.record) + row.style.background.size() +
         row.style.foreground.size() + row.save_error.size() + sizeof(TableRow);
}

}  // namespace

PostedScreen::PostedScreen(ScreenChanges& target, WaitingRoom& room,
                           std::shared_ptr<const ReplacedFlag> replaced)
    : target_(target), room_(room), replaced_(std::move(replaced)) {}

void PostedScreen::add(Change change, std::size_t bytes) {
  batch_.push_back(std::move(change));
  batch_bytes_ += bytes + kChangeOverhead;
  // A full batch goes out from inside the call that filled it, so any setter that adds a change
  // may have to enter the waiting room.
  if (batch_bytes_ >= kBatchBytes) flush();
}

void PostedScreen::keep(std::size_t bytes, std::function<void(ScreenChanges&)> apply) {
  add(Change{true, std::move(apply)}, bytes);
}

void PostedScreen::drop_when_replaced(std::size_t bytes,
                                      std::function<void(ScreenChanges&)> apply) {
  add(Change{false, std::move(apply)}, bytes);
}

void PostedScreen::flush() {
  // Only the last state set since the previous flush counts, and it is skipped if it equals the
  // one last posted: after Red, the calls White and Red post nothing. Indicator changes land
  // behind the batch's other changes, whatever the order of the calls.
  for (int i = 0; i < 3; ++i) {
    const auto state = batch_indicators_[i];
    if (!state || state == posted_indicators_[i]) continue;
    posted_indicators_[i] = state;
    batch_.push_back(Change{false, [i, s = *state](ScreenChanges& screen) {
                              screen.set_indicator(static_cast<Indicator>(i), s);
                            }});
    batch_bytes_ += kChangeOverhead;
  }
  batch_indicators_.fill(std::nullopt);
  if (batch_.empty()) return;
  // Saved before the counter is reset, because leave must give back exactly what enter took.
  const std::size_t bytes = batch_bytes_;
  // Has to precede the posting, or the UI thread could give bytes back before they were entered.
  room_.enter(bytes);
  // Shared, so copying the posted closure does not copy the changes.
  auto batch = std::make_shared<std::vector<Change>>(std::move(batch_));
  batch_.clear();
  batch_bytes_ = 0;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [batch, bytes, replaced = replaced_, target = &target_, room = &room_,
       alive = room_.alive()] {
        // The station or test that owned the room and the screen is gone.
        if (alive.expired()) return;
        // Read when the batch runs, not when it is posted, so batches already queued at the
        // replacement lose their droppable changes too. One read for the whole batch treats its
        // changes alike.
        const bool was_replaced = replaced->load();
        for (const Change& change : *batch)
          if (change.kept_when_replaced || !was_replaced) change.apply(*target);
        // Frees the captured texts before their bytes are given back to the room.
        batch->clear();
        room->leave(bytes);
      },
      Qt::QueuedConnection);
}

void PostedScreen::set_indicator(Indicator indicator, IndicatorState state) {
  // Adds no bytes, so setting an indicator never triggers a flush by itself.
  batch_indicators_[static_cast<int>(indicator)] = state;
}

void PostedScreen::set_mac_text(const std::string& text) {
  // The text is captured by value because the closure runs after this call has returned.
  keep(text.size(), [text](ScreenChanges& s) { s.set_mac_text(text); });
}

void PostedScreen::set_tile_value(ValueTile tile, const std::string& text) {
  keep(text.size(), [tile, text](ScreenChanges& s) { s.set_tile_value(tile, text); });
}

void PostedScreen::set_temperature_value(const std::string& text, const std::string& colour) {
  keep(text.size() + colour.size(),
       [text, colour](ScreenChanges& s) { s.set_temperature_value(text, colour); });
}

void PostedScreen::set_temperature_header(const std::string& text) {
  keep(text.size(), [text](ScreenChanges& s) { s.set_temperature_header(text); });
}

void PostedScreen::add_record_row(const TableRow& row) {
  // Kept after a replacement, since the row stands for a reading already taken.
  keep(row_bytes(row), [row](ScreenChanges& s) { s.add_record_row(row); });
}

void PostedScreen::show_identity_captions() {
  keep(0, [](ScreenChanges& s) { s.show_identity_captions(); });
}

void PostedScreen::report_unsaved_reading(const std::string& error) {
  keep(error.size(), [error](ScreenChanges& s) { s.report_unsaved_reading(error); });
}

void PostedScreen::report_dropped_readings(std::size_t count, const std::string& when) {
  keep(when.size(), [count, when](ScreenChanges& s) { s.report_dropped_readings(count, when); });
}

// A reader started since has its own say.
void PostedScreen::report_device_lost(const std::string& when) {
  drop_when_replaced(when.size(), [when](ScreenChanges& s) { s.report_device_lost(when); });
}

void PostedScreen::report_device_connected() {
  keep(0, [](ScreenChanges& s) { s.report_device_connected(); });
}

void PostedScreen::set_port_status(const std::string& text) {
  // Dropped after a replacement, so a late status from the old port cannot overwrite the new
  // reader's.
  drop_when_replaced(text.size(), [text](ScreenChanges& s) { s.set_port_status(text); });
}

void PostedScreen::set_tick(Tick tick, bool ticked) {
  drop_when_replaced(0, [tick, ticked](ScreenChanges& s) { s.set_tick(tick, ticked); });
}

void PostedScreen::clear_alarm_entry() {
  drop_when_replaced(0, [](ScreenChanges& s) { s.clear_alarm_entry(); });
}

void PostedScreen::prepend_alarm_entry(const std::string& text) {
  drop_when_replaced(text.size(), [text](ScreenChanges& s) { s.prepend_alarm_entry(text); });
}

void PostedScreen::set_read_status(const std::string& text) {
  drop_when_replaced(text.size(), [text](ScreenChanges& s) { s.set_read_status(text); });
}

void PostedScreen::set_write_status(const std::string& text) {
  drop_when_replaced(text.size(), [text](ScreenChanges& s) { s.set_write_status(text); });
}

void PostedScreen::set_wifi_status(const std::string& text) {
  drop_when_replaced(text.size(), [text](ScreenChanges& s) { s.set_wifi_status(text); });
}

void PostedScreen::set_url_status(const std::string& text) {
  drop_when_replaced(text.size(), [text](ScreenChanges& s) { s.set_url_status(text); });
}

void PostedScreen::set_post_status(const std::string& text) {
  drop_when_replaced(text.size(), [text](ScreenChanges& s) { s.set_post_status(text); });
}

void PostedScreen::append_scan_list(const std::string& latin1_bytes) {
  drop_when_replaced(latin1_bytes.size(),
                     [latin1_bytes](ScreenChanges& s) { s.append_scan_list(latin1_bytes); });
}

void PostedScreen::scroll_scan_list_to_end() {
  // Runs after the appends queued before it, so the scroll takes their text into account.
  drop_when_replaced(0, [](ScreenChanges& s) { s.scroll_scan_list_to_end(); });
}
