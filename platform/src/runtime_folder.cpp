#include "platform/runtime_folder.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace platform {
namespace {

// The folder made for this run, removed at the program's end (after main's
// objects, Qt's among them, are gone).
struct OwnFolder {
  std::string path;
  ~OwnFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

void ensureRuntimeFolder() {
  const char* set = std::getenv("XDG_RUNTIME_DIR");
  if (set && *set) return;
  static OwnFolder own;
  if (!own.path.empty()) return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kamo-runtime-XXXXXX";
  if (!::mkdtemp(pattern.data())) return;  // Qt then says why, as it would have
  own.path = pattern;
  ::setenv("XDG_RUNTIME_DIR", own.path.c_str(), 1);
}

}  // namespace platform
