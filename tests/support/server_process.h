// What the test run's throwaway servers (pg_server.h, cups_server.h) have in
// common: a private folder and the user it belongs to, the programs run in it
// as that user, and the clean-up that leaves nothing behind.
//
// A ServerFolder is one server's folder, <temporary folder>/<prefix><pid>-XXXXXX
// (the pid is the test process's). As root, chooseUser() picks the system
// user the server runs as (servers refuse root, or would hand their work to
// another user who then could not write in the folder); as any other user the
// server runs as that user and nothing is switched. create() makes the folder,
// gives it to that user and starts the watchdog. run() and start() run a
// program as that user, in the folder, with its output in a file and no
// descriptor of the test process but the three standard ones (one that is the
// write end of ctest's output pipe would keep ctest waiting).
//
// Clean-up: the owner (the process that created the folder, not a child
// forked by a test) removes the folder when it stops the server or exits. A
// watchdog process, a shell waiting on a pipe that only the test process
// holds open, does the same when that process dies without exiting (a crash,
// a kill): it stops the server whose pid the folder records, as
// LeftoverServer says, and removes the folder. When the watchdog was killed
// too, create() sweeps the folders of the kind whose process is gone, in the
// same way, before making its own.
//
// This is a library of its own, kamo_server_test_support, which
// kamo_pg_test_support and kamo_cups_test_support both link: a test binary
// links only the server it uses (and PostgreSQL's client library only when it
// is that one).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kamo::testing {

// How the server of a folder whose test process is gone is stopped (by the
// watchdog, the sweep, or stopServer()).
struct LeftoverServer {
  // The file, in the folder, whose first line is the server's pid.
  std::string pidFile;
  // A path in the folder that stands on the server's command line: a process
  // with that pid is this folder's server only when its command line has it.
  std::string mark;
  // The signal that ends the server at once, and how long it gets to end.
  int signal = 0;
  std::chrono::seconds patience{10};
  // Whether a server still running after that is killed (SIGKILL).
  bool killAfter = false;
};

// One kind of test server: its folders, its watchdog, and how it is named in
// messages.
struct ServerKind {
  std::string folderPrefix;  // "kamo-pg-": its folders are <tmp>/kamo-pg-<pid>-XXXXXX
  std::string watchdogName;  // the watchdog's name on its command line
  std::string title;         // "test server": "cannot create a folder for the test server"
  std::string process;       // "server": "cannot switch to the server's user"
  std::string program;       // "the program": "cannot run the program"
  LeftoverServer leftover;
};

class ServerFolder {
 public:
  explicit ServerFolder(ServerKind kind);
  // Removes the folder (in the owner only), as remove() does.
  ~ServerFolder();

  // As root, the server runs as the first of `users` that exists; false, with
  // `error` naming `server` ("the CUPS scheduler"), when none does. As any
  // other user it runs as that user.
  bool chooseUser(std::initializer_list<const char*> users, const std::string& server,
                  std::string& error);

  // Sweeps the leftovers of dead processes, creates the folder, gives it to
  // the server's user and starts the watchdog; false with `error` set when
  // the folder cannot be made.
  bool create(std::string& error);
  // Empty until create() made it.
  const std::filesystem::path& path() const { return path_; }

  // Gives `path` and everything in it to the server's user (nothing to do
  // when no user is switched).
  bool giveToUser(const std::filesystem::path& path, std::string& error) const;

  // Starts `argv` (argv[0] a full path) as the server's user, in the folder,
  // with `env`, standard input from /dev/null and standard output and error
  // written to `output` (made anew, the server's user's). Returns its pid (a
  // child of this process), or 0 with `error` set: "<failure>: fork failed:
  // ..." when it could not be forked.
  pid_t start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
              const std::filesystem::path& output, const std::string& failure, std::string& error);
  // Runs `argv` as start() does and waits for it; true when it exited with
  // 0. Otherwise `error` says "<failure> failed (<argv[0]> exited with N, run
  // as uid N, in <folder>): <the end of its output>".
  bool run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
           const std::filesystem::path& output, const std::string& failure, std::string& error);
  // "(<head>, run as uid N, in <folder>): ": where a program ran, for a
  // failure message (the uid only when a user is switched).
  std::string where(const std::string& head) const;

  // The pid the folder records for its server, when that process is running
  // and is this folder's server; 0 otherwise.
  pid_t serverPid() const;
  // Waits, at most the server's patience, until `pid` is no longer this
  // folder's server (a zombie no longer is).
  void waitForServerEnd(pid_t pid) const;
  // Stops the folder's server as the watchdog would.
  void stopServer() const;

  // Whether this is the process that created the folder. A child forked by a
  // test (without exec) shares the server's objects, and must neither stop
  // the server nor remove the folder when it exits.
  bool inOwner() const;
  // In the owner only: removes the folder and lets the watchdog go.
  void remove();

  ServerFolder(const ServerFolder&) = delete;
  ServerFolder& operator=(const ServerFolder&) = delete;

 private:
  void startWatchdog();

  ServerKind kind_;
  std::filesystem::path path_;
  bool switchUser_ = false;
  uid_t uid_ = 0;
  gid_t gid_ = 0;
  pid_t owner_ = 0;  // the process that created the folder
  int watchdogPipe_ = -1;
  bool removed_ = false;
};

// Small tools of both servers (in a namespace of their own, so that a test's
// own helpers of the same names do not meet them).
namespace server_tools {

// The file's bytes; what could be read when it ends or fails on the way
// (a /proc file of a process that just ended), never an exception.
std::string readFile(const std::filesystem::path& path);
// The end of a long text (a program's output, a log): at most `max` characters.
std::string tail(const std::string& text, std::size_t max = 2000);
// "exited with N", "killed by signal N".
std::string describeStatus(int status);
// The environment for a server's programs: this process's, without the
// variables that start with one of `dropped` or that set the locale, in the
// C locale, followed by `extra`.
std::vector<std::string> programEnvironment(std::span<const std::string_view> dropped,
                                            const std::vector<std::string>& extra = {});
// The argv or envp array of `strings` (valid while they are).
std::vector<char*> pointers(std::vector<std::string>& strings);
// Writes `message` to standard error with a bare system call (safe in a
// forked child).
void writeError(const char* message);

}  // namespace server_tools
}  // namespace kamo::testing

// The ASSERT_/EXPECT_ check that a test server is up: `check` (ASSERT_TRUE or
// EXPECT_TRUE) that ::kamo::testing::Server::instance() is available, the
// failure saying `label` and the server's error().
#define KAMO_TEST_SERVER_UP(check, Server, label)                     \
  check(::kamo::testing::Server::instance().available())              \
      << label ": " << ::kamo::testing::Server::instance().error()
