#include "records/handlers/reading_handler.h"

#include <ctime>
#include <mutex>
#include <optional>

#include "common/date_time_text.h"
#include "common/diagnostics.h"
#include "device_link/protocol.h"
#include "records/reading_rules.h"

namespace {

int& counter_of(BandCounters& counters, Band band) {
  switch (band) {
    case Band::Low:
      return counters.low_count;
    case Band::Normal:
      return counters.normal_count;
    case Band::Slight:
      return counters.slight_count;
    case Band::High:
      break;
  }
  return counters.high_count;
}

// The display unit and its suffix, read as one pair.
struct DisplayUnit {
  int unit_flag;
  std::string log_unit;
};

DisplayUnit display_unit(SharedDeviceState& device) {
  const std::lock_guard lock(device.mirror_mutex);
  return {device.mirror.unit_flag, device.mirror.log_unit};
}

// Hands the record to the spool, whose writer saves it, and lists it; while neither the
// database nor the spool takes it, it is still listed, marked, and the operator is told
// without holding up the reader.
void store_and_list(const Record& record, const RowStyle& style, PassContext& context) {
  TableRow row{StoredRecord{0, record}, style, false, {}, 0};
  // The temperature and the counts show even when the store is one that writes at once.
  context.screen.flush();
  const StoreOutcome outcome = context.readings.store(record);
  row.waiting = outcome.rowid ? 0 : outcome.ticket;
  row.written = outcome.written;
  row.saved = outcome.rowid.has_value();
  row.stored.rowid = outcome.rowid.value_or(0);
  row.save_error = outcome.error;
  const bool failing = !outcome.error.empty();
  if (failing)
    log_error(Subsystem::Store, "reading not saved in " + context.readings.spool_file() +
                                    (outcome.held ? " (kept in memory): " : " (not kept): ") +
                                    row.save_error);
  context.screen.add_record_row(row);
  if (failing) context.screen.report_unsaved_reading(row.save_error);
}

void record_reading(double celsius, Band band, PassContext& context) {
  ScreenChanges& screen = context.screen;
  const BandLook& look = look_of(band);
  const DisplayUnit unit = display_unit(context.device);
  const std::string explanation = display_text(celsius, unit.unit_flag);
  screen.set_temperature_value(explanation, look.colour);

  int& count = counter_of(context.state.counters, band);
  ++count;
  screen.set_tile_value(look.tile, std::to_string(count));

  const std::time_t now = wall_clock_now();
  const Record record{
      kGuest,      kNamePlaceholder, kContactPlaceholder, explanation + unit.log_unit,
      look.status, time_text(now),   date_text(now)};
  store_and_list(record, look.row_style, context);
}

}  // namespace

void handle_body_reading(const std::string& temperature_text, PassContext& context) {
  context.screen.set_post_status("");
  // The line rules pass only decimal texts; anything else simply finds no band.
  const std::optional<double> celsius = protocol::parse_decimal(temperature_text);
  const std::optional<Band> band = celsius ? band_of(*celsius) : std::nullopt;
  if (band) record_reading(*celsius, *band, context);

  const std::string total = std::to_string(context.state.counters.total());
  context.screen.set_tile_value(ValueTile::TotalReading, total);
  context.screen.set_tile_value(ValueTile::TotalPerson, total);
}
