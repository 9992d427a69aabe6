#include "device_link/reader/reader.h"

#include <memory>
#include <optional>

#include "common/diagnostics.h"
#include "device_link/reader/serial_reader.h"

namespace {

// The reader and its hand-over, UI thread only. A reader stays here from its launch until
// the UI has handled its end, however it ended; only then is its thread object let go.
struct ReaderSlot {
  ReaderThread* thread = nullptr;
  std::string port_name;
  std::shared_ptr<ReplacedFlag> replaced;
  // Set while the reader is being stopped: the port the next reader opens, and its screen.
  std::optional<std::string> next_port;
  std::optional<ReaderWorld> next_world;
  ScreenChanges* next_screen = nullptr;
  // Whether the stopped reader was still running, so the next one takes over from it.
  bool next_replaces_running = false;
};
ReaderSlot slot;

void launch(const std::string& port_name, ReaderWorld world, ScreenChanges& screen,
            bool replaces_another);

// The reader's thread has finished: let its thread object go. A finished handler still
// queued for it finds it gone from the slot and does nothing.
void forget_ended_reader() {
  slot.thread->wait();
  slot.thread->deleteLater();
  slot.thread = nullptr;
}

void on_reader_ended(ReaderThread* thread) {
  if (thread != slot.thread) return;
  forget_ended_reader();
  if (!slot.next_port) return;
  const std::string next = *slot.next_port;
  slot.next_port.reset();
  launch(next, *slot.next_world, *slot.next_screen, slot.next_replaces_running);
}

void launch(const std::string& port_name, ReaderWorld world, ScreenChanges& screen,
            bool replaces_another) {
  slot.replaced = std::make_shared<ReplacedFlag>(false);
  auto* thread = new ReaderThread(port_name, world, screen, slot.replaced, replaces_another);
  // Connected before the start, so no way of ending goes unnoticed. The thread object lives
  // on the UI thread, so the handler runs there.
  QObject::connect(
      thread, &QThread::finished, thread, [thread] { on_reader_ended(thread); },
      Qt::QueuedConnection);
  slot.thread = thread;
  slot.port_name = port_name;
  thread->start();
}

}  // namespace

bool reader_running() { return slot.thread && !slot.thread->isFinished(); }

void start_reader(const std::string& port_name, ReaderWorld world, ScreenChanges& screen) {
  if (slot.thread && slot.thread->isFinished()) {
    // Ended, and its finished handler has not run yet: handle the end here. A reader that
    // ended by itself keeps its last changes.
    const bool replaces = slot.next_port.has_value() && slot.next_replaces_running;
    slot.next_port.reset();
    forget_ended_reader();
    return launch(port_name, world, screen, replaces);
  }
  if (!slot.thread) return launch(port_name, world, screen, false);
  if (slot.next_port) {
    slot.next_port = port_name;
    slot.next_world.emplace(world);
    slot.next_screen = &screen;
    return;
  }
  if (slot.port_name == port_name) return;
  log_info(Subsystem::Link, "port " + slot.port_name + " replaced by " + port_name);
  slot.next_port = port_name;
  slot.next_world.emplace(world);
  slot.next_screen = &screen;
  slot.next_replaces_running = true;
  slot.replaced->store(true);
  slot.thread->stop();
}

void release_port_before_exit() {
  if (!slot.thread) return;
  slot.thread->stop();
  slot.thread->wait(1000);
}
