#pragma once
// The site view bench's HTTP clients on Boost.Beast: one request at a time for the timed
// pages and sign-ins, and many asynchronous ones on a few threads for the streams and the
// slow clients, each from a loopback address of its own group so the view's per-address cap
// counts them as many clients.
// Boost 1.74's Asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace view_bench {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

inline constexpr auto kRequestTimeout = std::chrono::seconds(30);
inline constexpr int kInserts = 20;

// Loopback addresses past 127.0.0.x, `per_address` clients on each: Linux routes all of
// 127/8 to lo.
class LoopbackAddresses {
 public:
  explicit LoopbackAddresses(int per_address) : per_address_(per_address) {}
  net::ip::address next() {
    const int group = count_++ / per_address_;
    return net::ip::make_address_v4("127.0." + std::to_string(1 + group / 250) + "." +
                                    std::to_string(1 + group % 250));
  }

 private:
  const int per_address_;
  int count_ = 0;
};

inline beast::error_code bind_to(tcp::socket& socket, const net::ip::address& from) {
  beast::error_code error;
  socket.open(tcp::v4(), error);
  if (!error) socket.bind(tcp::endpoint(from, 0), error);
  return error;
}

inline tcp::endpoint view_at(int port) {
  return {net::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port)};
}

// A form field's value as a form body carries it.
inline std::string form_encoded(const std::string& text) {
  static const char* hex = "0123456789ABCDEF";
  std::string encoded;
  for (const unsigned char c : text) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      encoded += static_cast<char>(c);
    } else {
      encoded += '%';
      encoded += hex[c >> 4];
      encoded += hex[c & 15];
    }
  }
  return encoded;
}

struct Reply {
  unsigned status = 0;
  std::string body;
  std::vector<std::string> set_cookies;
};

// The value of cookie `name` among a reply's Set-Cookie headers, or "".
inline std::string cookie_of(const Reply& reply, const std::string& name) {
  for (const std::string& set : reply.set_cookies)
    if (set.rfind(name + "=", 0) == 0)
      return set.substr(name.size() + 1, set.find(';') - name.size() - 1);
  return {};
}

// The value of the page's hidden field `name`, or "".
inline std::string hidden_field(const std::string& page, const std::string& name) {
  const std::size_t at = page.find("name=\"" + name + "\"");
  if (at == std::string::npos) return {};
  const std::size_t tag = page.rfind('<', at);
  const std::size_t value = page.find("value=\"", tag);
  if (value == std::string::npos || value > page.find('>', at)) return {};
  const std::size_t end = page.find('"', value + 7);
  return page.substr(value + 7, end - value - 7);
}

// One keep-alive connection, each call waiting for its answer (or throwing after the timeout).
class BlockingClient {
 public:
  BlockingClient(int port, const net::ip::address& from) : stream_(io_), port_(port) {
    if (const auto error = bind_to(stream_.socket(), from))
      throw std::runtime_error("binding to " + from.to_string() + ": " + error.message());
    run([&](auto done) { stream_.async_connect(view_at(port), done); });
  }

  // False once the view said it ends the connection.
  bool open() const { return open_; }

  Reply request(http::verb method, const std::string& target, const std::string& cookie,
                const std::string& form = "") {
    http::request<http::string_body> request(method, target, 11);
    request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    if (!cookie.empty()) request.set(http::field::cookie, cookie);
    if (method == http::verb::post) {
      request.set(http::field::origin, "http://127.0.0.1:" + std::to_string(port_));
      request.set(http::field::content_type, "application/x-www-form-urlencoded");
      request.body() = form;
    }
    request.prepare_payload();
    run([&](auto done) { http::async_write(stream_, request, done); });
    http::response<http::string_body> response;
    run([&](auto done) { http::async_read(stream_, buffer_, response, done); });
    open_ = response.keep_alive();
    Reply reply{response.result_int(), std::move(response.body()), {}};
    for (auto [at, end] = response.equal_range(http::field::set_cookie); at != end; ++at)
      reply.set_cookies.emplace_back(at->value());
    return reply;
  }

 private:
  template <class Start>
  void run(Start start) {
    beast::error_code failed;
    stream_.expires_after(kRequestTimeout);
    start([&](beast::error_code error, auto&&...) { failed = error; });
    io_.restart();
    io_.run();
    if (failed) throw std::runtime_error("talking to the view: " + failed.message());
  }

  net::io_context io_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  int port_ = 0;
  bool open_ = true;
};

// Signs in on a fresh connection as a browser does: the form first, then its post with the
// form's cookie and token when it has them. Returns the session's Cookie header, or "".
inline std::string sign_in(int port, const net::ip::address& from, const std::string& role,
                           const std::string& password) {
  BlockingClient client(port, from);
  const Reply form = client.request(http::verb::get, "/sign-in", "");
  const std::string form_cookie = cookie_of(form, "meridal_sign_in");
  const std::string token = hidden_field(form.body, "form_token");
  std::string body = "role=" + form_encoded(role) + "&password=" + form_encoded(password);
  if (!token.empty()) body += "&form_token=" + form_encoded(token);
  const Reply signed_in =
      client.request(http::verb::post, "/sign-in",
                     form_cookie.empty() ? "" : "meridal_sign_in=" + form_cookie, body);
  const std::string session = cookie_of(signed_in, "meridal_session");
  if (signed_in.status != 303 || session.empty()) return {};
  return "meridal_session=" + session;
}

// An open /events stream, noting when it first sees each insert's marker "bench-K"; `open`
// counts the streams open now, `refused` those the view refused or that never connected.
class StreamReader : public std::enable_shared_from_this<StreamReader> {
 public:
  // Counts the names marker0 … marker19 (marker starts with the JSON string's quote); given a
  // section, only those after it in an event's data line.
  StreamReader(net::io_context& io, int port, net::ip::address from, std::string cookie,
               std::atomic<int>& open, std::atomic<int>& refused, std::string marker = "\"bench-",
               std::string section = "")
      : socket_(net::make_strand(io)),
        port_(port),
        from_(std::move(from)),
        cookie_(std::move(cookie)),
        open_(open),
        refused_(refused),
        marker_(std::move(marker)),
        section_(std::move(section)) {}

  void start() {
    if (bind_to(socket_, from_)) return fail();
    socket_.async_connect(view_at(port_), [self = shared_from_this()](beast::error_code connected) {
      if (connected) return self->fail();
      self->request_ =
          "GET /events HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + self->cookie_ + "\r\n\r\n";
      net::async_write(self->socket_, net::buffer(self->request_),
                       [self](beast::error_code written, std::size_t) {
                         if (written) return self->fail();
                         self->read();
                       });
    });
  }

  void stop() {
    net::post(socket_.get_executor(), [self = shared_from_this()] {
      beast::error_code ignored;
      self->socket_.close(ignored);
    });
  }

  // Read after the readers' threads ended.
  const std::array<Clock::time_point, kInserts>& seen() const { return seen_; }

 private:
  void read() {
    socket_.async_read_some(net::buffer(chunk_),
                            [self = shared_from_this()](beast::error_code error, std::size_t got) {
                              if (error) return self->fail();
                              self->take(std::string_view(self->chunk_.data(), got));
                              self->read();
                            });
  }

  void take(std::string_view data) {
    const auto now = Clock::now();
    text_.append(data);
    if (!counted_ && text_.find("\ndata:") != std::string::npos) {
      counted_ = true;
      if (text_.rfind("HTTP/1.1 200", 0) != 0) return refuse();
      opened_ = true;
      ++open_;
    }
    if (section_.empty()) {
      mark_seen(text_, 0, now);
      // A marker may straddle two reads: keep the last few bytes.
      if (counted_ && text_.size() > 32) text_.erase(0, text_.size() - 32);
      return;
    }
    // Whole lines only, so that a section and its names are read together.
    if (!counted_) return;
    const std::size_t last_line_end = text_.rfind('\n');
    if (last_line_end == std::string::npos) return;
    for (std::size_t line = 0; line <= last_line_end;) {
      const std::size_t end = text_.find('\n', line);
      if (text_.compare(line, 5, "data:") == 0) {
        const std::size_t at = text_.find(section_, line);
        if (at < end) mark_seen(std::string_view(text_).substr(0, end), at, now);
      }
      line = end + 1;
    }
    text_.erase(0, last_line_end + 1);
  }

  void mark_seen(std::string_view text, std::size_t from, Clock::time_point now) {
    const std::size_t digits_at = marker_.size();
    for (std::size_t at = text.find(marker_, from); at != std::string::npos;
         at = text.find(marker_, at + 1)) {
      std::size_t end = at + digits_at;
      int k = 0;
      while (end < text.size() && text[end] >= '0' && text[end] <= '9')
        k = k * 10 + (text[end++] - '0');
      if (end < text.size() && text[end] == '"' && end > at + digits_at && k < kInserts &&
          seen_[k] == Clock::time_point{})
        seen_[k] = now;
    }
  }

  void refuse() {
    ++refused_;
    beast::error_code ignored;
    socket_.close(ignored);
  }

  // The stream ended, or never opened.
  void fail() {
    if (opened_) {
      opened_ = false;
      --open_;
    } else if (!counted_) {
      counted_ = true;
      ++refused_;
    }
  }

  tcp::socket socket_;
  const int port_;
  const net::ip::address from_;
  const std::string cookie_;
  std::atomic<int>& open_;
  std::atomic<int>& refused_;
  const std::string marker_;
  const std::string section_;
  std::string request_;
  std::array<char, 16384> chunk_{};
  std::string text_;
  bool counted_ = false;
  bool opened_ = false;
  std::array<Clock::time_point, kInserts> seen_{};
};

// A client that opens a request and sends one byte of a header every 2 s, never finishing;
// when the view closes it, it comes again.
class SlowClient : public std::enable_shared_from_this<SlowClient> {
 public:
  SlowClient(net::io_context& io, int port, net::ip::address from, std::atomic<int>& connected,
             std::atomic<int>& closed_by_view)
      : timer_(net::make_strand(io)),
        socket_(timer_.get_executor()),
        port_(port),
        from_(std::move(from)),
        connected_(connected),
        closed_by_view_(closed_by_view) {}

  void start() {
    net::dispatch(timer_.get_executor(), [self = shared_from_this()] { self->connect(); });
  }

  void stop() {
    net::post(timer_.get_executor(), [self = shared_from_this()] {
      self->stopped_ = true;
      self->timer_.cancel();
      beast::error_code ignored;
      self->socket_.close(ignored);
    });
  }

 private:
  // Each connection's handlers carry its number, so a closed one's late handlers do nothing.
  void connect() {
    if (stopped_) return;
    const int attempt = ++attempt_;
    socket_ = tcp::socket(timer_.get_executor());
    if (bind_to(socket_, from_)) return again(attempt);
    socket_.async_connect(view_at(port_),
                          [self = shared_from_this(), attempt](beast::error_code connected) {
                            if (connected) return self->again(attempt);
                            ++self->connected_;
                            self->sent_ = 0;
                            self->watch(attempt);
                            self->send(attempt, "GET / HTTP/1.1\r\nHost: x\r\n");
                          });
  }

  // The view sends nothing to a request it has not read: any read's end is its close.
  void watch(int attempt) {
    socket_.async_read_some(net::buffer(ignored_),
                            [self = shared_from_this(), attempt](beast::error_code, std::size_t) {
                              self->closed(attempt);
                            });
  }

  void send(int attempt, std::string text) {
    auto bytes = std::make_shared<std::string>(std::move(text));
    net::async_write(
        socket_, net::buffer(*bytes),
        [self = shared_from_this(), bytes, attempt](beast::error_code error, std::size_t) {
          if (error) return self->closed(attempt);
          self->timer_.expires_after(std::chrono::seconds(2));
          self->timer_.async_wait([self, attempt](beast::error_code waited) {
            if (waited || attempt != self->attempt_ || self->stopped_) return;
            // A header name that never ends.
            self->send(attempt, std::string(1, "X-Slow"[std::min(self->sent_++, 5)]));
          });
        });
  }

  void closed(int attempt) {
    if (stopped_ || attempt != attempt_) return;
    ++closed_by_view_;
    --connected_;
    beast::error_code ignored;
    socket_.close(ignored);
    again(attempt);
  }

  void again(int attempt) {
    if (stopped_ || attempt != attempt_) return;
    ++attempt_;
    timer_.expires_after(std::chrono::milliseconds(200));
    timer_.async_wait([self = shared_from_this()](beast::error_code waited) {
      if (!waited) self->connect();
    });
  }

  net::steady_timer timer_;
  tcp::socket socket_;
  const int port_;
  const net::ip::address from_;
  std::atomic<int>& connected_;
  std::atomic<int>& closed_by_view_;
  std::array<char, 64> ignored_{};
  int attempt_ = 0;
  int sent_ = 0;
  bool stopped_ = false;
};

}  // namespace view_bench
