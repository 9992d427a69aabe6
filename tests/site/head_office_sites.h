#pragma once
#include <memory>
#include <string>

#include "site/logical_cluster.h"

// Sites and head office on clusters of their own, set up with the shipped SQL, and head
// office subscribed to each site with the shipped script: what the head office tests and
// bench stand on. Each site has station logins door1 to door3 and the replication login
// head_office; head office's database is head_office.
namespace site_test {

inline constexpr const char* kReplicationPassword = "feed-secret";

inline void psql_file(const LogicalCluster& cluster, const std::string& database,
                      const std::string& file, const std::vector<std::string>& variables = {}) {
  std::vector<std::string> argv = {"/usr/bin/psql", "-X", "-q", "-v", "ON_ERROR_STOP=1"};
  for (const std::string& v : variables) argv.insert(argv.end(), {"-v", v});
  argv.insert(argv.end(), {"-f", file});
  cluster.run(database, argv);
}

// A site's database "site" named name, with its stations and head office's login.
inline void set_up_site(const LogicalCluster& site, const std::string& name) {
  site.execute("postgres", "CREATE DATABASE site");
  psql_file(site, "site", SITE_SERVER_SQL, {"site_name=" + name});
  for (const char* door : {"door1", "door2", "door3"})
    site.execute("site", std::string("CREATE ROLE ") + door + " LOGIN PASSWORD '" + door +
                             "-secret' IN ROLE meridal_station");
  site.execute("site", std::string("CREATE ROLE head_office LOGIN REPLICATION PASSWORD '") +
                           kReplicationPassword + "' IN ROLE meridal_head_office_feed");
}

inline void set_up_head_office(const LogicalCluster& office) {
  office.execute("postgres", "CREATE DATABASE head_office");
  psql_file(office, "head_office", HEAD_OFFICE_SQL);
}

// Head office's connection to a site, as the subscription holds it: over TLS.
inline std::string feed_conninfo(const LogicalCluster& site) {
  return site.conninfo("head_office", "site") + " password=" + kReplicationPassword +
         " sslmode=require";
}

inline void subscribe(const LogicalCluster& office, const std::string& name,
                      const LogicalCluster& site, bool again = false) {
  std::vector<std::string> argv = {"/bin/bash", HEAD_OFFICE_SUBSCRIBE};
  if (again) argv.push_back("--again");
  argv.insert(argv.end(), {name, feed_conninfo(site)});
  office.run("head_office", argv);
}

}  // namespace site_test
