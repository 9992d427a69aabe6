// meridal-site-view: the site's records in a browser, for supervisors.
//
//   meridal-site-view [--config PATH]
//
// Exit codes: 0 stopped by SIGTERM or SIGINT, 2 it could not start or serve.

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <variant>

#include "site_view/server/service_ready.h"
#include "site_view/server/view_server.h"
#include "site_view/sessions.h"
#include "site_view/view_conf.h"
#include "site_view/view_log.h"

namespace {

constexpr int kExitFailure = 2;

void usage() {
  std::puts(
      "Usage: meridal-site-view [--config PATH] [--session-idle SECONDS]\n"
      "Serves the site's records to supervisors' browsers: today's readings of every door,\n"
      "live, a day's counts and chart, a door's day, and the day's XLSX. People sign in with\n"
      "their role at the site's PostgreSQL database, whose row-level security decides what\n"
      "they see.\n\n"
      "Options:\n"
      "  --config PATH  the settings (default: /etc/meridal-site/view.conf)\n"
      "  --session-idle SECONDS\n"
      "                 ends a session after this long without a request while none of\n"
      "                 its Today pages is open (default: 900)\n"
      "  -h, --help     shows this help\n"
      "  --version      shows the version\n\n"
      "view.conf holds \"key = value\" lines: listen = ADDRESS:PORT, tls_certificate = PATH,\n"
      "tls_key = PATH, conninfo = a libpq connection string without user or password.\n"
      "Without TLS it listens on a loopback address only.\n\n"
      "SIGHUP ends every session; SIGTERM and SIGINT stop the view.\n\n"
      "Exit codes: 0 stopped by SIGTERM or SIGINT, 2 it could not start or serve.");
}

}  // namespace

int main(int argc, char* argv[]) {
  std::string config = kViewConfFile;
  std::chrono::seconds session_idle = kSessionIdle;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-h" || argument == "--help") {
      usage();
      return 0;
    }
    if (argument == "--version") {
      std::puts("meridal-site-view " STATION_VERSION);
      return 0;
    }
    if (argument == "--config" && i + 1 < argc) {
      config = argv[++i];
      continue;
    }
    if (argument == "--session-idle" && i + 1 < argc) {
      const std::string seconds = argv[++i];
      if (seconds.empty() || seconds.size() > 6 ||
          seconds.find_first_not_of("0123456789") != std::string::npos || std::stoi(seconds) == 0) {
        std::fprintf(stderr, "meridal-site-view: --session-idle wants seconds, not %s\n",
                     seconds.c_str());
        return kExitFailure;
      }
      session_idle = std::chrono::seconds(std::stoi(seconds));
      continue;
    }
    std::fprintf(stderr,
                 "meridal-site-view: unexpected argument %s\nTry meridal-site-view --help.\n",
                 argument.c_str());
    return kExitFailure;
  }
  umask(077);
  const auto read = read_view_conf(config);
  if (const auto* problem = std::get_if<std::string>(&read)) {
    view_log(config + " cannot be used: " + *problem);
    return kExitFailure;
  }
  const ViewConf& conf = std::get<ViewConf>(read);

  // Signals are taken by one thread, so every other thread (the server's too) leaves them.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  signal(SIGPIPE, SIG_IGN);
  try {
    ViewServer server(conf, session_idle);
    server.bind();
    view_log("listening on " + conf.host + ":" + std::to_string(conf.port) +
             (conf.tls() ? " (HTTPS)" : " (plain HTTP, loopback)"));
    tell_service_manager_ready();
    std::jthread waiter([&] {
      int signal_number = 0;
      // SIGHUP, the administrator's reload, ends every session; the others end the view.
      while (sigwait(&ending, &signal_number) == 0 && signal_number == SIGHUP)
        server.end_all_sessions();
      view_log(std::string("stopping on ") + strsignal(signal_number));
      tell_service_manager_stopping();
      server.stop();
    });
    if (!server.serve()) {
      view_log("serving failed");
      kill(getpid(), SIGTERM);
      return kExitFailure;
    }
    return 0;
  } catch (const std::exception& error) {
    view_log(error.what());
    return kExitFailure;
  }
}
