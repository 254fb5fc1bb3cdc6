#include "pg_server.h"

#include <libpq-fe.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>

namespace kamo::testing {

using namespace server_tools;

namespace {

namespace fs = std::filesystem;

constexpr const char* kDefaultBin = "/usr/lib/postgresql/15/bin";
constexpr const char* kRole = "postgres";
// Left out of the environment of PostgreSQL's programs (besides the locale):
// the variables that would change what they do.
constexpr std::string_view kForeignVariables[] = {"PG"};

// The cluster's folders, and how the watchdog stops a cluster left running:
// at once (SIGQUIT), when the pid in postmaster.pid is a process whose
// command line names this cluster's data folder.
ServerKind clusterKind() {
  return {.folderPrefix = "kamo-pg-",
          .watchdogName = "kamo-pg-watchdog",
          .title = "test server",
          .process = "server",
          .program = "the program",
          .leftover = {.pidFile = "data/postmaster.pid",
                       .mark = "data",
                       .signal = SIGQUIT,
                       .patience = std::chrono::seconds(30),
                       .killAfter = false}};
}

// A value in a libpq connection string: bare when it can be, else quoted.
std::string conninfoValue(const std::string& value) {
  bool bare = !value.empty();
  for (char c : value) {
    if (c == ' ' || c == '\'' || c == '\\' || c == '=' || c == '\t' || c == '\n') bare = false;
  }
  if (bare) return value;
  std::string out = "'";
  for (char c : value) {
    if (c == '\'' || c == '\\') out += '\\';
    out += c;
  }
  return out + "'";
}

// A string literal for postgresql.conf.
std::string confString(const std::string& value) {
  std::string out = "'";
  for (char c : value) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string quoteIdentifier(const std::string& name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

PgServer& PgServer::instance() {
  static PgServer server;
  return server;
}

PgServer::PgServer() : folder_(clusterKind()) { setUp(); }

PgServer::~PgServer() { shutDown(); }

void PgServer::setUp() {
  const char* binEnv = std::getenv("KAMO_PG_BINDIR");
  bin_ = binEnv != nullptr && *binEnv != '\0' ? binEnv : kDefaultBin;
  std::string missing;
  for (const char* program : {"initdb", "pg_ctl", "postgres"}) {
    if (::access((bin_ / program).c_str(), X_OK) != 0) {
      missing += missing.empty() ? program : std::string(", ") + program;
    }
  }
  if (!missing.empty()) {
    error_ = "PostgreSQL 15 server programs not found in " + bin_.string() + " (missing: " +
             missing + "): run scripts/setup, or set KAMO_PG_BINDIR to their folder";
    return;
  }

  // initdb and postgres refuse to run as root: as root, use a system user.
  if (!folder_.chooseUser({"postgres", "nobody"}, "the PostgreSQL server", error_) ||
      !folder_.create(error_)) {
    return;
  }

  const fs::path data = folder() / "data";
  if (!runProgram("initdb",
                  {"-D", data.string(), "-U", kRole, "--auth=trust", "-E", "UTF8", "--locale=C",
                   "--no-sync", "--no-instructions"},
                  "initdb")) {
    return;
  }
  std::ofstream conf(data / "postgresql.conf", std::ios::app);
  conf << "\n# Test server: a Unix socket in its own folder only, no durability.\n"
       << "listen_addresses = ''\n"
       << "unix_socket_directories = " << confString(folder().string()) << "\n"
       << "port = " << port_ << "\n"
       << "fsync = off\n"
       << "synchronous_commit = off\n"
       << "full_page_writes = off\n";
  conf.close();
  if (!conf) {
    error_ = "cannot write " + (data / "postgresql.conf").string();
    return;
  }
  // Members of kSignsInWithPassword (a test's school adds its teachers'
  // group) must give their password, as on a school's server; every other
  // role is trusted.
  std::ofstream hba(data / "pg_hba.conf", std::ios::trunc);
  hba << "local all +" << kSignsInWithPassword << " scram-sha-256\n"
      << "local all all trust\n";
  hba.close();
  if (!hba) {
    error_ = "cannot write " + (data / "pg_hba.conf").string();
    return;
  }
  start();
  if (running_ && !execute(std::string("CREATE ROLE ") + kSignsInWithPassword + " NOLOGIN")) return;
}

bool PgServer::runProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& what) {
  std::vector<std::string> argv{(bin_ / program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  if (folder_.run(argv, programEnvironment(kForeignVariables), folder() / (program + ".out"), what, error_)) {
    return true;
  }
  std::string log = readFile(logFile());
  if (!log.empty()) error_ += "\nserver log: " + tail(log);
  return false;
}

void PgServer::shutDown() {
  // A child forked by a test (without exec) shares this object: only the
  // process that started the server stops it.
  if (!folder_.inOwner() || folder().empty()) return;
  if (running_) {
    // pg_ctl returns once the pid file is gone; the postmaster ends just after.
    pid_t postmaster = folder_.serverPid();
    if (!runProgram("pg_ctl", {"stop", "-D", (folder() / "data").string(), "-m", "immediate",
                               "-w", "-t", "60", "-s"},
                    "stopping the test server")) {
      folder_.stopServer();
    }
    if (postmaster != 0) folder_.waitForServerEnd(postmaster);
    running_ = false;
  }
  folder_.remove();
}

void PgServer::start() {
  if (folder().empty() || running_) return;
  if (!runProgram("pg_ctl", {"start", "-D", (folder() / "data").string(), "-l",
                             logFile().string(), "-w", "-t", "60", "-s"},
                  "starting the test server")) {
    ADD_FAILURE() << "PostgreSQL test server: " << error_;
    return;
  }
  running_ = true;
}

void PgServer::stop() {
  if (!running_) return;
  pid_t postmaster = folder_.serverPid();
  if (!runProgram("pg_ctl", {"stop", "-D", (folder() / "data").string(), "-m", "fast", "-w",
                             "-t", "60", "-s"},
                  "stopping the test server")) {
    ADD_FAILURE() << "PostgreSQL test server: " << error_;
    return;
  }
  if (postmaster != 0) folder_.waitForServerEnd(postmaster);  // so a start() right after finds it gone
  running_ = false;
}

void PgServer::restart() {
  stop();
  start();
}

std::string PgServer::conninfo(const std::string& dbname) const {
  return "host=" + conninfoValue(folder().string()) + " port=" + std::to_string(port_) +
         " dbname=" + conninfoValue(dbname) + " user=" + kRole;
}

bool PgServer::execute(const std::string& sql) {
  PGconn* conn = PQconnectdb(conninfo().c_str());
  bool ok = false;
  if (PQstatus(conn) != CONNECTION_OK) {
    ADD_FAILURE() << "PostgreSQL test server: cannot connect: " << PQerrorMessage(conn);
  } else {
    PGresult* result = PQexec(conn, sql.c_str());
    ok = PQresultStatus(result) == PGRES_COMMAND_OK;
    if (!ok) ADD_FAILURE() << "PostgreSQL test server: " << sql << ": " << PQerrorMessage(conn);
    PQclear(result);
  }
  PQfinish(conn);
  return ok;
}

std::string PgServer::createDatabase() {
  return createDatabase("kamo_test_" + std::to_string(nextDatabase_++));
}

std::string PgServer::createDatabase(const std::string& name) {
  if (!available()) {
    ADD_FAILURE() << "PostgreSQL test server: " << error_;
    return {};
  }
  if (!execute("CREATE DATABASE " + quoteIdentifier(name))) return {};
  return conninfo(name);
}

void PgServer::dropDatabase(const std::string& name) {
  if (!available()) return;
  execute("DROP DATABASE IF EXISTS " + quoteIdentifier(name) + " WITH (FORCE)");
}

}  // namespace kamo::testing
