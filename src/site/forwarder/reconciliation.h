#pragma once
#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "records/site_progress.h"
#include "site/forwarder/file_copy.h"
#include "site/forwarder/record_sending.h"
#include "site/forwarder/site_session.h"

// Compares the site's copy of this station's records with the file, range by range by their
// digests, and repairs each range that differs from its rows: records the site lacks or
// holds otherwise go again; rows the file no longer holds are marked so and kept; an
// identity the site holds from a later Update than the file's (an Update still in the outbox
// counting with its note's time) is taken into the file. Runs
// until the two match, or only records the site refuses are left (at most three rounds).
struct Reconciled {
  bool matched = false;
  std::optional<std::int64_t> highest;  // the file's largest rowid when compared
  std::size_t ranges_repaired = 0;
  FileKeys keys;  // of the file as compared last
};

Reconciled reconcile(SiteSession& session, const std::string& database, RecordSending& sending,
                     std::map<ReadingKey, IdentityMade>& made, const PassedOver& passed_over,
                     const std::atomic<bool>& stop);
