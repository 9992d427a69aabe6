#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "records/site_progress.h"
#include "site/forwarder/file_copy.h"
#include "site/forwarder/mark_keeper.h"
#include "site/forwarder/record_sending.h"
#include "site/forwarder/site_session.h"
#include "site/site_status.h"

// Told every new state of the forwarder, from its own thread.
using SiteStatusSink = std::function<void(const SiteStatus&)>;

// A thread of its own that keeps the site's site_records a copy of the records file: every
// record with the identity it has now, the newest identity winning. On every connect, after
// every error, when the server or its timeline changes, when the site's count of this file's
// writes falls behind (a restore, a failover, a crash) and at least once an hour, it
// compares the site's copy with the file (reconciliation.h) and repairs what differs; in
// between it sends new records and identity updates as they are stored. It wakes when the
// store commits, and at least every 10 s for a look at the site; after a failure it waits
// 1 s, doubled up to 30 s, whatever comes in meanwhile, and tries again. The site lets one
// station file (its installation identity, beside the file) forward as each login. Nothing
// here runs on the caller's thread but start and stop, and stopping waits for the server at
// most about 2 s: the statement under way is cancelled.
class SiteForwarder {
 public:
  SiteForwarder(std::string database, std::string conninfo, SiteStatusSink sink,
                SiteLimits limits = {});
  ~SiteForwarder();  // stops the thread
  SiteForwarder(const SiteForwarder&) = delete;
  SiteForwarder& operator=(const SiteForwarder&) = delete;

  void start();

 private:
  void run();
  // Waits out a backoff; only stopping cuts it short.
  void pause(std::chrono::seconds length);
  // One round: connects, compares when due, sends what waits.
  void send_round();
  void connect();
  // Whether the copy must be compared again: the site's look, the server, the hour.
  bool comparison_due();
  void compare();
  void send_new_records();
  void send_identity_updates();
  // Every record up to rowid is at the site: noted for the count shown while it is away.
  void keep_mark(std::int64_t rowid);
  // One round; what failed in words.
  std::optional<std::string> try_round();
  void fail_round(const std::string& problem);
  void drop_session();
  std::size_t waiting() const;
  std::vector<std::string> warnings() const;
  void publish_now(std::string problem = {});
  void publish(const SiteStatus& status);

  std::string database_;
  std::string conninfo_;
  SiteStatusSink sink_;
  SiteLimits limits_;
  std::string installation_;
  std::mutex session_mutex_;  // guards the pointer, for stopping from another thread
  std::unique_ptr<SiteSession> session_;
  bool progress_open_ = false;
  bool compared_ = false;  // the last comparison matched, and nothing failed since
  bool comparison_wanted_ = true;
  std::chrono::steady_clock::time_point last_comparison_;
  std::optional<std::int64_t> tail_;  // every record up to here is at the site
  std::optional<SentMark> mark_;      // as tail_, for the count shown while unconnected
  MarkKeeper keeper_;
  FileKeys keys_;  // the file's, as last compared, and every record sent since
  std::map<ReadingKey, IdentityMade> made_;
  PassedOver passed_over_;
  std::size_t batch_limit_ = 50'000;
  std::string plain_text_;    // the connection's warning when not encrypted
  std::string door_warning_;  // another station file tried this login and was refused
  std::size_t updates_ = 0;
  SiteStatus status_;
  bool published_ = false;
  std::atomic<bool> stopping_{false};
  std::mutex finished_mutex_;
  std::condition_variable finished_changed_;
  std::atomic<bool> finished_{false};
  std::thread thread_;
};
