#include "site/forwarder/site_start.h"

#include "common/diagnostics.h"
#include "site/pg_connection.h"

SiteStart start_site_forwarding(const std::string& database, const std::string& conf_path,
                                SiteStatusSink sink) {
  const SiteConf conf = read_usable_site_conf(conf_path);
  SiteStart start;
  if (conf.state == SiteConf::State::Absent) return start;
  if (conf.state == SiteConf::State::Invalid) {
    start.problem =
        "The site server is not used: " + conf_path + " cannot be used, " + conf.problem + ".";
    log_error(Subsystem::Site, start.problem);
    return start;
  }
  log_info(Subsystem::Site, "sending records to the site server named in " + conf_path);
  start.forwarder = std::make_unique<SiteForwarder>(database, conf.conninfo, std::move(sink));
  start.forwarder->start();
  return start;
}
