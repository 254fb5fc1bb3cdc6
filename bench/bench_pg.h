// The PostgreSQL side of the benchmarks: the tests' throwaway server
// (tests/support/pg_server.h: initdb in a temporary folder, a Unix socket
// only, stopped and removed when the process ends), and a few libpq helpers.
#pragma once

#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "pg_server.h"

namespace kamo::bench {

// The process's server, started on first use; exits with a message when it
// cannot start. The tests' server runs without durability (fsync and
// synchronous_commit off); `durable` turns both on and restarts it, so that
// a commit waits for the disk as on a school's server (and as SQLite's
// synchronous=FULL does).
//
// KAMO_BENCH_PG_CONF names a file of further server settings (for profiling:
// auto_explain, a log folder that outlives the run, ...), added last.
inline kamo::testing::PgServer& benchServer(bool durable) {
  auto& server = kamo::testing::PgServer::instance();
  const char* extra = std::getenv("KAMO_BENCH_PG_CONF");
  if (server.available() && (durable || (extra && *extra))) {
    std::ofstream conf(server.folder() / "data" / "postgresql.conf", std::ios::app);
    if (durable)
      conf << "\n# Benchmark: commits wait for the disk.\n"
           << "fsync = on\n"
           << "synchronous_commit = on\n"
           << "full_page_writes = on\n";
    if (extra && *extra) conf << "\n" << std::ifstream(extra).rdbuf() << "\n";
    conf.close();
    server.restart();
  }
  if (!server.available() || !server.running()) {
    std::fprintf(stderr, "PostgreSQL benchmark server: %s\n", server.error().c_str());
    std::exit(2);
  }
  return server;
}

// A connection that must work: exits with libpq's message otherwise.
inline PGconn* connectOrDie(const std::string& conninfo) {
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    std::fprintf(stderr, "cannot connect (%s): %s\n", conninfo.c_str(), PQerrorMessage(c));
    std::exit(2);
  }
  return c;
}

// Runs SQL that must succeed (any number of statements, no parameters).
inline void execOrDie(PGconn* c, const std::string& sql) {
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  if (st != PGRES_COMMAND_OK && st != PGRES_TUPLES_OK) {
    std::fprintf(stderr, "%s: %s\n", sql.c_str(), PQerrorMessage(c));
    std::exit(2);
  }
  PQclear(r);
}

}  // namespace kamo::bench
