#include "site_view/server/view_server.h"

#include <openssl/ssl.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "site_view/server/http_connection.h"
#include "site_view/server/live_streams.h"
#include "site_view/server/route_context.h"
#include "site_view/server/site_changes.h"
#include "site_view/server/stream_routes.h"
#include "site_view/server/view_routes.h"
#include "site_view/client_address.h"
#include "site_view/slot_limits.h"
#include "site_view/tls_key_file.h"
#include "site_view/url_query.h"
#include "site_view/view_log.h"

namespace view_net {

std::optional<ViewRequest> view_request_of(const http::request<http::string_body>& request,
                                           const std::string& peer) {
  auto target = request_target(std::string_view(request.target().data(), request.target().size()));
  if (!target) return {};
  ViewRequest view;
  view.method = std::string(request.method_string());
  view.path = std::move(target->path);
  view.query = std::move(target->query);
  view.query_text = std::move(target->query_text);
  for (const char* name : {"cookie", "origin", "sec-fetch-site", "host", "content-type",
                           "x-forwarded-for", "x-forwarded-proto"}) {
    const auto [first, last] = request.equal_range(name);
    // A header given more than once reads as one list, as a proxy would join it.
    for (auto field = first; field != last; ++field) {
      auto [kept, fresh] = view.headers.try_emplace(name, field->value());
      if (!fresh) kept->second += "," + std::string(field->value());
    }
  }
  view.body = request.body();
  if (view.header("content-type").rfind("application/x-www-form-urlencoded", 0) == 0) {
    auto form = form_fields(view.body);
    if (!form) return {};
    view.form = std::move(*form);
  }
  view.peer = peer;
  return view;
}

}  // namespace view_net

namespace {

using namespace view_net;

constexpr int kNetworkThreads = 2;
constexpr int kWorkers = 8;
constexpr std::size_t kConnectionsPerAddress = 64;
constexpr std::size_t kMostConnections = 8000;
constexpr auto kHeartbeat = std::chrono::seconds(15);
constexpr auto kSweepEvery = std::chrono::seconds(5);

// TLS 1.2 with forward-secret AEAD suites only, and 1.3.
void make_tls_context(net::ssl::context& context, const ViewConf& conf) {
  context.set_options(net::ssl::context::default_workarounds | net::ssl::context::no_sslv2 |
                      net::ssl::context::no_sslv3 | net::ssl::context::no_tlsv1 |
                      net::ssl::context::no_tlsv1_1 | net::ssl::context::no_compression |
                      net::ssl::context::single_dh_use);
  SSL_CTX* native = context.native_handle();
  SSL_CTX_set_min_proto_version(native, TLS1_2_VERSION);
  SSL_CTX_set_cipher_list(native, "ECDHE+AESGCM:ECDHE+CHACHA20");
  SSL_CTX_set_mode(native, SSL_MODE_RELEASE_BUFFERS);
  // OpenSSL's copy of what it decrypted (a sign-in's password) is overwritten once read.
  SSL_CTX_set_options(native, SSL_OP_CLEANSE_PLAINTEXT);
  const auto why = [](const std::string& path, const beast::error_code& error) {
    const std::string unreadable = key_file_unreadable_reason(path);
    return unreadable.empty() ? error.message() : unreadable;
  };
  beast::error_code error;
  context.use_certificate_chain_file(conf.tls_certificate, error);
  if (error)
    throw std::runtime_error("cannot use the TLS certificate " + conf.tls_certificate + ": " +
                             why(conf.tls_certificate, error));
  if (const auto warning = key_file_warning(conf.tls_key)) view_log(*warning);
  context.use_private_key_file(conf.tls_key, net::ssl::context::pem, error);
  if (error)
    throw std::runtime_error("cannot use the TLS key " + conf.tls_key + ": " +
                             why(conf.tls_key, error));
}

}  // namespace

struct ViewServer::State {
  State(const ViewConf& view_conf, std::chrono::seconds idle)
      : conf(view_conf),
        context(view_conf, idle, changes),
        routes(context),
        stream_routes(context),
        service{routes,      stream_routes, workers,
                connections, streams,       std::min<std::chrono::milliseconds>(kHeartbeat, idle)} {
    if (conf.tls()) make_tls_context(tls, conf);
  }

  ViewConf conf;
  SiteChanges changes;
  RouteContext context;
  ViewRoutes routes;
  StreamRoutes stream_routes;
  SlotLimits connections{kConnectionsPerAddress, kMostConnections};
  LiveStreams streams;
  net::ssl::context tls{net::ssl::context::tls_server};
  net::io_context network{kNetworkThreads};
  tcp::acceptor acceptor{network};
  net::steady_timer accept_pause{network};
  net::steady_timer sweep_timer{network};
  net::thread_pool workers{kWorkers};
  Service service;
  std::jthread waker;

  void accept() {
    acceptor.async_accept(net::make_strand(network),
                          [this](beast::error_code error, tcp::socket socket) {
                            if (error == net::error::operation_aborted) return;
                            if (error) {
                              // Out of descriptors, say: wait a moment rather than spin.
                              accept_pause.expires_after(std::chrono::milliseconds(100));
                              accept_pause.async_wait([this](beast::error_code waited) {
                                if (!waited) accept();
                              });
                              return;
                            }
                            admit(std::move(socket));
                            accept();
                          });
  }

  void admit(tcp::socket socket) {
    beast::error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (error) return;
    const std::string address = peer.address().to_string();
    // Behind a trusted proxy every client has the proxy's address, and the proxy keeps its
    // own limits.
    if (!connections.take(address, is_trusted_proxy(address, conf.trusted_proxy)))
      return;  // closed as it goes
    socket.set_option(tcp::no_delay(true), error);
    if (conf.tls()) {
      std::make_shared<Connection<TlsStream>>(TlsStream(beast::tcp_stream(std::move(socket)), tls),
                                              service, address)
          ->start();
    } else {
      std::make_shared<Connection<PlainStream>>(PlainStream(std::move(socket)), service, address)
          ->start();
    }
  }

  // Every kSweepEvery the workers end idle sessions (a sweep may wait on the database, so
  // never on a network thread); the next wait starts once the sweep ends, so sweeps never
  // overlap. Only the network threads touch the timer, and the destructor once they ended.
  void sweep_soon() {
    sweep_timer.expires_after(kSweepEvery);
    sweep_timer.async_wait([this](beast::error_code error) {
      if (error) return;
      net::post(workers, [this] {
        context.sweep();
        net::post(network, [this] { sweep_soon(); });
      });
    });
  }

  void wake_streams(std::stop_token stop) {
    std::uint64_t seen = changes.current();
    while (!stop.stop_requested() && !changes.stopping()) {
      const std::uint64_t now = changes.wait(seen, std::chrono::seconds(1));
      if (now == seen) continue;
      seen = now;
      streams.wake_all();
    }
  }
};

ViewServer::ViewServer(const ViewConf& conf, std::chrono::seconds session_idle)
    : state_(std::make_unique<State>(conf, session_idle)) {
  state_->sweep_soon();
  state_->waker = std::jthread([this](std::stop_token stop) { state_->wake_streams(stop); });
}

ViewServer::~ViewServer() {
  stop();
  // The network threads have ended: no handler runs the timer, and a sweep under way posts
  // its next wait to a stopped io_context.
  state_->sweep_timer.cancel();
  state_->waker = {};
  state_->workers.join();
}

void ViewServer::bind() {
  State& s = *state_;
  const std::string where = s.conf.host + ":" + std::to_string(s.conf.port);
  beast::error_code error;
  tcp::resolver resolver(s.network);
  const auto found =
      resolver.resolve(s.conf.host, std::to_string(s.conf.port),
                       tcp::resolver::passive | tcp::resolver::numeric_service, error);
  if (error || found.empty())
    throw std::runtime_error("cannot listen on " + where + ": " + error.message());
  const tcp::endpoint endpoint = found.begin()->endpoint();
  s.acceptor.open(endpoint.protocol(), error);
  if (!error) s.acceptor.set_option(net::socket_base::reuse_address(true), error);
  if (!error) s.acceptor.bind(endpoint, error);
  if (!error) s.acceptor.listen(net::socket_base::max_listen_connections, error);
  if (error) throw std::runtime_error("cannot listen on " + where + ": " + error.message());
}

bool ViewServer::serve() {
  State& s = *state_;
  s.accept();
  std::vector<std::jthread> others;
  for (int i = 1; i < kNetworkThreads; ++i) others.emplace_back([&s] { s.network.run(); });
  s.network.run();
  return true;
}

void ViewServer::stop() {
  State& s = *state_;
  s.changes.stop();
  net::post(s.network, [&s] {
    beast::error_code ignored;
    s.acceptor.close(ignored);
  });
  s.network.stop();
}

void ViewServer::end_all_sessions() { state_->context.end_all_sessions(); }
