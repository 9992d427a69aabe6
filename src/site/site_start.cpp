/*
 * Turns the settings file into a running forwarder or into the words that say why there is none. A
 * connection string that conninfo_problem refuses joins the path of an unusable file.
 */
#include "site/site_start.h"

#include "common/diagnostics.h"
#include "site/pg_connection.h"
#include "site/site_conf.h"

SiteStart start_site_forwarding(const std::string& database, const std::string& conf_path,
                                SiteStatusSink sink) {
  SiteConf conf = read_site_conf(conf_path);
  if (conf.state == SiteConf::State::Valid)
    if (auto problem = conninfo_problem(conf.conninfo))
      conf = {SiteConf::State::Invalid, {}, *problem};
  SiteStart start;
  // No settings file is an ordinary case: nothing is logged, and forwarder and problem both stay
  // empty.
  if (conf.state == SiteConf::State::Absent) return start;
  if (conf.state == SiteConf::State::Invalid) {
    start.problem = "The site server is not used: " + conf_path + " cannot be used, " +
                    conf.problem + ".";
    log_error(Subsystem::Site, start.problem);
    return start;
  }
  log_info(Subsystem::Site, "sending records to the site server named in " + conf_path);
  start.forwarder = std::make_unique<SiteForwarder>(database, conf.conninfo, std::move(sink));
  start.forwarder->start();
  return start;
}
