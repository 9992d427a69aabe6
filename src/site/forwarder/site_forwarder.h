#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/record.h"
#include "records/site_progress.h"
#include "site/forwarder/mark_keeper.h"
#include "site/site_status.h"

class PgConnection;
class SiteError;

// Told every new state of the forwarder, from its own thread.
using SiteStatusSink = std::function<void(const SiteStatus&)>;

// A thread of its own that copies every record of the records file to the site's
// site_records once, in rowid order, each with the identity it has when sent, and every
// later identity update to its row. It wakes when the store commits, and at least every
// 30 s; after a failure it waits 1 s, doubled up to 30 s, whatever comes in meanwhile, and
// tries again. The file beside the records file (records/site_progress) remembers what the
// site has committed, and for which server, written a few seconds late (MarkKeeper); on
// every connect the site is asked what it holds, and what it lacks is sent again. The next
// batch is read from the records file while the server stores the one before. A record the
// server refuses is found by halving the batch, named in the log and the status, and passed
// over. Nothing here runs on the caller's thread but start and stop.
class SiteForwarder {
 public:
  SiteForwarder(std::string database, std::string conninfo, SiteStatusSink sink);
  ~SiteForwarder();  // stops the thread
  SiteForwarder(const SiteForwarder&) = delete;
  SiteForwarder& operator=(const SiteForwarder&) = delete;

  void start();

 private:
  using Records = std::span<const StoredRecord>;

  void run();
  // Waits out a backoff; only stopping cuts it short.
  void pause(std::chrono::seconds length);
  // One round: what is waiting, sent when anything is.
  void send_round();
  // A batch as read from the records file, and its COPY text.
  struct Chunk {
    std::vector<StoredRecord> records;
    std::string copy_data;
  };
  static Chunk chunk_of(std::vector<StoredRecord> records);
  // The batch after this rowid.
  static Chunk read_chunk(const std::string& database, std::int64_t after_rowid);
  // The mark as far as the records file still bears it out, how many records come after
  // it, and the first batch of them: read under one lock, as the station may be writing.
  struct Waiting {
    SentMark mark;
    std::size_t count = 0;
    Chunk first;
  };
  Waiting what_waits();
  // Back to nothing sent, for this server.
  void send_all_again(const std::string& server);
  void connect(SentMark& mark);
  // The mark as far as the site bears it out, rewound and saved when the site holds less.
  SentMark mark_at_site(const SentMark& mark, const std::string& server);
  bool site_holds(const StoredRecord& record);
  // New records, or records the site may hold already (their identity then replaced).
  enum class Storing { New, Again };
  // Sends records, copy_data being their COPY text, in one transaction, or, when the server
  // refuses one of them, in halves until the refused one is found and passed over; sent is
  // told each part that is done.
  void send_split(Records records, const std::string& copy_data, Storing storing,
                  const std::function<void(Records)>& sent);
  // New records the site holds some of already go again as such.
  void send_batch(Records records, const std::string& copy_data, Storing storing);
  // Whether COMMIT waits for the server's disk (kQuickCommits).
  enum class Commit { Quick, Durable };
  // One transaction; it first checks that the site still holds the last record it took.
  void send_transaction(Records records, const std::string& copy_data, const char* store,
                        Commit commit);
  void pass_over(const StoredRecord& record, const SiteError& error);
  void send_identity_updates(const std::vector<IdentityNote>& notes, const SentMark& mark);
  // One round; what failed in words, naming the local file when one of them failed.
  std::optional<std::string> try_round();
  void fail_round(const std::string& problem);
  std::vector<std::string> warnings() const;
  void publish(const SiteStatus& status);

  std::string database_;
  std::string conninfo_;
  SiteStatusSink sink_;
  std::unique_ptr<PgConnection> site_;
  bool progress_open_ = false;
  std::optional<SentMark> mark_;  // ahead of the file's by what the keeper has not written
  MarkKeeper keeper_;
  std::optional<StoredRecord> held_;  // the last record the site took, while connected
  std::string plain_text_;    // the connection's warning when not encrypted
  std::string passed_over_;   // the last record the server refused, in words
  std::size_t passed_over_count_ = 0;
  SiteStatus status_;
  bool published_ = false;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};
