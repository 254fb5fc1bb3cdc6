// The throwaway PostgreSQL server the engine's tests run on.
#include "pg_server.h"

#include <libpq-fe.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "temp_dir.h"

namespace kamo::testing {
namespace {

namespace fs = std::filesystem;

class Connection {
 public:
  explicit Connection(const std::string& conninfo) : conn_(PQconnectdb(conninfo.c_str())) {}
  ~Connection() { PQfinish(conn_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  bool ok() const { return PQstatus(conn_) == CONNECTION_OK; }
  std::string dbname() const { return PQdb(conn_); }
  std::string message() const { return PQerrorMessage(conn_); }

  // Runs a statement; true when it succeeded.
  bool run(const std::string& sql) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn_, sql.c_str()), PQclear);
    auto status = PQresultStatus(r.get());
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
  }
  // The rows of a query, each field followed by '|', rows by '\n'; the
  // error message when it fails.
  std::string rows(const std::string& sql) {
    std::unique_ptr<PGresult, decltype(&PQclear)> r(PQexec(conn_, sql.c_str()), PQclear);
    if (PQresultStatus(r.get()) != PGRES_TUPLES_OK) return "error: " + message();
    std::string out;
    for (int row = 0; row < PQntuples(r.get()); ++row) {
      for (int col = 0; col < PQnfields(r.get()); ++col) out += std::string(PQgetvalue(r.get(), row, col)) + "|";
      out += "\n";
    }
    return out;
  }

 private:
  PGconn* conn_;
};

TEST(PgServer, DatabasesAreSeparateAndEachKeepsItsRows) {
  ASSERT_PG();
  PgServer& server = PgServer::instance();
  std::string first = server.createDatabase();
  std::string second = server.createDatabase();
  ASSERT_NE(first, second);

  Connection a(first), b(second);
  ASSERT_TRUE(a.ok()) << a.message();
  ASSERT_TRUE(b.ok()) << b.message();
  // The same table name in both databases, different rows in each.
  for (auto [conn, mark] : {std::pair{&a, "7,5"}, std::pair{&b, "9,0"}}) {
    ASSERT_TRUE(conn->run("CREATE TABLE notas (alumno integer PRIMARY KEY, nota text)"));
    ASSERT_TRUE(conn->run(std::string("INSERT INTO notas VALUES (1, '") + mark + "')"));
  }
  ASSERT_TRUE(a.run("INSERT INTO notas VALUES (2, 'ñandú')"));

  EXPECT_EQ(a.rows("SELECT alumno, nota FROM notas ORDER BY alumno"), "1|7,5|\n2|ñandú|\n");
  EXPECT_EQ(b.rows("SELECT alumno, nota FROM notas ORDER BY alumno"), "1|9,0|\n");

  server.dropDatabase(a.dbname());
  EXPECT_FALSE(Connection(first).ok()) << "a dropped database still takes connections";
  EXPECT_TRUE(Connection(second).ok());
}

TEST(PgServer, IsPrivateToThisRunAndClientsAreSuperuser) {
  ASSERT_PG();
  Connection conn(PgServer::instance().conninfo());
  ASSERT_TRUE(conn.ok()) << conn.message();
  EXPECT_EQ(conn.rows("SHOW listen_addresses"), "|\n") << "the server must not listen on TCP";
  EXPECT_EQ(conn.rows("SHOW unix_socket_directories"),
            PgServer::instance().folder().string() + "|\n");
  EXPECT_EQ(conn.rows("SELECT rolsuper FROM pg_roles WHERE rolname = current_user"), "t|\n");
  EXPECT_EQ(conn.rows("SHOW server_encoding"), "UTF8|\n");
}

TEST(PgServer, RestartKeepsDataAndEndsConnectionsMadeBefore) {
  ASSERT_PG();
  PgServer& server = PgServer::instance();
  std::string db = server.createDatabase();
  Connection before(db);
  ASSERT_TRUE(before.ok()) << before.message();
  ASSERT_TRUE(before.run("CREATE TABLE t (n integer); INSERT INTO t VALUES (42)"));

  server.restart();
  ASSERT_PG();
  ASSERT_TRUE(server.running());

  EXPECT_FALSE(before.run("SELECT n FROM t")) << "a connection from before the restart still works";
  EXPECT_FALSE(before.ok());
  Connection after(db);
  ASSERT_TRUE(after.ok()) << after.message();
  EXPECT_EQ(after.rows("SELECT n FROM t"), "42|\n");
  EXPECT_TRUE(after.run("INSERT INTO t VALUES (43)"));
}

TEST(PgServer, StoppedServerRefusesConnectionsUntilStarted) {
  ASSERT_PG();
  PgServer& server = PgServer::instance();
  std::string db = server.createDatabase();

  server.stop();
  ASSERT_PG();
  EXPECT_FALSE(server.running());
  Connection refused(db);
  EXPECT_FALSE(refused.ok());
  // libpq names the socket it tried, which lies in the server's folder.
  EXPECT_NE(refused.message().find(server.folder().string()), std::string::npos) << refused.message();

  server.start();
  ASSERT_PG();
  Connection accepted(db);
  EXPECT_TRUE(accepted.ok()) << accepted.message();
}

// This program run again as a helper process, with `action` and extra
// environment (TMPDIR, KAMO_PG_BINDIR): "report" prints whether its server is
// available and the error; "crash" starts its server and dies by SIGKILL;
// "crash-all" kills its watchdog first, as a kill of everything the test
// started would.
// Returns the helper's wait status; its output goes to `output`.
int runHelper(const std::string& action, const std::vector<std::string>& extraEnv,
              std::string* output = nullptr) {
  std::vector<std::string> env{"KAMO_PG_TEST_HELPER=" + action};
  for (const auto& var : extraEnv) env.push_back(var);
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& var : env) envp.push_back(var.data());
  envp.push_back(nullptr);
  std::string self = fs::read_symlink("/proc/self/exe").string();
  char* argv[] = {self.data(), nullptr};

  int fds[2];
  if (::pipe(fds) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[1], 1);
    ::close(fds[0]);
    ::close(fds[1]);
    ::execve(argv[0], argv, envp.data());
    ::_exit(127);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (output != nullptr) *output = text;
  return status;
}

int helperMain(const std::string& action) {
  PgServer& server = PgServer::instance();
  std::printf("%d %s\n", server.available(), server.error().c_str());
  std::fflush(stdout);
  if (action == "crash-all") {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      const std::string cmdline = server_tools::readFile(entry.path() / "cmdline");
      if (cmdline.find("kamo-pg-watchdog") != std::string::npos &&
          cmdline.find(server.folder().string()) != std::string::npos) {
        ::kill(std::stoi(entry.path().filename().string()), SIGKILL);
      }
    }
  }
  if (action != "report" && server.available()) ::raise(SIGKILL);
  return 0;
}

TEST(PgServer, MissingProgramsFailWithWhatToDo) {
  std::string output;
  int status = runHelper("report", {"KAMO_PG_BINDIR=/nonexistent/pg/bin"}, &output);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(output,
            "0 PostgreSQL 15 server programs not found in /nonexistent/pg/bin (missing: initdb, "
            "pg_ctl, postgres): run scripts/setup, or set KAMO_PG_BINDIR to their folder\n");
}

// Postmasters of clusters under `folder`: the processes running the server
// program with a data folder there.
int serversUnder(const fs::path& folder) {
  int count = 0;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    // A process may end while its command line is read: it is then no server.
    const std::string cmdline = server_tools::readFile(entry.path() / "cmdline");
    std::string program = cmdline.substr(0, cmdline.find('\0'));
    if (fs::path(program).filename() == "postgres" && cmdline.find(folder.string()) != std::string::npos) {
      ++count;
    }
  }
  return count;
}

// Waits until `done`, for a long while at most: a bound against a hang, not
// a measure of speed.
template <typename Done>
bool eventually(Done done) {
  for (int i = 0; i < 600; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return done();
}

// A folder for helpers' clusters that the server's user (when the tests run
// as root) can reach.
struct ReachableTempDir : TempDir {
  ReachableTempDir() { ::chmod(path().c_str(), 0755); }
  std::string tmpdir() const { return "TMPDIR=" + path().string(); }
};

TEST(PgServer, ExitingLeavesNoServerNorFolder) {
  ReachableTempDir tmp;
  std::string output;
  int status = runHelper("report", {tmp.tmpdir()}, &output);
  ASSERT_EQ(output, "1 \n");
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_TRUE(fs::is_empty(tmp.path())) << "the cluster's folder outlived its process";
  EXPECT_EQ(serversUnder(tmp.path()), 0);
}

TEST(PgServer, KilledProcessLeavesNoServerNorFolder) {
  ReachableTempDir tmp;
  std::string output;
  int status = runHelper("crash", {tmp.tmpdir()}, &output);
  ASSERT_EQ(output, "1 \n");
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

  auto gone = [&] { return fs::is_empty(tmp.path()) && serversUnder(tmp.path()) == 0; };
  EXPECT_TRUE(eventually(gone)) << "left in " << tmp.path() << ": a folder, or a server still running";
}

TEST(PgServer, FirstUseStopsServersOfDeadProcesses) {
  ReachableTempDir tmp;
  std::string output;
  int status = runHelper("crash-all", {tmp.tmpdir()}, &output);
  ASSERT_EQ(output, "1 \n");
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ASSERT_EQ(std::distance(fs::directory_iterator(tmp.path()), fs::directory_iterator()), 1)
      << "the killed process's cluster should still be there";
  ASSERT_GT(serversUnder(tmp.path()), 0) << "its server should still be running";

  runHelper("report", {tmp.tmpdir()}, &output);
  EXPECT_EQ(output, "1 \n");
  EXPECT_TRUE(fs::is_empty(tmp.path()));
  EXPECT_EQ(serversUnder(tmp.path()), 0) << "the dead process's server still runs";
}

TEST(PgServer, FirstUseRemovesFoldersOfDeadProcesses) {
  ReachableTempDir tmp;
  pid_t dead = ::fork();
  if (dead == 0) ::_exit(0);
  ::waitpid(dead, nullptr, 0);
  fs::path leftover = tmp.path() / ("kamo-pg-" + std::to_string(dead) + "-abcdef");
  fs::path alive = tmp.path() / ("kamo-pg-" + std::to_string(::getpid()) + "-abcdef");
  fs::create_directories(leftover / "data");
  fs::create_directories(alive / "data");

  std::string output;
  runHelper("report", {tmp.tmpdir()}, &output);
  EXPECT_EQ(output, "1 \n");
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(alive)) << "the folder of a live process was removed";
}

}  // namespace
}  // namespace kamo::testing

int main(int argc, char** argv) {
  if (const char* action = std::getenv("KAMO_PG_TEST_HELPER")) {
    return kamo::testing::helperMain(action);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
