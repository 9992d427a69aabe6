#pragma once
#include <chrono>
#include <memory>

#include "site_view/view_conf.h"

// The site view's web service over HTTPS (or plain HTTP on loopback), on Boost.Beast: a few
// network threads wait on every connection at once, so a slow client costs a buffer, not a
// thread; every request has a deadline and a size limit before it is read; connections are
// counted per client address; the routes run on a few workers, since they wait on the
// database; an event stream is a connection that is written to when the site changes.
class ViewServer {
 public:
  ViewServer(const ViewConf& conf, std::chrono::seconds session_idle);
  ~ViewServer();
  ViewServer(const ViewServer&) = delete;
  ViewServer& operator=(const ViewServer&) = delete;

  // Binds the address; throws std::runtime_error with the reason when it cannot.
  void bind();
  // Serves until stop; returns false when serving failed.
  bool serve();
  // From any thread: ends open streams and serving.
  void stop();
  // From any thread: ends every session (the administrator's reload).
  void end_all_sessions();

 private:
  struct State;
  std::unique_ptr<State> state_;
};
