// The planned faults, and the hooks that make them hit: installed when a
// program links this library, before main() runs, so that every data file
// and every SQLite connection passes through them.
#include "fault_plan.h"

#include <climits>
#include <cstdlib>

#include <atomic>
#include <mutex>
#include <vector>

namespace store::faults {
namespace {
struct Planned {
  Op op;
  int code;
  std::string diskName;
  int skip;
};
std::mutex gMutex;
std::vector<Planned> gPlans;
std::atomic<bool> gAny{false};
std::vector<std::string> gNetworkFolders;
std::atomic<bool> gAnyNetworkFolder{false};

// The folder's absolute name without links, so that "dir", "dir/" and
// "/abs/dir" are one folder; the name as given when it does not exist.
std::string resolved(const std::string& folder) {
  char buf[PATH_MAX];
  return ::realpath(folder.c_str(), buf) ? std::string(buf) : folder;
}

// Before main(): any test that plans a fault links this file.
const bool gInstalled = [] {
  installFaultVfs();
  installFaultSeam();
  return true;
}();
}  // namespace

void plan(Op op, int code, std::string diskName, int skip) {
  std::lock_guard lock(gMutex);
  gPlans.push_back({op, code, std::move(diskName), skip});
  gAny = true;
}

void pretendNetworkFolder(const std::string& folder) {
  std::lock_guard lock(gMutex);
  gNetworkFolders.push_back(resolved(folder));
  gAnyNetworkFolder = true;
}

int pending() {
  std::lock_guard lock(gMutex);
  return static_cast<int>(gPlans.size());
}

void clearAll() {
  std::lock_guard lock(gMutex);
  gPlans.clear();
  gAny = false;
  gNetworkFolders.clear();
  gAnyNetworkFolder = false;
}

int take(Op op, const std::string& diskName) {
  if (!gAny.load(std::memory_order_relaxed)) return 0;
  std::lock_guard lock(gMutex);
  for (auto it = gPlans.begin(); it != gPlans.end(); ++it) {
    if (it->op != op || (!it->diskName.empty() && it->diskName != diskName)) continue;
    if (it->skip > 0) {
      --it->skip;
      return 0;
    }
    const int code = it->code;
    gPlans.erase(it);
    gAny = !gPlans.empty();
    return code;
  }
  return 0;
}

bool planned(Op op, const std::string& diskName) {
  if (!gAny.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(gMutex);
  for (const Planned& p : gPlans)
    if (p.op == op && (p.diskName.empty() || p.diskName == diskName)) return true;
  return false;
}

bool pretendsNetworkFolder(const std::string& folder) {
  if (!gAnyNetworkFolder.load(std::memory_order_relaxed)) return false;
  const std::string name = resolved(folder);
  std::lock_guard lock(gMutex);
  for (const std::string& f : gNetworkFolders)
    if (f == name) return true;
  return false;
}

}  // namespace store::faults
