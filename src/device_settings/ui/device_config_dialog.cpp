#include "device_settings/ui/device_config_dialog.h"

#include <QCheckBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <mutex>

#include "common/app_state.h"
#include "device_link/protocol.h"
#include "device_settings/ui/dialog_widgets.h"
#include "device_settings/ui/tick_states.h"
#include "shell/ui/notice.h"

namespace {

void set_mirror_code(SharedDeviceState& device, std::string SettingsMirror::*field,
                     const std::string& code) {
  // The lock covers just this one assignment; the unit and the mode are set in separate calls.
  const std::lock_guard lock(device.mirror_mutex);
  device.mirror.*field = code;
}

void run_unit_selection(SharedDeviceState& device, const TickStates& ticks) {
  if (const auto unit =
          config_unit_selection1(ticks.get(Tick::Celsius), ticks.get(Tick::Fahrenheit)))
    set_mirror_code(device, &SettingsMirror::unit, *unit);
}

void run_mode_selection(SharedDeviceState& device, const TickStates& ticks) {
  if (const auto mode = config_mode_selection1(ticks.get(Tick::Surface), ticks.get(Tick::Body),
                                               ticks.get(Tick::Counter)))
    set_mirror_code(device, &SettingsMirror::mode, *mode);
}

// A box that shows one of the shared ticks. Every toggle the operator makes (mouse, keyboard
// or assistive technology) runs the selection rule of its group; a tick set by the station
// reaches the box with its signals blocked, so it runs none.
QCheckBox* make_tick_box(QWidget* window, const char* text, Tick tick, SharedDeviceState& device,
                         TickStates& ticks,
                         void (*selection_rule)(SharedDeviceState&, const TickStates&)) {
  auto* box = new QCheckBox(text, window);
  // Set before toggled is connected, so that taking over the shared state does not run the
  // selection rule.
  box->setChecked(ticks.get(tick));
  QObject::connect(&ticks, &TickStates::changed, box, [box, tick](Tick changed, bool ticked) {
    if (changed != tick) return;
    // Otherwise setChecked would emit toggled, and the selection rule could overwrite the mirror
    // for a change the operator did not make.
    const QSignalBlocker quiet(box);
    box->setChecked(ticked);
  });
  QObject::connect(box, &QCheckBox::toggled, [tick, &device, &ticks, selection_rule](bool checked) {
    // The tick is stored first because the rule reads the whole group from ticks. The changed
    // signal that this emits comes back to this box too, which already has the value.
    ticks.set(tick, checked);
    selection_rule(device, ticks);
  });
  return box;
}

}  // namespace

std::optional<std::string> config_unit_selection1(bool celsius, bool fahrenheit) {
  // Equal means both or neither ticked, and neither case names a unit.
  if (celsius == fahrenheit) return std::nullopt;
  return celsius ? "00" : "01";
}

std::optional<std::string> config_mode_selection1(bool surface, bool body, bool counter) {
  // The bools add up as integers: surface and counter together give 2, so no mode is selected;
  // body alone gives 1 and leads to "01".
  if (surface + body + counter != 1) return std::nullopt;
  if (surface) return "00";
  return body ? "01" : "02";
}

void open_device_configuration(QWidget* parent, SharedDeviceState& device,
                               DeviceConfigWindows& windows) {
  // A top-level window that its parent still owns; closing it deletes it with its children. The
  // button and tick handlers hold references to device and windows, so both must outlive it.
  auto* window = new QWidget(parent, Qt::Window);
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->setWindowTitle("Device configuration");
  window->resize(250, 300);
  // Boxes in windows that are already open are unticked too. They follow with their signals
  // blocked, so the mirror keeps its codes.
  windows.ticks.untick_all();
  auto* placement = new RelativePlacement(window);
  const auto place_natural = [placement](QWidget* widget, double relx, double rely) {
    widget->adjustSize();
    placement->place(widget, relx, rely);
  };

  const auto tick_box = [&](const char* text, Tick tick,
                            void (*rule)(SharedDeviceState&, const TickStates&)) {
    return make_tick_box(window, text, tick, device, windows.ticks, rule);
  };
  place_natural(tick_box("Celsius", Tick::Celsius, run_unit_selection), 0.1, 0.1);
  place_natural(tick_box("Fahrenheit", Tick::Fahrenheit, run_unit_selection), 0.1, 0.2);
  place_natural(tick_box("Surface", Tick::Surface, run_mode_selection), 0.1, 0.3);
  place_natural(tick_box("Body", Tick::Body, run_mode_selection), 0.1, 0.4);
  place_natural(tick_box("Counter", Tick::Counter, run_mode_selection), 0.1, 0.5);
  place_natural(new QLabel("Set Alarm Temperature", window), 0.1, 0.6);
  auto* alarm_entry = new QLineEdit(window);
  place_natural(alarm_entry, 0.1, 0.7);
  place_natural(make_button(window, "Read Configuration", [&device] { read_dev_config(device); }),
                0.1, 0.8);
  place_natural(make_button(window, "Write Configuration",
                            [&device, &windows] { write_dev_config(device, windows); }),
                0.1, 0.9);
  place_natural(make_button(window, "clear", [&windows] { clear_dev_config(windows); }), 0.67,
                0.69);
  auto* read_status = make_status_label(window, 80, 20);
  placement->place(read_status, 0.67, 0.8);
  auto* write_status = make_status_label(window, 80, 20);
  placement->place(write_status, 0.67, 0.9);

  // From here on the buttons of older windows act on this window's alarm entry as well.
  windows.current.make_current(window, DeviceConfigWidgets{alarm_entry, read_status, write_status});
  window->show();
}

void read_dev_config(SharedDeviceState& device) {
  device.queue_command(protocol::read_configuration_request());
}

void write_dev_config(SharedDeviceState& device, const DeviceConfigWindows& windows) {
  const DeviceConfigWidgets* current = windows.current.get();
  if (!current) return;
  QWidget* window = windows.current.window();
  const SettingsMirror mirror = device.read_mirror();
  const auto unit = protocol::code_byte(mirror.unit);
  const auto mode = protocol::code_byte(mirror.mode);
  if (!unit || !mode) {
    show_info(window, "Info",
              "The unit and the mode are not known yet.\n"
              "Press Read Configuration, or tick a unit and a mode, first.");
    return;
  }
  const protocol::AlarmValue alarm =
      protocol::alarm_tenths(current->alarm_entry->text().toStdString());
  switch (alarm.problem) {
    case protocol::AlarmProblem::NotANumber:
      return;
    case protocol::AlarmProblem::OutOfRange:
      show_info(window, "Info", "The alarm temperature must be from 0 to 6553.5.");
      return;
    case protocol::AlarmProblem::None:
      break;
  }
  device.queue_command(protocol::write_configuration_frame(*unit, *mode, alarm.tenths));
}

// The ticks are cleared even when there is no current window. The mirror is not, so a later write
// can still send the unit and mode it holds.
void clear_dev_config(DeviceConfigWindows& windows) {
  windows.ticks.untick_all();
  if (const DeviceConfigWidgets* current = windows.current.get()) current->alarm_entry->clear();
}
