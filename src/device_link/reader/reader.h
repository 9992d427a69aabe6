#pragma once
#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "common/screen_changes.h"
#include "device_link/pass_context.h"
#include "device_link/reader/posted_screen.h"

class ReaderThread;

// UI thread: the station's reader of the device, one run at a time, with world and screen
// (both outlive it). A run stays here from its launch until the UI thread has handled its
// end, however it ended; only then is its thread let go.
//
// Its states, and the calls that move it from one to the next:
//
//   idle ──start──▶ running ──start(another port)──▶ replacing ──on_ended──▶ running
//    ▲                 │                                 │        (next_port_ launched)
//    │                 │ stop_for_exit, or its           │ start: next_port_ the newest port
//    │                 ▼ thread ends by itself           │ stop_for_exit: next_port_ dropped
//    └──on_ended──── ended ◀─────────────────────────────┘
//                      │
//                      └──start──▶ running (the end handled there, then the launch)
//
// idle: no thread_; running: thread_ alive, no next_port_; replacing: thread_ stopped, and
// next_port_ the port launched once it has ended; ended: thread_ finished, its finished
// handler (on_ended) not run yet.
class DeviceReader {
 public:
  DeviceReader(ReaderWorld world, ScreenChanges& screen);
  // Stops a running reader and waits for it, as stop_for_exit(true) does.
  ~DeviceReader();
  DeviceReader(const DeviceReader&) = delete;
  DeviceReader& operator=(const DeviceReader&) = delete;

  // Starts a reader on the port: nothing happens while a reader already runs on that port;
  // a reader on another port is stopped first and the new one starts once the old one has
  // ended and released its port. While a reader is being replaced, the newest call decides
  // the port that comes next.
  void start(const std::string& port_name);
  // Whether a reader thread is alive.
  bool running() const;
  // The port of the running reader while that port is open, or nothing.
  std::optional<std::string> connected_port() const;
  // At exit: stops the running reader and waits until it has released its port, so the
  // port's lock file does not outlive the station and bar another user. With
  // take_posted_changes the UI thread meanwhile takes the changes it posted, since the
  // reader may wait for room; without (the event loop is gone) it waits up to a second.
  void stop_for_exit(bool take_posted_changes);

 private:
  void launch(const std::string& port_name, bool replaces_another);
  void on_ended(ReaderThread* thread);
  // inside_its_handler: called from the thread's own finished handler.
  void forget_ended_reader(bool inside_its_handler);
  // Checked builds: the fields form one of the states above.
  void assert_state() const;

  ReaderWorld world_;
  ScreenChanges& screen_;
  ReaderThread* thread_ = nullptr;
  std::string port_name_;
  std::shared_ptr<ReplacedFlag> replaced_;
  std::shared_ptr<std::atomic<bool>> port_open_;
  // Set while the reader is being stopped: the port the next reader opens.
  std::optional<std::string> next_port_;
  // Whether the stopped reader was still running, so the next one takes over from it.
  bool next_replaces_running_ = false;
};
