#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "site/site_status.h"

class PgConnection;

// Told every new state of the forwarder, from its own thread.
using SiteStatusSink = std::function<void(const SiteStatus&)>;

// A thread of its own that copies every record of the records file to the site's
// site_records once, in rowid order, and every later identity update to its row. It wakes
// when the store commits, and at least every 30 s; after a failure it waits 1 s, doubled
// up to 30 s, and tries again. The file beside the records file (records/site_progress)
// remembers what the site has committed, so a kill or power cut only sends again rows the
// site then ignores. Nothing here runs on the caller's thread but start and stop.
class SiteForwarder {
 public:
  SiteForwarder(std::string database, std::string conninfo, SiteStatusSink sink);
  ~SiteForwarder();  // stops the thread
  SiteForwarder(const SiteForwarder&) = delete;
  SiteForwarder& operator=(const SiteForwarder&) = delete;

  void start();

 private:
  void run();
  // One round: what is waiting, sent when anything is. True when more may wait at once.
  bool send_round();
  void send_identity_updates(std::int64_t sent_up_to);
  void publish(const SiteStatus& status);

  std::string database_;
  std::string conninfo_;
  SiteStatusSink sink_;
  std::unique_ptr<PgConnection> site_;
  SiteStatus status_;
  bool published_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
