// K stations as K processes that start together: each sets itself up (opens
// its file, signs in), says it is ready, and waits; when every one is ready
// (or a few minutes have passed) the parent lets them all go at once, then
// waits for each to end, stopping those still running at the round's limit.
// Each station writes its own log, which the benchmark reads afterwards, and
// its times go into percentiles.
#pragma once

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "store/status.h"

namespace kamo::bench {

// What a station's body calls once it is set up: it returns when every
// station may start (false when the parent is gone).
using WaitForStart = std::function<bool()>;

// How the round went for the processes themselves: how many were ready, and
// the stations that ended badly ("estación:terminó mal", "estación:detenida
// por tiempo", "estación:no arrancó") by kind.
struct StationsRun {
  int ready = 0;
  std::map<std::string, int> failures;
};

// The value at fraction `p` of `v` (0.5: the median), nearest rank.
inline double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

// A station's log, one item a line, among them its failures:
//   fail <step> <code> <detail>
struct StationLog {
  std::ofstream out;
  void fail(const char* step, const store::Status& s) {
    std::string detail = s.detail();
    std::replace(detail.begin(), detail.end(), '\n', ' ');
    out << "fail " << step << " " << s.code() << " " << detail << "\n";
  }
};

// The log of station `i` in `logs`.
inline std::filesystem::path stationLog(const std::filesystem::path& logs, int i) {
  return logs / ("station-" + std::to_string(i));
}

// Runs `k` stations, `body(i, waitForStart)` in a process each, then
// `atStart` in the parent just before they start.
inline StationsRun runStations(int k, std::chrono::minutes limit,
                               const std::function<void(int i, const WaitForStart& waitForStart)>& body,
                               const std::function<void()>& atStart = {}) {
  StationsRun run;
  int ready[2], go[2];
  if (::pipe(ready) != 0 || ::pipe(go) != 0) std::abort();
  std::vector<pid_t> children;
  std::fflush(nullptr);
  for (int i = 0; i < k; ++i) {
    const pid_t pid = ::fork();
    if (pid < 0) break;
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      body(i, [&] {
        char byte = 'r';
        const bool told = ::write(ready[1], &byte, 1) == 1;
        ::close(ready[1]);
        while (::read(go[0], &byte, 1) < 0 && errno == EINTR) {
        }
        return told;
      });
      ::_exit(0);  // no exit handlers: they belong to the parent (its server among them)
    }
    children.push_back(pid);
  }
  ::close(ready[1]);
  ::close(go[0]);
  // Every station set up, or five minutes.
  for (int tries = 0; run.ready < static_cast<int>(children.size()) && tries < 3000; ++tries) {
    pollfd p{ready[0], POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buf[256];
    const ssize_t n = ::read(ready[0], buf, sizeof buf);
    if (n <= 0) break;  // every station ended
    run.ready += static_cast<int>(n);
  }
  ::close(ready[0]);
  if (atStart) atStart();
  ::close(go[1]);  // go

  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::vector<pid_t> running = children;
  while (!running.empty()) {
    for (auto it = running.begin(); it != running.end();) {
      int status = 0;
      if (::waitpid(*it, &status, WNOHANG) == *it) {
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) ++run.failures["estación:terminó mal"];
        it = running.erase(it);
      } else {
        ++it;
      }
    }
    if (running.empty()) break;
    if (std::chrono::steady_clock::now() > deadline) {
      for (pid_t pid : running) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ++run.failures["estación:detenida por tiempo"];
      }
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (run.ready < k) run.failures["estación:no arrancó"] += k - run.ready;
  return run;
}

}  // namespace kamo::bench
