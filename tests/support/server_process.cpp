#include "server_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <thread>

extern char** environ;

namespace kamo::testing {

using namespace server_tools;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The watchdog: a shell waiting on a pipe that only the test process holds
// open. When that process ends in any way, the read returns; if the folder
// is still there (the process did not get to stop its server), the server is
// stopped and the folder removed. The pid in the folder's pid file is
// signalled only when that process really is this folder's server: its
// command line has the folder's mark.
// Arguments: the folder, the mark and the pid file (both in the folder), the
// signal's number, how many tenths of a second the server gets to end, and
// "kill" when a server still running then is killed.
constexpr const char* kWatchdogScript = R"sh(
read _ignored
d=$1
mark=$1/$2
[ -d "$d" ] || exit 0
ours() { tr '\0' '\n' < "/proc/$1/cmdline" 2>/dev/null | grep -qF -- "$mark"; }
p=$(head -n 1 "$d/$3" 2>/dev/null)
if [ -n "$p" ] && ours "$p"; then
  kill -"$4" "$p"
  i=0
  while [ $i -lt "$5" ] && ours "$p"; do
    sleep 0.1
    i=$((i+1))
  done
  if [ "$6" = kill ] && ours "$p"; then
    kill -KILL "$p"
  fi
fi
rm -rf -- "$d"
)sh";

bool processAlive(pid_t pid) { return ::kill(pid, 0) == 0 || errno == EPERM; }

// Whether `pid` is the server of `folder`: its command line has the mark. A
// zombie has an empty command line, so it counts as ended.
bool isServerOf(pid_t pid, const fs::path& folder, const LeftoverServer& server) {
  std::string cmdline = readFile(fs::path("/proc") / std::to_string(pid) / "cmdline");
  return cmdline.find((folder / server.mark).string()) != std::string::npos;
}

// The server the folder records, when it is running; 0 otherwise.
pid_t recordedServer(const fs::path& folder, const LeftoverServer& server) {
  std::ifstream in(folder / server.pidFile);
  long pid = 0;
  if (!(in >> pid) || pid <= 0) return 0;
  return isServerOf(static_cast<pid_t>(pid), folder, server) ? static_cast<pid_t>(pid) : 0;
}

void awaitEnd(pid_t pid, const fs::path& folder, const LeftoverServer& server) {
  for (auto end = Clock::now() + server.patience; Clock::now() < end && isServerOf(pid, folder, server);) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Stops the server of `folder` as the watchdog does.
void stopLeftover(const fs::path& folder, const LeftoverServer& server) {
  pid_t pid = recordedServer(folder, server);
  if (pid == 0) return;
  ::kill(pid, server.signal);
  awaitEnd(pid, folder, server);
  if (server.killAfter && isServerOf(pid, folder, server)) ::kill(pid, SIGKILL);
}

// Removes the folders (and stops the servers) of test processes that died
// without cleaning up and whose watchdog could not run either (it was killed
// with them).
void sweepLeftovers(const ServerKind& kind) {
  const std::string& prefix = kind.folderPrefix;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path(), ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    char* end = nullptr;
    long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
    if (pid <= 0 || *end != '-' || pid == ::getpid() || processAlive(static_cast<pid_t>(pid))) {
      continue;
    }
    stopLeftover(entry.path(), kind.leftover);
    std::error_code ignored;
    fs::remove_all(entry.path(), ignored);
  }
}

}  // namespace

namespace server_tools {

std::string readFile(const fs::path& path) {
  // Plain reads: a /proc file of a process that ends while it is read fails
  // with ESRCH, which a stream would throw out of the caller; here it is
  // simply the end of what there was.
  std::string out;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) != 0;) {
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
}

std::string tail(const std::string& text, std::size_t max) {
  return text.size() <= max ? text : "..." + text.substr(text.size() - max);
}

std::string describeStatus(int status) {
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

std::vector<std::string> programEnvironment(std::span<const std::string_view> dropped,
                                            const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view var = *e;
    bool drop = var.starts_with("LC_") || var.starts_with("LANG");
    for (std::string_view prefix : dropped) drop = drop || var.starts_with(prefix);
    if (!drop) env.emplace_back(var);
  }
  env.push_back("LC_ALL=C");
  env.insert(env.end(), extra.begin(), extra.end());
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

}  // namespace server_tools

ServerFolder::ServerFolder(ServerKind kind) : kind_(std::move(kind)), owner_(::getpid()) {}

ServerFolder::~ServerFolder() { remove(); }

bool ServerFolder::chooseUser(std::initializer_list<const char*> users, const std::string& server,
                              std::string& error) {
  if (::geteuid() != 0) return true;
  for (const char* name : users) {
    if (const passwd* user = ::getpwnam(name)) {
      switchUser_ = true;
      uid_ = user->pw_uid;
      gid_ = user->pw_gid;
      return true;
    }
  }
  // "no "nobody" user", "neither a "postgres" nor a "nobody" user"
  std::string none;
  for (const char* name : users) {
    if (users.size() == 1) {
      none = "no";
    } else {
      none += none.empty() ? "neither a" : " nor a";
    }
    none += std::string(" \"") + name + "\"";
  }
  error = "running as root, and " + none + " user exists to run " + server + " as";
  return false;
}

bool ServerFolder::create(std::string& error) {
  sweepLeftovers(kind_);
  std::string pattern =
      (fs::temp_directory_path() / (kind_.folderPrefix + std::to_string(::getpid()) + "-XXXXXX"))
          .string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    error = "cannot create a folder for the " + kind_.title + " (" + pattern +
            "): " + std::strerror(errno);
    return false;
  }
  path_ = fs::weakly_canonical(pattern);
  if (!giveToUser(path_, error)) return false;
  startWatchdog();
  return true;
}

bool ServerFolder::giveToUser(const fs::path& path, std::string& error) const {
  if (!switchUser_) return true;
  std::vector<fs::path> paths{path};
  std::error_code ec;
  for (const auto& entry : fs::recursive_directory_iterator(path, ec)) paths.push_back(entry.path());
  for (const auto& p : paths) {
    if (::lchown(p.c_str(), uid_, gid_) != 0) {
      error = "cannot give " + p.string() + " to the " + kind_.process + "'s user: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

void ServerFolder::startWatchdog() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return;  // the sweep still covers a crash
  // Prepared before fork: the child only makes system calls.
  const LeftoverServer& server = kind_.leftover;
  std::string folder = path_.string();
  std::string signal = std::to_string(server.signal);
  std::string tenths = std::to_string(server.patience.count() * 10);
  const char* killAfter = server.killAfter ? "kill" : "";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(fds[0], 0);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::close_range(3, ~0U, 0);
    ::setsid();  // outlives a kill of the test's process group
    ::execl("/bin/sh", "sh", "-c", kWatchdogScript, kind_.watchdogName.c_str(), folder.c_str(),
            server.mark.c_str(), server.pidFile.c_str(), signal.c_str(), tenths.c_str(), killAfter,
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

pid_t ServerFolder::start(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                          const fs::path& output, const std::string& failure, std::string& error) {
  // Everything the child needs is prepared here: after fork it only makes
  // system calls.
  std::vector<std::string> args = argv;
  std::vector<std::string> environment = env;
  std::vector<char*> argvp = pointers(args);
  std::vector<char*> envp = pointers(environment);
  const std::string cannotSwitch = "cannot switch to the " + kind_.process + "'s user\n";
  const std::string cannotEnter = "the " + kind_.process + "'s user cannot enter the " + kind_.title +
                                  "'s folder: every folder above it must let that user through (or "
                                  "set TMPDIR to one that does)\n";
  const std::string cannotRun = "cannot run " + kind_.program + "\n";
  int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) {
    error = "cannot create " + output.string() + ": " + std::strerror(errno);
    return 0;
  }
  if (switchUser_ && ::fchown(out, uid_, gid_) != 0) {
    error = "cannot give " + output.string() + " to the " + kind_.process + "'s user: " +
            std::strerror(errno);
    ::close(out);
    return 0;
  }
  const gid_t gid = gid_;
  const uid_t uid = uid_;
  const bool switchUser = switchUser_;
  const char* folder = path_.c_str();

  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, 0);
    ::dup2(out, 1);
    ::dup2(out, 2);
    // No descriptor of the test process may leak into the server: one that
    // is the write end of ctest's output pipe would keep ctest waiting.
    ::close_range(3, ~0U, 0);
    if (switchUser && (::setgroups(1, &gid) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)) {
      writeError(cannotSwitch.c_str());
      ::_exit(126);
    }
    if (::chdir(folder) != 0) {
      writeError(cannotEnter.c_str());
      ::_exit(126);
    }
    ::execve(argvp[0], argvp.data(), envp.data());
    writeError(cannotRun.c_str());
    ::_exit(127);
  }
  const int forkError = errno;
  ::close(out);
  if (pid < 0) {
    error = failure + ": fork failed: " + std::strerror(forkError);
    return 0;
  }
  return pid;
}

bool ServerFolder::run(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                       const fs::path& output, const std::string& failure, std::string& error) {
  pid_t pid = start(argv, env, output, failure, error);
  if (pid == 0) return false;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
  error = failure + " failed " + where(argv.front() + " " + describeStatus(status)) + tail(readFile(output));
  return false;
}

std::string ServerFolder::where(const std::string& head) const {
  return "(" + head + (switchUser_ ? ", run as uid " + std::to_string(uid_) : std::string()) + ", in " +
         path_.string() + "): ";
}

pid_t ServerFolder::serverPid() const { return recordedServer(path_, kind_.leftover); }

void ServerFolder::waitForServerEnd(pid_t pid) const { awaitEnd(pid, path_, kind_.leftover); }

void ServerFolder::stopServer() const { stopLeftover(path_, kind_.leftover); }

bool ServerFolder::inOwner() const { return ::getpid() == owner_; }

void ServerFolder::remove() {
  if (!inOwner() || path_.empty() || removed_) return;
  std::error_code ignored;
  fs::remove_all(path_, ignored);
  if (watchdogPipe_ >= 0) ::close(watchdogPipe_);
  watchdogPipe_ = -1;
  removed_ = true;
}

}  // namespace kamo::testing
