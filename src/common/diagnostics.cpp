#include "common/diagnostics.h"

#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/noise_gate.h"

namespace {

// Local time with milliseconds, level, subsystem, text.
constexpr const char* kPattern = "%Y-%m-%d %H:%M:%S.%e %l [%n] %v";
// Lines waiting for the disk; past this the oldest is dropped and counted, never waited for.
constexpr std::size_t kQueuedLines = 2048;
constexpr auto kSummaryInterval = std::chrono::minutes(1);
// How often dropped lines are looked at while lines come; an idle log is not looked at.
constexpr auto kTickInterval = std::chrono::seconds(1);
// The longest closing waits for queued lines to be taken before it writes its own.
constexpr auto kQueueWait = std::chrono::seconds(2);
constexpr std::array kSubsystems{Subsystem::StartUp, Subsystem::Link, Subsystem::Store,
                                 Subsystem::Export, Subsystem::Site};

const char* name_of(Subsystem subsystem) {
  switch (subsystem) {
    case Subsystem::StartUp:
      return "start-up";
    case Subsystem::Link:
      return "link";
    case Subsystem::Store:
      return "store";
    case Subsystem::Site:
      return "site";
    case Subsystem::Export:
      break;
  }
  return "export";
}

spdlog::level::level_enum level_of(Level level) {
  switch (level) {
    case Level::Info:
      return spdlog::level::info;
    case Level::Warning:
      return spdlog::level::warn;
    case Level::Error:
      break;
  }
  return spdlog::level::err;
}

// Said once per opened log: the station goes on without the file.
std::atomic<bool> write_failure_told{false};

void on_log_failure(const std::string& what) {
  if (write_failure_told.exchange(true)) return;
  std::fprintf(stderr, "station: the log %s cannot be written (%s); going on without it\n",
               kStationLogPath, what.c_str());
}

// One logger per subsystem, named after it, all writing to the same sinks; written by the
// pool's thread when there is a pool, else in the calling thread.
struct Loggers {
  // Destroyed after the loggers: its thread writes what is queued, then ends.
  std::shared_ptr<spdlog::details::thread_pool> pool;
  std::array<std::shared_ptr<spdlog::logger>, kSubsystems.size()> by_subsystem;
};

std::unique_ptr<Loggers> make_loggers(const std::vector<spdlog::sink_ptr>& sinks,
                                      std::shared_ptr<spdlog::details::thread_pool> pool) {
  for (const spdlog::sink_ptr& sink : sinks) sink->set_pattern(kPattern);
  auto made = std::make_unique<Loggers>();
  made->pool = std::move(pool);
  for (Subsystem subsystem : kSubsystems) {
    std::shared_ptr<spdlog::logger> logger;
    if (made->pool)
      logger = std::make_shared<spdlog::async_logger>(
          name_of(subsystem), sinks.begin(), sinks.end(), made->pool,
          spdlog::async_overflow_policy::overrun_oldest);
    else
      logger = std::make_shared<spdlog::logger>(name_of(subsystem), sinks.begin(), sinks.end());
    logger->set_level(spdlog::level::info);
    logger->flush_on(spdlog::level::info);  // a crash keeps every line written so far
    logger->set_error_handler(on_log_failure);
    made->by_subsystem[static_cast<std::size_t>(subsystem)] = std::move(logger);
  }
  return made;
}

std::vector<spdlog::sink_ptr> terminal_sinks() {
  if (!isatty(STDOUT_FILENO)) return {};
  return {std::make_shared<spdlog::sinks::stdout_sink_mt>()};
}

// Used while no log is open; never destroyed, as other threads may log until the very end.
const Loggers& terminal_loggers() {
  static const Loggers* const loggers = make_loggers(terminal_sinks(), nullptr).release();
  return *loggers;
}

struct CountedEvent {
  Level level;
  Subsystem subsystem;
  std::string what;
  NoiseGate gate{kSummaryInterval};
};

struct LogState {
  std::shared_mutex loggers_mutex;
  std::unique_ptr<Loggers> file_loggers;  // while the log is open
  std::mutex counted_mutex;
  std::vector<CountedEvent> counted_events;
  // Opening and closing the log, one at a time; the ticker runs while it is open.
  std::mutex open_close_mutex;
  std::jthread ticker;
  // Set by every line and every count held back; the ticker sleeps until it is set or a
  // summary is due, so an idle station is never woken by its log.
  std::atomic<bool> news{false};
  std::mutex ticker_mutex;
  std::condition_variable_any ticker_wake;
  std::size_t dropped_lines_seen = 0;  // by the queue, ticker and closing only
};

// Never destroyed, as other threads may log until the very end.
LogState& log_state() {
  static LogState* const state = new LogState;
  return *state;
}

void wake_ticker() {
  LogState& state = log_state();
  if (state.news.exchange(true)) return;
  // Taken so the ticker cannot be between its look and its sleep when told.
  { const std::lock_guard lock(state.ticker_mutex); }
  state.ticker_wake.notify_one();
}

std::string summary_text(std::string_view what, std::uint64_t count) {
  if (count == 1) return std::string(what);
  return std::string(what) + ": " + std::to_string(count) + " times since the last report";
}

void count_events(Level level, Subsystem subsystem, std::string_view what, std::uint64_t events) {
  LogState& state = log_state();
  std::uint64_t count = 0;
  {
    const std::lock_guard lock(state.counted_mutex);
    std::vector<CountedEvent>& known = state.counted_events;
    auto event = std::find_if(known.begin(), known.end(), [&](const CountedEvent& e) {
      return e.subsystem == subsystem && e.what == what;
    });
    if (event == known.end())
      event = known.insert(known.end(), {level, subsystem, std::string(what)});
    count = event->gate.add(NoiseGate::Clock::now(), events);
  }
  if (count > 0)
    diagnostic(level, subsystem, summary_text(what, count));
  else
    wake_ticker();  // a summary now waits: the ticker learns when it is due
}

// When the next waiting summary is due; nothing when none waits.
std::optional<NoiseGate::Clock::time_point> next_summary_due() {
  LogState& state = log_state();
  const std::lock_guard lock(state.counted_mutex);
  std::optional<NoiseGate::Clock::time_point> next;
  for (const CountedEvent& event : state.counted_events)
    if (const auto due = event.gate.due_at(); due && (!next || *due < *next)) next = due;
  return next;
}

// Writes the summaries that are due, or all that wait.
void write_summaries(bool all) {
  struct Line {
    Level level;
    Subsystem subsystem;
    std::string text;
  };
  LogState& state = log_state();
  std::vector<Line> lines;
  {
    const std::lock_guard lock(state.counted_mutex);
    const auto now = NoiseGate::Clock::now();
    for (CountedEvent& event : state.counted_events)
      if (const auto count = all ? event.gate.take_all() : event.gate.take_due(now))
        lines.push_back({event.level, event.subsystem, summary_text(event.what, count)});
  }
  for (const Line& line : lines) diagnostic(line.level, line.subsystem, line.text);
}

// The lines the queue dropped since the last look, counted like any noisy event.
void count_dropped_lines() {
  LogState& state = log_state();
  std::size_t dropped = 0;
  {
    const std::shared_lock lock(state.loggers_mutex);
    if (!state.file_loggers) return;
    dropped = state.file_loggers->pool->overrun_counter();
  }
  if (dropped > state.dropped_lines_seen)
    count_events(Level::Warning, Subsystem::StartUp,
                 "dropped diagnostic lines that came faster than the log could take them",
                 dropped - std::exchange(state.dropped_lines_seen, dropped));
}

// Gives the pool's thread a while to take what is queued, so that the last counts find room
// and count every line dropped before them.
void wait_for_queue() {
  LogState& state = log_state();
  std::shared_ptr<spdlog::details::thread_pool> pool;
  {
    const std::shared_lock lock(state.loggers_mutex);
    if (state.file_loggers) pool = state.file_loggers->pool;
  }
  const auto deadline = std::chrono::steady_clock::now() + kQueueWait;
  while (pool && pool->queue_size() > 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// Asleep until a line comes or a summary is due. While lines come it looks once a second
// for lines the queue dropped; then it sleeps again.
void tick(std::stop_token stop) {
  LogState& state = log_state();
  std::unique_lock lock(state.ticker_mutex);
  const auto stopped = [&] { return stop.stop_requested(); };
  const auto woken = [&] { return stop.stop_requested() || state.news.load(); };
  while (!stop.stop_requested()) {
    lock.unlock();
    const std::optional<NoiseGate::Clock::time_point> due = next_summary_due();
    lock.lock();
    if (due)
      state.ticker_wake.wait_until(lock, stop, *due, woken);
    else
      state.ticker_wake.wait(lock, stop, woken);
    if (state.news.exchange(false) &&
        state.ticker_wake.wait_for(lock, stop, kTickInterval, stopped))
      return;
    lock.unlock();
    count_dropped_lines();
    write_summaries(false);
    lock.lock();
  }
}

std::shared_ptr<spdlog::sinks::sink> open_file_sink() {
  try {
    return std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        kStationLogPath, kStationLogFileBytes, kStationLogFiles - 1);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "station: cannot open the log %s (%s); going on without it\n",
                 kStationLogPath, error.what());
    return nullptr;
  }
}

}  // namespace

void diagnostic(Level level, Subsystem subsystem, std::string_view text) {
  try {
    LogState& state = log_state();
    const std::shared_lock lock(state.loggers_mutex);
    const Loggers& loggers = state.file_loggers ? *state.file_loggers : terminal_loggers();
    loggers.by_subsystem[static_cast<std::size_t>(subsystem)]->log(
        level_of(level), spdlog::string_view_t(text.data(), text.size()));
    if (state.file_loggers) wake_ticker();
  } catch (...) {
    // Losing a diagnostic line never stops the station.
  }
}

void log_counted(Level level, Subsystem subsystem, std::string_view what, std::uint64_t events) {
  try {
    count_events(level, subsystem, what, events);
  } catch (...) {
  }
}

bool open_station_log() {
  LogState& state = log_state();
  const std::lock_guard open_close(state.open_close_mutex);
  {
    const std::shared_lock lock(state.loggers_mutex);
    if (state.file_loggers) return true;
  }
  const auto file_sink = open_file_sink();
  if (!file_sink) return false;
  std::vector<spdlog::sink_ptr> sinks = terminal_sinks();
  sinks.push_back(file_sink);
  write_failure_told = false;
  state.dropped_lines_seen = 0;
  auto opened =
      make_loggers(sinks, std::make_shared<spdlog::details::thread_pool>(kQueuedLines, 1));
  {
    const std::unique_lock lock(state.loggers_mutex);
    state.file_loggers = std::move(opened);
  }
  state.ticker = std::jthread(tick);
  return true;
}

namespace {

struct LastLine {
  Level level;
  Subsystem subsystem;
  std::string_view text;
};

void close_log(const LastLine* last) {
  LogState& state = log_state();
  const std::lock_guard open_close(state.open_close_mutex);
  {
    const std::shared_lock lock(state.loggers_mutex);
    if (!state.file_loggers) {
      if (last) diagnostic(last->level, last->subsystem, last->text);  // to the terminal
      return;
    }
  }
  state.ticker = std::jthread();  // stops and joins it
  wait_for_queue();
  count_dropped_lines();
  write_summaries(true);
  if (last) diagnostic(last->level, last->subsystem, last->text);
  std::unique_ptr<Loggers> closing;
  {
    const std::unique_lock lock(state.loggers_mutex);
    closing = std::move(state.file_loggers);
  }
  // The pool's thread writes every line still queued before it ends; then the file closes.
  closing.reset();
}

}  // namespace

void close_station_log() { close_log(nullptr); }

void close_station_log_with(Level level, Subsystem subsystem, std::string_view text) {
  const LastLine last{level, subsystem, text};
  close_log(&last);
}
