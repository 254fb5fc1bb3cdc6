#include "framework/whole_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "store/failure_text.h"

namespace fw {

namespace fs = std::filesystem;

WholeFile::~WholeFile() { discard(); }

void WholeFile::discard() {
  if (temp_.empty()) return;
  stream_.close();
  std::error_code ec;
  fs::remove(temp_, ec);
  temp_.clear();
}

bool WholeFile::start(const std::string& path, std::string& problem) {
  const fs::path p(path);
  std::error_code ec;
  if (fs::is_directory(p, ec)) {
    problem = path + " es una carpeta";
    return false;
  }
  path_ = path;
  // A name that is a symbolic link is written through, as open() would: the
  // file it points to is written and the link stays, also when that file is
  // not there yet. A link into a folder that is missing or closed fails
  // there, and a loop of links fails as the system says it.
  fs::path place = p;
  for (int hops = 0; fs::is_symlink(place, ec); ++hops) {
    if (hops == 40) {  // the system's own limit (MAXSYMLINKS)
      problem = "no se puede escribir " + path + ": " + store::systemFailure(ELOOP);
      return false;
    }
    const fs::path to = fs::read_symlink(place, ec);
    if (ec) break;
    place = to.is_absolute() ? to : place.parent_path() / to;
  }
  target_ = place.string();
  temp_ = (place.parent_path() / ("." + place.filename().string() + "." + std::to_string(::getpid()) + ".parcial"))
              .string();
  errno = 0;
  stream_.open(temp_, std::ios::binary | std::ios::trunc);
  if (!stream_) {
    // Why, as the system said it: a missing folder, no permission, a full disk.
    const int why = errno;
    problem = "no se puede escribir " + path + (why ? ": " + store::systemFailure(why) : std::string());
    temp_.clear();
    return false;
  }
  return true;
}

bool WholeFile::finish(std::string& problem) {
  // The system's reason for the first step that fails: the last writes
  // (a full disk), the sync, the rename.
  errno = 0;
  stream_.close();
  bool done = !stream_.fail();
  int why = done ? 0 : errno;
  if (done) {
    const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    done = fd >= 0 && ::fsync(fd) == 0;
    if (!done) why = errno;
    if (fd >= 0) ::close(fd);
  }
  std::error_code ec;
  if (done) fs::rename(temp_, target_, ec);
  if (ec) why = ec.value();
  if (!done || ec) return giveUp(why, problem);
  temp_.clear();
  return true;
}

bool WholeFile::giveUp(int why, std::string& problem) {
  problem = "no se pudo escribir " + path_ + (why ? ": " + store::systemFailure(why) : std::string());
  discard();
  return false;
}

}  // namespace fw
