#include "support/sim_process.h"

#include "support/eventually.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kStartTimeout{10'000};

[[noreturn]] void throw_errno(const std::string& what) {
  throw std::system_error(errno, std::generic_category(), "SimProcess: " + what);
}

struct Pipe {
  int read_end = -1;
  int write_end = -1;
  Pipe() {
    int fds[2];
    // Close-on-exec leaves the child only its stdin and stdout copies; if it inherited the write
    // end of its own stdin, it would never see end of file there.
    if (pipe2(fds, O_CLOEXEC) != 0) throw_errno("pipe2");
    read_end = fds[0];
    write_end = fds[1];
  }
};

// Everything the child printed up to its first newline.
std::string read_first_line(int fd, milliseconds timeout) {
  std::string text;
  const auto deadline = Clock::now() + timeout;
  while (text.find('\n') == std::string::npos) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd readable{fd, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(left)) <= 0) continue;
    char chunk[256];
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got <= 0) break;
    text.append(chunk, static_cast<std::size_t>(got));
  }
  // Without a newline find gives npos, so the partial text is returned whole.
  return text.substr(0, text.find('\n'));
}

// A death by signal follows the shell's convention: SIGTERM, 15, gives 143.
int exit_code_of(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

SimProcess::SimProcess(std::vector<std::string> args) {
  args.insert(args.begin(), DEVICE_SIM_PATH);
  args.push_back("--exit-on-stdin-eof");
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  const Pipe input;
  const Pipe output;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, input.read_end, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, output.write_end, STDOUT_FILENO);
  const int spawn_error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(input.read_end);
  ::close(output.write_end);
  stdin_fd_ = input.write_end;
  if (spawn_error != 0) {
    ::close(output.read_end);
    ::close(stdin_fd_);
    // posix_spawn returns its error instead of setting errno, which throw_errno reads.
    errno = spawn_error;
    throw_errno(std::string("cannot start ") + DEVICE_SIM_PATH);
  }

  // The parent's write end is closed by now, so a child that dies early gives end of file instead
  // of a ten-second wait.
  const std::string line = read_first_line(output.read_end, kStartTimeout);
  ::close(output.read_end);
  if (!line.starts_with("PORT ")) {
    // The destructor does not run when a constructor throws, so the child is ended here.
    stop();
    throw std::runtime_error("SimProcess: device_sim did not announce its port, it printed \"" +
                             line + "\"");
  }
  port_ = line.substr(5);
}

SimProcess::~SimProcess() { stop(); }

void SimProcess::stop() {
  if (!exit_code_) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    exit_code_ = exit_code_of(status);
  }
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
}

std::optional<int> SimProcess::wait_for_exit(milliseconds timeout) {
  eventually(
      [&] {
        if (exit_code_) return true;
        int status = 0;
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done < 0 && errno != EINTR) throw_errno("waitpid");
        if (done == pid_) exit_code_ = exit_code_of(status);
        return exit_code_.has_value();
      },
      timeout);
  return exit_code_;
}

std::string wait_for_file_bytes(const std::string& path, std::size_t min_size,
                                milliseconds timeout) {
  std::string bytes;
  eventually(
      [&] {
        std::ifstream file(path, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        return bytes.size() >= min_size;
      },
      timeout);
  return bytes;
}
