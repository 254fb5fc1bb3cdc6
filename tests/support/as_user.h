// Permission faults show only to a user without root's rights: the test runs
// its check in a child process that drops to nobody when the tests run as
// root, or as the current user otherwise.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace kamo::testing {

// Runs `check` in a child process as an unprivileged user; returns what it
// reported ("ok" for an empty report).
inline std::string asUnprivilegedUser(const std::function<std::string()>& check) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string result;
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) result = "setuid";
    if (result.empty()) result = check();
    if (result.empty()) result = "ok";
    (void)!::write(fds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string result;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) result.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return result;
}

}  // namespace kamo::testing
