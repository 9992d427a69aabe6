#include "support/power_cut_sweep.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace power_cut {

namespace fs = std::filesystem;

std::unique_ptr<TempWorkDir> work_folder() {
  const char* const tmpdir = std::getenv("TMPDIR");
  const std::string previous = tmpdir ? tmpdir : "";
  if (::access("/dev/shm", W_OK) == 0) setenv("TMPDIR", "/dev/shm", 1);
  auto dir = std::make_unique<TempWorkDir>();
  if (tmpdir)
    setenv("TMPDIR", previous.c_str(), 1);
  else
    unsetenv("TMPDIR");
  return dir;
}

namespace {

void engine_in(int threading, const char* words) {
  sqlite3_shutdown();
  if (sqlite3_config(threading) != SQLITE_OK)
    throw std::runtime_error(std::string("the engine cannot be made ") + words);
  sqlite3_initialize();
}

}  // namespace

void single_threaded_engine() { engine_in(SQLITE_CONFIG_SINGLETHREAD, "single-threaded"); }

void serialized_engine() { engine_in(SQLITE_CONFIG_SERIALIZED, "serialized"); }

std::string kind_name(Cut kind) {
  switch (kind) {
    case Cut::Drop:
      return "dropped";
    case Cut::Tear:
      return "torn";
    case Cut::AfterCommit:
      return "failed after the commit point";
    case Cut::Kill:
      return "killed";
  }
  return {};
}

namespace {

// Points each open file of the folder kept at its copy of the same name in run.
void point_open_files_at(const fs::path& kept, const fs::path& run) {
  std::vector<std::pair<int, fs::path>> files;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const fs::path target = fs::read_symlink(entry.path(), error);
    if (error) continue;
    const fs::path inside = target.lexically_relative(kept);
    if (!inside.empty() && *inside.begin() != "..")
      files.emplace_back(std::stoi(entry.path().filename().string()), inside);
  }
  for (const auto& [fd, name] : files) {
    const int flags = ::fcntl(fd, F_GETFL);
    const int copy =
        ::open((run / name).c_str(), (flags & O_ACCMODE) | (flags & O_DIRECTORY) | O_CLOEXEC);
    if (copy < 0) continue;
    ::dup2(copy, fd);
    ::close(copy);
  }
}

// Forks a child that takes the run from here on a copy of the folder under the same path, so
// that files named either way, and those already open, are the child's own: the parent's
// folder is kept aside until the child ends. In the child, true; the parent waits for the
// child and counts a failure.
bool forked_child(const fs::path& base, const fs::path& run, int& failures) {
  const fs::path kept = run.string() + ".parent";
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    fs::rename(run, kept);
    fs::copy(kept, run, fs::copy_options::recursive);
    fs::current_path(run);
    point_open_files_at(kept, run);
    return true;
  }
  int status = -1;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++failures;
  std::error_code ignored;
  if (fs::exists(kept, ignored)) {
    fs::remove_all(run, ignored);
    fs::rename(kept, run, ignored);
  }
  fs::remove_all(base / "cut", ignored);
  return false;
}

}  // namespace

SweepResult sweep(Vfs& vfs, const fs::path& base, const Sweep& how,
                  const std::function<void()>& run, const std::function<std::string()>& check) {
  const fs::path run_folder = base / "run";
  fs::create_directories(run_folder);
  fs::current_path(run_folder);
  SweepResult result;
  int cut_point = 0;  // in a child: where its power went
  Cut cut_kind = Cut::Drop;
  std::string cut_step;
  vfs.arm(
      [&](int sync_point) -> std::optional<Cut> {
        if (cut_point != 0) return std::nullopt;  // a child, after its own cut
        for (const Cut kind : how.kinds) {
          ++result.cuts;
          if (forked_child(base, run_folder, result.failures)) {
            cut_point = sync_point;
            cut_kind = kind;
            if (how.step) cut_step = " in " + *how.step;
            return kind;
          }
        }
        return std::nullopt;
      },
      how.every_step);
  const auto started = std::chrono::steady_clock::now();
  try {
    run();
  } catch (const std::exception&) {
    // A child goes on to its check whatever the run did after the cut, never back into the
    // test framework.
    if (cut_point == 0) throw;
  }

  if (cut_point != 0) {
    fs::create_directory(base / "cut");
    vfs.restore(base / "cut");
    fs::current_path(base / "cut");
    std::string faults;
    try {
      faults = check();
    } catch (const std::exception& error) {
      faults = std::string("the check failed: ") + error.what();
    }
    if (!faults.empty())
      std::ofstream(base / "faults.txt", std::ios::app)
          << "cut at sync point " << cut_point << cut_step << " (" << kind_name(cut_kind)
          << "): " << faults << "\n";
    std::fflush(nullptr);
    _exit(faults.empty() ? 0 : 1);
  }

  result.seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  result.sync_points = vfs.syncs();
  fs::create_directory(base / "end");
  vfs.restore(base / "end");
  fs::current_path(base / "end");
  std::ifstream faults(base / "faults.txt");
  for (std::string line; std::getline(faults, line);) result.faults.push_back(line);
  std::error_code ignored;
  fs::remove(base / "faults.txt", ignored);
  return result;
}

}  // namespace power_cut
