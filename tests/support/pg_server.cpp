#include "pg_server.h"

#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace kamo::testing {

namespace {

namespace fs = std::filesystem;

constexpr const char* kFolderPrefix = "kamo-pg-";
constexpr const char* kDefaultBin = "/usr/lib/postgresql/15/bin";
constexpr const char* kRole = "postgres";

// The watchdog: a shell waiting on a pipe that only the test process holds
// open. When that process ends in any way, the read returns; if the server
// is still up (the process did not get to stop it), it is shut down at once
// and the folder removed. The pid from postmaster.pid is signalled only when
// that process really is this cluster's postmaster.
constexpr const char* kWatchdogScript = R"sh(
read _ignored
d=$1
[ -d "$d" ] || exit 0
f="$d/data/postmaster.pid"
if [ -f "$f" ]; then
  p=$(head -n 1 "$f")
  if [ -n "$p" ] && tr '\0' '\n' < "/proc/$p/cmdline" 2>/dev/null | grep -qF "$d/data"; then
    kill -QUIT "$p"
    i=0
    while [ $i -lt 300 ] && tr '\0' '\n' < "/proc/$p/cmdline" 2>/dev/null | grep -qF "$d/data"; do
      sleep 0.1
      i=$((i+1))
    done
  fi
fi
rm -rf -- "$d"
)sh";

std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string tail(const std::string& text, std::size_t max = 2000) {
  return text.size() <= max ? text : "..." + text.substr(text.size() - max);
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

bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// The postmaster of the cluster in `folder`, when it is running; 0 otherwise.
pid_t postmasterOf(const fs::path& folder) {
  std::ifstream in(folder / "data" / "postmaster.pid");
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  std::string cmdline = readFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
  if (cmdline.find((folder / "data").string()) == std::string::npos) return 0;
  return static_cast<pid_t>(pid);
}

// Waits (a bounded while) until the process has ended. A zombie has ended:
// its command line is empty.
void waitForExit(pid_t pid) {
  fs::path cmdline = fs::path("/proc") / std::to_string(pid) / "cmdline";
  for (int i = 0; i < 300 && !readFile(cmdline).empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Shuts a cluster down at once by signalling its postmaster.
void killCluster(const fs::path& folder) {
  pid_t pid = postmasterOf(folder);
  if (pid == 0) return;
  ::kill(pid, SIGQUIT);
  waitForExit(pid);
}

// Removes the clusters of test processes that died without cleaning up and
// whose watchdog could not run either (it was killed with them).
void sweepLeftovers() {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(kFolderPrefix, 0) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + std::strlen(kFolderPrefix), &end, 10);
    if (pid <= 0 || *end != '-' || pid == ::getpid() || processAlive(static_cast<pid_t>(pid))) {
      continue;
    }
    killCluster(entry.path());
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

// The environment for PostgreSQL's programs: ours without the variables that
// would change what they do (PG*, locale), in the C locale.
std::vector<std::string> programEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string var = *e;
    if (var.rfind("PG", 0) == 0 || var.rfind("LC_", 0) == 0 || var.rfind("LANG", 0) == 0) continue;
    env.push_back(var);
  }
  env.push_back("LC_ALL=C");
  return env;
}

std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (auto& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

void writeError(const char* message) {
  ssize_t ignored = ::write(2, message, std::strlen(message));
  (void)ignored;
}

}  // namespace

PgServer& PgServer::instance() {
  static PgServer server;
  return server;
}

PgServer::PgServer() : owner_(::getpid()) { setUp(); }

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
  if (::geteuid() == 0) {
    const passwd* user = ::getpwnam("postgres");
    if (user == nullptr) user = ::getpwnam("nobody");
    if (user == nullptr) {
      error_ = "running as root, and neither a \"postgres\" nor a \"nobody\" user exists to run "
               "the PostgreSQL server as";
      return;
    }
    switchUser_ = true;
    uid_ = user->pw_uid;
    gid_ = user->pw_gid;
  }

  sweepLeftovers();

  std::string pattern = (fs::temp_directory_path() /
                         (kFolderPrefix + std::to_string(::getpid()) + "-XXXXXX"))
                            .string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error_ = "cannot create a folder for the test server (" + pattern + "): " + std::strerror(errno);
    return;
  }
  folder_ = fs::weakly_canonical(pattern);
  if (switchUser_ && ::chown(folder_.c_str(), uid_, gid_) != 0) {
    error_ = "cannot give " + folder_.string() + " to the server's user: " + std::strerror(errno);
    return;
  }
  startWatchdog();

  if (!runProgram("initdb",
                  {"-D", (folder_ / "data").string(), "-U", kRole, "--auth=trust", "-E", "UTF8",
                   "--locale=C", "--no-sync", "--no-instructions"},
                  "initdb")) {
    return;
  }
  std::ofstream conf(folder_ / "data" / "postgresql.conf", std::ios::app);
  conf << "\n# Test server: a Unix socket in its own folder only, no durability.\n"
       << "listen_addresses = ''\n"
       << "unix_socket_directories = " << confString(folder_.string()) << "\n"
       << "port = " << port_ << "\n"
       << "fsync = off\n"
       << "synchronous_commit = off\n"
       << "full_page_writes = off\n";
  conf.close();
  if (!conf) {
    error_ = "cannot write " + (folder_ / "data" / "postgresql.conf").string();
    return;
  }
  start();
}

void PgServer::startWatchdog() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;  // the sweep still covers a crash
  std::string script = kWatchdogScript;
  std::string folder = folder_.string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[0], 0);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    ::setsid();  // outlives a kill of the test's process group
    ::execl("/bin/sh", "sh", "-c", script.c_str(), "kamo-pg-watchdog", folder.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(fds[0]);
  if (pid < 0) {
    ::close(fds[1]);
    return;
  }
  watchdogPipe_ = fds[1];
}

bool PgServer::runProgram(const std::string& program, const std::vector<std::string>& args,
                          const std::string& what) {
  // Everything the child needs is prepared here: after fork it only makes
  // system calls.
  std::vector<std::string> argv{(bin_ / program).string()};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = programEnvironment();
  std::vector<char*> argvp = pointers(argv);
  std::vector<char*> envp = pointers(env);
  fs::path outputPath = folder_ / (program + ".out");
  int output = ::open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (output < 0) {
    error_ = "cannot create " + outputPath.string() + ": " + std::strerror(errno);
    return false;
  }
  const gid_t gid = gid_;
  const uid_t uid = uid_;
  const bool switchUser = switchUser_;
  const char* folder = folder_.c_str();

  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(output, 1);
    ::dup2(output, 2);
    // No descriptor of the test process may leak into the server: one that
    // is the write end of ctest's output pipe would keep ctest waiting.
    ::close_range(3, ~0U, 0);
    if (switchUser && (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      writeError("cannot switch to the server's user\n");
      ::_exit(126);
    }
    if (::chdir(folder) != 0) {
      writeError("the server's user cannot enter the test server's folder: every folder above it "
                 "must let that user through (or set TMPDIR to one that does)\n");
      ::_exit(126);
    }
    ::execve(argvp[0], argvp.data(), envp.data());
    writeError("cannot run the program\n");
    ::_exit(127);
  }
  ::close(output);
  if (pid < 0) {
    error_ = what + ": fork failed: " + std::strerror(errno);
    return false;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  std::ostringstream message;
  message << what << " failed (" << argv[0];
  if (WIFEXITED(status)) {
    message << " exited with " << WEXITSTATUS(status);
  } else {
    message << " killed by signal " << WTERMSIG(status);
  }
  if (switchUser_) message << ", run as uid " << uid_;
  message << ", in " << folder_.string() << "): " << tail(readFile(outputPath));
  std::string log = readFile(logFile());
  if (!log.empty()) message << "\nserver log: " << tail(log);
  error_ = message.str();
  return false;
}

void PgServer::shutDown() {
  // A child forked by a test (without exec) shares this object: only the
  // process that started the server stops it.
  if (::getpid() != owner_ || folder_.empty()) return;
  if (running_) {
    // pg_ctl returns once the pid file is gone; the postmaster ends just after.
    pid_t postmaster = postmasterOf(folder_);
    if (!runProgram("pg_ctl", {"stop", "-D", (folder_ / "data").string(), "-m", "immediate",
                               "-w", "-t", "60", "-s"},
                    "stopping the test server")) {
      killCluster(folder_);
    }
    if (postmaster != 0) waitForExit(postmaster);
    running_ = false;
  }
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
  if (watchdogPipe_ >= 0) ::close(watchdogPipe_);
  watchdogPipe_ = -1;
}

void PgServer::start() {
  if (folder_.empty() || running_) return;
  if (!runProgram("pg_ctl", {"start", "-D", (folder_ / "data").string(), "-l",
                             logFile().string(), "-w", "-t", "60", "-s"},
                  "starting the test server")) {
    ADD_FAILURE() << "PostgreSQL test server: " << error_;
    return;
  }
  running_ = true;
}

void PgServer::stop() {
  if (!running_) return;
  pid_t postmaster = postmasterOf(folder_);
  if (!runProgram("pg_ctl", {"stop", "-D", (folder_ / "data").string(), "-m", "fast", "-w",
                             "-t", "60", "-s"},
                  "stopping the test server")) {
    ADD_FAILURE() << "PostgreSQL test server: " << error_;
    return;
  }
  if (postmaster != 0) waitForExit(postmaster);  // so a start() right after finds it gone
  running_ = false;
}

void PgServer::restart() {
  stop();
  start();
}

std::string PgServer::conninfo(const std::string& dbname) const {
  return "host=" + conninfoValue(folder_.string()) + " port=" + std::to_string(port_) +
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
