#pragma once
// Boost 1.74's Asio uses std::exchange without including <utility> under C++20.
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "common/secret_wipe.h"
#include "site_view/server/live_streams.h"
#include "site_view/server/stream_routes.h"
#include "site_view/server/view_request.h"
#include "site_view/server/view_routes.h"
#include "site_view/slot_limits.h"
#include "site_view/view_log.h"

// One client connection: TLS handshake, requests read under a deadline and size limits,
// answered by the routes on the workers, then kept alive or closed; or, for /events, a
// stream written to at each change and heartbeat until either side ends it; a large download
// goes in chunks, each read on a worker once the one before is written.

namespace view_net {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using PlainStream = beast::tcp_stream;
using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// A request's whole time from its first byte, or from the last answer, to its last byte.
inline constexpr auto kRequestDeadline = std::chrono::seconds(10);
inline constexpr auto kWriteDeadline = std::chrono::seconds(10);
inline constexpr std::size_t kHeaderBytes = 8 * 1024;
inline constexpr std::size_t kBodyBytes = 16 * 1024;
inline constexpr unsigned kRequestsPerConnection = 100;
// Requests waiting for a worker; beyond, the view answers "busy" at once.
inline constexpr int kMostWaiting = 512;

// What every connection shares.
struct Service {
  ViewRoutes& routes;
  StreamRoutes& stream_routes;
  net::thread_pool& workers;
  SlotLimits& connections;
  LiveStreams& streams;
  std::chrono::milliseconds heartbeat;
  std::atomic<int> waiting{0};
};

// The request as the routes see it; nothing when its target is broken.
std::optional<ViewRequest> view_request_of(const http::request<http::string_body>& request,
                                           const std::string& peer);

template <class Stream>
class Connection : public LiveStream, public std::enable_shared_from_this<Connection<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

 public:
  Connection(Stream&& stream, Service& service, std::string peer)
      : stream_(std::move(stream)),
        service_(service),
        peer_(std::move(peer)),
        heartbeat_(stream_.get_executor()) {}
  ~Connection() override {
    service_.streams.remove(this);
    service_.connections.give_back(peer_);
  }

  void start() {
    if constexpr (kTls) {
      lowest().expires_after(kRequestDeadline);
      stream_.async_handshake(net::ssl::stream_base::server,
                              [self = this->shared_from_this()](beast::error_code error) {
                                if (error) return self->close();
                                self->read_request();
                              });
    } else {
      read_request();
    }
  }

  void wake() override {
    net::post(stream_.get_executor(), [self = this->shared_from_this()] {
      if (!self->closed_) self->step();
    });
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void read_request() {
    parser_.emplace();
    parser_->header_limit(kHeaderBytes);
    parser_->body_limit(kBodyBytes);
    lowest().expires_after(kRequestDeadline);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                       self->on_read(error);
                     });
  }

  void on_read(beast::error_code error) {
    if (error == http::error::body_limit) return refuse(413, "the request is too large\n");
    if (error == http::error::header_limit || error == http::error::buffer_overflow)
      return refuse(431, "the request's header is too large\n");
    if (error) return close();
    const auto& request = parser_->get();
    version_ = request.version();
    keep_alive_ = request.keep_alive() && ++requests_ < kRequestsPerConnection;
    auto view_request = view_request_of(request, peer_);
    wipe_read_bytes();
    if (!view_request) return refuse(400, "bad request\n");
    if (view_request->path == "/events" && view_request->method == "GET")
      return open_stream(*view_request);
    if (service_.waiting >= kMostWaiting)
      return write_reply(ViewReply::text(503, "the view is busy\n"));
    ++service_.waiting;
    net::post(service_.workers,
              [self = this->shared_from_this(), view_request = std::move(*view_request)]() mutable {
                ViewReply reply = self->answer(view_request);
                --self->service_.waiting;
                net::post(self->stream_.get_executor(), [self, reply = std::move(reply)]() mutable {
                  self->write_reply(std::move(reply));
                });
              });
  }

  ViewReply answer(ViewRequest& request) {
    try {
      return service_.routes.answer(request);
    } catch (const std::exception& error) {
      view_log(std::string("a request failed: ") + error.what());
      return ViewReply::text(500, "the view failed; see its log\n");
    }
  }

  // The request read (a sign-in's password, say) overwritten where the connection held it: the
  // parser's body and the buffer's spent bytes, all but a next request already read.
  void wipe_read_bytes() {
    wipe_secret(parser_->get().body());
    const auto spent = buffer_.prepare(buffer_.capacity() - buffer_.size());
    explicit_bzero(spent.data(), spent.size());
  }

  void refuse(int status, const char* text) {
    keep_alive_ = false;
    write_reply(ViewReply::text(status, text));
  }

  template <class Body>
  void add_headers(http::response<Body>& response, const ViewReply* reply) {
    for (const auto& [name, value] : service_.routes.safety_headers()) response.set(name, value);
    if (!reply) return;
    response.set(http::field::content_type, reply->content_type);
    for (const auto& [name, value] : reply->headers) response.insert(name, value);
  }

  void write_reply(ViewReply reply) {
    if (reply.pieces) return write_pieces(std::move(reply));
    auto response = std::make_shared<http::response<http::string_body>>();
    response->version(version_);
    response->result(static_cast<unsigned>(reply.status));
    add_headers(*response, &reply);
    response->body() = std::move(reply.body);
    response->keep_alive(keep_alive_);
    response->prepare_payload();
    lowest().expires_after(kWriteDeadline);
    // Header and body go in one write, so no delayed ACK holds the body back.
    http::async_write(
        stream_, *response,
        [self = this->shared_from_this(), response](beast::error_code error, std::size_t) {
          if (error || !self->keep_alive_) return self->close();
          self->read_request();
        });
  }

  void write_pieces(ViewReply reply) {
    auto header = std::make_shared<http::response<http::empty_body>>(
        static_cast<http::status>(reply.status), version_);
    add_headers(*header, &reply);
    header->keep_alive(keep_alive_);
    header->chunked(true);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
    lowest().expires_after(kWriteDeadline);
    http::async_write_header(
        stream_, *serializer,
        [self = this->shared_from_this(), header, serializer, pieces = std::move(reply.pieces)](
            beast::error_code error, std::size_t) {
          if (error) return self->close();
          self->next_piece(pieces);
        });
  }

  void next_piece(std::shared_ptr<ReplyPieces> pieces) {
    net::post(service_.workers, [self = this->shared_from_this(), pieces] {
      std::optional<std::string> piece;
      try {
        piece = pieces->next();
      } catch (const std::exception& error) {
        view_log(std::string("a download was cut short: ") + error.what());
      }
      net::post(self->stream_.get_executor(), [self, pieces, piece = std::move(piece)]() mutable {
        self->send_piece(std::move(pieces), std::move(piece));
      });
    });
  }

  // Nothing: the pieces failed, and the answer ends without its last chunk.
  void send_piece(std::shared_ptr<ReplyPieces> pieces, std::optional<std::string> piece) {
    if (closed_) return;
    if (!piece) return close();
    lowest().expires_after(kWriteDeadline);
    if (piece->empty()) {
      return net::async_write(
          stream_, http::make_chunk_last(),
          [self = this->shared_from_this()](beast::error_code error, std::size_t) {
            if (error || !self->keep_alive_) return self->close();
            self->read_request();
          });
    }
    auto text = std::make_shared<std::string>(std::move(*piece));
    net::async_write(stream_, http::make_chunk(net::buffer(*text)),
                     [self = this->shared_from_this(), pieces = std::move(pieces), text](
                         beast::error_code error, std::size_t) {
                       if (error) return self->close();
                       self->next_piece(pieces);
                     });
  }

  void open_stream(const ViewRequest& request) {
    ViewReply refusal;
    std::shared_ptr<StreamTicket> ticket = service_.stream_routes.open(request, refusal);
    if (!ticket) {
      keep_alive_ = false;
      return write_reply(std::move(refusal));
    }
    ticket_ = std::move(ticket);
    auto header = std::make_shared<http::response<http::empty_body>>(http::status::ok, version_);
    add_headers(*header, nullptr);
    header->set(http::field::content_type, "text/event-stream");
    header->set("X-Accel-Buffering", "no");
    header->keep_alive(false);
    header->chunked(true);
    auto serializer = std::make_shared<http::response_serializer<http::empty_body>>(*header);
    lowest().expires_after(kWriteDeadline);
    http::async_write_header(stream_, *serializer,
                             [self = this->shared_from_this(), header, serializer](
                                 beast::error_code error, std::size_t) {
                               if (error) return self->close();
                               self->lowest().expires_never();
                               self->service_.streams.add(self);
                               self->watch_for_close();
                               self->beat();
                               self->step();
                             });
  }

  // A stream's client sends nothing more: anything readable is its end.
  void watch_for_close() {
    lowest().socket().async_wait(tcp::socket::wait_read,
                                 [self = this->shared_from_this()](beast::error_code error) {
                                   if (error != net::error::operation_aborted) self->close();
                                 });
  }

  void beat() {
    heartbeat_.expires_after(service_.heartbeat);
    heartbeat_.async_wait([self = this->shared_from_this()](beast::error_code error) {
      if (error || self->closed_) return;
      self->step();
      self->beat();
    });
  }

  // Reads the next step on a worker, unless one is under way; then it goes again.
  void step() {
    if (busy_) {
      again_ = true;
      return;
    }
    busy_ = true;
    again_ = false;
    net::post(service_.workers, [self = this->shared_from_this(), ticket = ticket_] {
      StreamStep next = self->service_.stream_routes.step(*ticket);
      net::post(self->stream_.get_executor(),
                [self, next = std::move(next)]() mutable { self->send(std::move(next)); });
    });
  }

  void send(StreamStep next) {
    if (closed_) return;
    if (next.text.empty()) return close();
    auto message = std::make_shared<std::string>(std::move(next.text));
    lowest().expires_after(kWriteDeadline);
    net::async_write(stream_, http::make_chunk(net::buffer(*message)),
                     [self = this->shared_from_this(), message, last = next.last](
                         beast::error_code error, std::size_t) {
                       if (self->closed_) return;
                       self->lowest().expires_never();
                       if (error || last) return self->close();
                       self->busy_ = false;
                       if (self->again_) self->step();
                     });
  }

  void close() {
    if (closed_) return;
    closed_ = true;
    heartbeat_.cancel();
    service_.streams.remove(this);
    ticket_.reset();
    beast::error_code ignored;
    lowest().socket().shutdown(tcp::socket::shutdown_both, ignored);
    lowest().close();
  }

  Stream stream_;
  Service& service_;
  const std::string peer_;
  beast::flat_buffer buffer_{kHeaderBytes + kBodyBytes};
  std::optional<http::request_parser<http::string_body>> parser_;
  unsigned version_ = 11;
  unsigned requests_ = 0;
  bool keep_alive_ = false;
  // The stream's state, on the connection's strand.
  std::shared_ptr<StreamTicket> ticket_;
  net::steady_timer heartbeat_;
  bool busy_ = false;
  bool again_ = false;
  bool closed_ = false;
};

}  // namespace view_net
