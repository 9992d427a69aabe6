#pragma once
#include <chrono>
#include <memory>

#include "site_view/view_conf.h"

// The site view's web service: sign-in with the site's own roles, sessions, the pages and
// the event stream, served over HTTPS (or plain HTTP on loopback).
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

 private:
  struct State;
  std::unique_ptr<State> state_;
};
