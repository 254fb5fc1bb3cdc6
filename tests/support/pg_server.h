// A throwaway PostgreSQL server of the test run's own.
//
// The first call to PgServer::instance() creates a cluster with initdb in a
// fresh folder under the system's temporary folder and starts it. The server
// listens only on a Unix socket in that folder (no TCP at all), trusts every
// local connection but those of kSignsInWithPassword's members and runs with fsync off. Clients connect as the superuser
// role "postgres", whatever the OS user is.
//
// As root, initdb and postgres refuse to run; the server then runs as the
// "postgres" system user (or "nobody" when there is none) and the folder
// belongs to that user. As any other user it runs as that user.
//
// The server is stopped and its folder removed when the process exits. A
// watchdog process does the same if the test process dies without exiting
// (a crash, a kill): it stops the postmaster at once (SIGQUIT) and removes
// the folder. instance() sweeps the folders of dead processes left by a
// watchdog that could not run. (The folder, the user, the programs run as
// that user and this clean-up are server_process.h's ServerFolder.)
//
// When PostgreSQL's programs are missing or the server does not start,
// available() is false and error() says why; tests call ASSERT_PG() (or
// EXPECT_PG()) first, so such a machine fails them with that message.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "server_process.h"

namespace kamo::testing {

// A group of the test server whose members (directly or through another
// group) connect only with their password (scram-sha-256).
inline constexpr const char* kSignsInWithPassword = "kamo_con_clave";

class PgServer {
 public:
  // The process's server, started on first use. Never throws: check available().
  static PgServer& instance();

  bool available() const { return error_.empty(); }
  const std::string& error() const { return error_; }

  // libpq connection string for `dbname` on this server, as the superuser.
  std::string conninfo(const std::string& dbname = "postgres") const;

  // Creates a new empty database with a name unique to this server
  // ("kamo_test_1", "kamo_test_2", ...) and returns its conninfo.
  std::string createDatabase();
  // Creates an empty database of the given name and returns its conninfo.
  std::string createDatabase(const std::string& name);
  // Drops the database, closing any connection still open on it.
  void dropDatabase(const std::string& name);

  // Stops the server (fast shutdown: open connections are closed), starts it
  // again on the same cluster, or both. Data survives; conninfo is unchanged.
  // On failure, available() becomes false with error() telling why.
  void stop();
  void start();
  void restart();
  bool running() const { return running_; }

  // The cluster's folder (it also holds the socket) and the socket's port.
  const std::filesystem::path& folder() const { return folder_.path(); }
  int port() const { return port_; }
  // The server's log: read it when a test needs to know what the server said.
  std::filesystem::path logFile() const { return folder() / "server.log"; }

  PgServer(const PgServer&) = delete;
  PgServer& operator=(const PgServer&) = delete;
  ~PgServer();

 private:
  PgServer();
  void setUp();
  void shutDown();
  // Runs a PostgreSQL program (a name in the bin folder) as the server's
  // user; on failure sets error_ with `what`, the exit status and the output.
  bool runProgram(const std::string& program, const std::vector<std::string>& args,
                  const std::string& what);
  bool execute(const std::string& sql);

  std::filesystem::path bin_;
  ServerFolder folder_;
  int port_ = 5432;
  bool running_ = false;
  int nextDatabase_ = 1;
  std::string error_;
};

}  // namespace kamo::testing

// Fails the current test (ASSERT_: and returns) when the test server is not up.
#define ASSERT_PG() KAMO_TEST_SERVER_UP(ASSERT_TRUE, PgServer, "PostgreSQL test server")
#define EXPECT_PG() KAMO_TEST_SERVER_UP(EXPECT_TRUE, PgServer, "PostgreSQL test server")
