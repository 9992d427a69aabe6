#pragma once
// A TCP relay on 127.0.0.1 in front of a server, counting the bytes it copies each way: what
// a client pointed at it sends and receives on the wire. One thread serves every connection,
// so its own CPU time can be told apart from the rest of the process.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <list>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace bench {

class CountingRelay {
 public:
  // host: a name or address, or a socket folder (as libpq takes it, starting with '/').
  CountingRelay(std::string host, std::string port)
      : host_(std::move(host)), port_(std::move(port)) {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;  // any free port
    socklen_t length = sizeof address;
    if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      throw std::runtime_error("relay: cannot listen on 127.0.0.1");
    listen_port_ = ntohs(address.sin_port);
    if (pipe2(wake_, O_CLOEXEC) != 0) throw std::runtime_error("relay: no pipe");
    thread_ = std::thread([this] { run(); });
  }
  ~CountingRelay() {
    const char byte = 0;
    if (write(wake_[1], &byte, 1) != 1) std::abort();
    thread_.join();
    for (const int fd : {listener_, wake_[0], wake_[1]}) close(fd);
  }
  CountingRelay(const CountingRelay&) = delete;
  CountingRelay& operator=(const CountingRelay&) = delete;

  int port() const { return listen_port_; }
  std::uint64_t to_server() const { return to_server_; }
  std::uint64_t to_client() const { return to_client_; }
  int connections() const { return connections_; }
  void reset() {
    to_server_ = 0;
    to_client_ = 0;
    connections_ = 0;
  }
  // The relay thread's own CPU time so far.
  double cpu_seconds() {
    clockid_t clock;
    timespec at{};
    if (pthread_getcpuclockid(thread_.native_handle(), &clock) != 0 ||
        clock_gettime(clock, &at) != 0)
      return 0;
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
  }

 private:
  // One direction of one connection: bytes read from `from` and not yet written to `to`.
  struct Flow {
    int from = -1, to = -1;
    std::string pending;
    bool ended = false;
    std::atomic<std::uint64_t>* counter = nullptr;
  };
  struct Pair {
    int client = -1, server = -1;
    Flow up, down;
    bool closing() const { return up.ended || down.ended; }
  };

  int connect_upstream() const {
    if (!host_.empty() && host_[0] == '/') {
      const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      const std::string path = host_ + "/.s.PGSQL." + port_;
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return fd;
      close(fd);
      return -1;
    }
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_.c_str(), port_.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a != nullptr && fd < 0; a = a->ai_next) {
      fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
      if (fd >= 0 && connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
        close(fd);
        fd = -1;
      }
    }
    freeaddrinfo(found);
    return fd;
  }

  void accept_one() {
    const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (client < 0) return;
    const int server = connect_upstream();
    if (server < 0) {
      close(client);
      return;
    }
    fcntl(server, F_SETFL, fcntl(server, F_GETFL) | O_NONBLOCK);
    ++connections_;
    Pair& pair = pairs_.emplace_back();
    pair.client = client;
    pair.server = server;
    pair.up = {client, server, {}, false, &to_server_};
    pair.down = {server, client, {}, false, &to_client_};
  }

  // Reads when nothing waits to be written, then writes what waits as far as it goes.
  static void move(Flow& flow, short readable) {
    if (flow.pending.empty() && !flow.ended && (readable & (POLLIN | POLLHUP | POLLERR))) {
      char buffer[65536];
      const ssize_t got = read(flow.from, buffer, sizeof buffer);
      if (got > 0) {
        flow.pending.assign(buffer, static_cast<std::size_t>(got));
        *flow.counter += static_cast<std::uint64_t>(got);
      } else if (got == 0 || (errno != EAGAIN && errno != EINTR)) {
        flow.ended = true;
      }
    }
    if (!flow.pending.empty()) {
      const ssize_t sent = send(flow.to, flow.pending.data(), flow.pending.size(), MSG_NOSIGNAL);
      if (sent > 0) {
        flow.pending.erase(0, static_cast<std::size_t>(sent));
      } else if (sent < 0 && errno != EAGAIN && errno != EINTR) {
        flow.pending.clear();
        flow.ended = true;
      }
    }
  }

  void run() {
    std::vector<pollfd> fds;
    while (true) {
      fds.clear();
      fds.push_back({wake_[0], POLLIN, 0});
      fds.push_back({listener_, POLLIN, 0});
      for (Pair& pair : pairs_) {
        // client: read for up, write for down; server: the other way round.
        const auto events = [](const Flow& reading, const Flow& writing) {
          short wanted = 0;
          if (reading.pending.empty() && !reading.ended) wanted |= POLLIN;
          if (!writing.pending.empty()) wanted |= POLLOUT;
          return wanted;
        };
        fds.push_back({pair.client, events(pair.up, pair.down), 0});
        fds.push_back({pair.server, events(pair.down, pair.up), 0});
      }
      if (poll(fds.data(), fds.size(), -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[0].revents != 0) break;
      std::size_t at = 2;
      for (Pair& pair : pairs_) {
        const short client = fds[at++].revents;
        const short server = fds[at++].revents;
        move(pair.up, client);
        move(pair.down, server);
      }
      // A connection ends once one side has closed and what it sent last is passed on.
      pairs_.remove_if([](Pair& pair) {
        if (!pair.closing() || !pair.up.pending.empty() || !pair.down.pending.empty()) return false;
        close(pair.client);
        close(pair.server);
        return true;
      });
      if (fds[1].revents & POLLIN) accept_one();
    }
    for (Pair& pair : pairs_) {
      close(pair.client);
      close(pair.server);
    }
  }

  std::string host_, port_;
  int listener_ = -1;
  int listen_port_ = 0;
  int wake_[2] = {-1, -1};
  std::list<Pair> pairs_;  // only the relay thread touches it
  std::atomic<std::uint64_t> to_server_{0}, to_client_{0};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace bench
