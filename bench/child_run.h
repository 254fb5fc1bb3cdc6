// A benchmark's child process (kamo-datos, the sqlite3 shell), run and
// measured: its wall time, the bytes it wrote and its peak memory.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

namespace kamo::bench {

struct Measure {
  double seconds = 0;
  long peakKb = 0;
  long long written = 0;  // bytes, as /proc/PID/io's wchar counts them
  int status = -1;
};

// Runs `argv` in a child, its standard input from `input` when given and its
// output to /dev/null, and measures it. The child's written bytes are read
// while it is a zombie, before it is reaped.
inline Measure runChild(const std::vector<std::string>& argv, const std::string& input = {}) {
  const auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!input.empty() && !std::freopen(input.c_str(), "r", stdin)) ::_exit(127);
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  siginfo_t info{};
  ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  for (std::string key; io >> key;) {
    long long value = 0;
    io >> value;
    if (key == "wchar:") m.written = value;
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  m.peakKb = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

}  // namespace kamo::bench
