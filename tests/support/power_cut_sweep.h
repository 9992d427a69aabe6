#pragma once
// Power cuts swept over a run: the run forks at every sync point, once for each kind of cut,
// and each child cuts there, goes on to the run's end as the program would, and checks what
// the disk holds. The parent goes on without a cut.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/power_cut_vfs.h"
#include "support/temp_dir.h"

namespace power_cut {

// A folder in memory where there is one: the checks reopen the files with the real VFS,
// whose syncs would otherwise wait for the disk a thousand times over.
std::unique_ptr<TempWorkDir> work_folder();

// The run forks inside the engine's calls: with its mutexes off (the run has one thread),
// the child holds none that only its parent could let go.
void single_threaded_engine();
// The engine's own default again, safe across threads, once the sweep's connections are closed.
void serialized_engine();

struct SweepResult {
  int sync_points = 0;
  int cuts = 0;
  std::vector<std::string> faults;  // one line a cut whose check found any
  int failures = 0;                 // children that did not end well
  double seconds = 0;
};

struct Sweep {
  std::vector<Cut> kinds = {Cut::Drop, Cut::Tear, Cut::AfterCommit};
  bool every_step = false;            // each step of the engine's counts (for kills)
  const std::string* step = nullptr;  // what the run is doing, named with a fault
};

// Runs run in base/"run", the working folder, whose files are on the disk as they are, with
// the power cut at each sync point in each kind. Each child, after the run, writes the disk
// as the cut left it into base/"cut", works there, and calls check, which returns the faults
// in words (empty when sound). The parent ends in base/"end", written as the disk holds it
// after the run.
SweepResult sweep(Vfs& vfs, const std::filesystem::path& base, const Sweep& how,
                  const std::function<void()>& run, const std::function<std::string()>& check);

// "dropped", "torn", "failed after the commit point" or "killed".
std::string kind_name(Cut kind);

}  // namespace power_cut
