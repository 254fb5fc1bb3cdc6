// The SQLite engine's work on the folder beside the SQL: the header checked
// before SQLite opens a file, the kind of folder, and a new file published
// complete or not at all.
#include "sqlite_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "test_seam.h"

namespace store::engine {

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string dirName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
}

namespace {
std::uint32_t be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

}  // namespace

// Looks at the first 100 bytes before SQLite touches the file: a file that is
// not a KAMO container (too short, not a SQLite database, another program's
// database) is refused here and never written. Nothing else is judged from the
// header: while another station checkpoints its log, or after it was stopped
// in the middle of one, the header may already count pages that are still
// only in the log. Damage is left to SQLite's own errors and to verify().
// `wal` says whether the header marks the file as one in WAL mode.
Status checkHeader(const std::string& path, bool& wal) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {errno == ENOENT ? kFileNotFound : kAccessDenied, path};
  unsigned char h[100];
  const ssize_t n = ::read(fd, h, sizeof h);
  ::close(fd);
  if (n < 0) return {kAccessDenied, path};
  static constexpr char kMagic[] = "SQLite format 3";
  const bool sqliteMagic = n >= 16 && std::memcmp(h, kMagic, 16) == 0;
  if (n < 100 || !sqliteMagic) {
    return {kNotADataFile, baseName(path) + " no es un archivo de datos de KAMO"};
  }
  if (static_cast<std::int32_t>(be32(h + 68)) != kApplicationId)
    return {kNotADataFile, baseName(path) + " es una base de datos de otro programa"};
  // Fields every KAMO container has with the same value from its creation on:
  // format versions, no reserved bytes per page, the fixed payload fractions,
  // no auto-vacuum, a known text encoding and schema format, zeros where
  // SQLite reserves space. Another value is damage, and SQLite would take some
  // of them for a newer format it may only read.
  bool fixedFieldsSound = (h[18] == 1 || h[18] == 2) && (h[19] == 1 || h[19] == 2) && h[20] == 0 && h[21] == 64 &&
                          h[22] == 32 && h[23] == 32 && be32(h + 44) >= 1 && be32(h + 44) <= 4 && be32(h + 52) == 0 &&
                          be32(h + 56) >= 1 && be32(h + 56) <= 3 && be32(h + 64) == 0;
  for (int i = 72; i < 92; ++i) fixedFieldsSound = fixedFieldsSound && h[i] == 0;
  if (!fixedFieldsSound) return {kFileDamaged, baseName(path) + ": la cabecera del archivo está dañada"};
  wal = h[18] == 2;
  return {};
}

// Whether the folder lies on a network file system: NFS; SMB and CIFS (the
// kernel's client reports one of three numbers); FUSE, through which desktops
// mount SMB shares (the file manager's "Conectar con el servidor") and SSH
// folders. A local FUSE disk gets the rollback journal too: fewer stations at
// once, never a damaged file.
bool networkFolder(const std::string& dir) {
  if (const auto pretend = seam::hooks().networkFolder; pretend && pretend(dir)) return true;
  struct statfs fs {};
  if (::statfs(dir.c_str(), &fs) != 0) return false;
  switch (static_cast<std::uint32_t>(fs.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE
      return true;
    default: return false;
  }
}

// A file whose first bytes are not written yet: another station is creating
// it on a file system where it cannot be published in one step (see
// publishNew). Such a file is given a moment before it is judged.
bool headerBlank(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char h[100] = {};
  const ssize_t n = ::read(fd, h, sizeof h);
  ::close(fd);
  if (n < 0) return false;
  for (ssize_t i = 0; i < n; ++i)
    if (h[i] != 0) return false;
  return true;
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

bool writableDir(const std::string& dir) { return ::access(dir.c_str(), W_OK) == 0; }

// A file whose permissions let no one write it (chmod a-w).
bool nobodyMayWrite(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && (st.st_mode & 0222) == 0;
}

void syncDir(const std::string& dir) {
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}

// Copies the finished file `from` into the new, exclusively created file
// `fd`: everything after the header first, then the header, each synced, so
// that an opener never takes a half-written file for a KAMO container.
int copyInto(const std::string& from, int fd) {
  const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return errno;
  std::string bytes;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(in, buf, sizeof buf)) > 0) bytes.append(buf, static_cast<std::size_t>(n));
  const int readErr = n < 0 ? errno : 0;
  ::close(in);
  if (readErr) return readErr;
  auto writeAt = [&](std::size_t off, std::size_t len) -> int {
    while (len > 0) {
      const ssize_t w = ::pwrite(fd, bytes.data() + off, len, static_cast<off_t>(off));
      if (w < 0) {
        if (errno == EINTR) continue;
        return errno;
      }
      off += static_cast<std::size_t>(w);
      len -= static_cast<std::size_t>(w);
    }
    return 0;
  };
  const std::size_t head = bytes.size() < 100 ? bytes.size() : 100;
  if (int e = writeAt(head, bytes.size() - head)) return e;
  if (::fsync(fd) != 0) return errno;
  if (int e = writeAt(0, head)) return e;
  if (::fsync(fd) != 0) return errno;
  return 0;
}

// Puts the finished file `temp` at `path`, never replacing a file that is
// there: by an atomic rename that refuses an existing target; where the file
// system has no such rename, by a hard link; where it has no hard links
// either (FAT, exFAT, some network shares), by creating `path` exclusively and
// copying the bytes in, header last. Returns 0, EEXIST when a file is already
// at `path`, or another errno.
int publishNew(const std::string& temp, const std::string& path, const std::string& diskName) {
  const auto planned = seam::hooks().publishFault;
  int e = planned ? planned(seam::PublishStep::Rename, diskName) : 0;
  if (!e) e = ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0 ? 0 : errno;
  if (e == 0 || e == EEXIST) return e;
  if (e != EINVAL && e != ENOSYS && e != ENOTSUP && e != EOPNOTSUPP) return e;
  e = planned ? planned(seam::PublishStep::Link, diskName) : 0;
  if (!e) e = ::link(temp.c_str(), path.c_str()) == 0 ? 0 : errno;
  if (e == 0 || e == EEXIST) return e;
  if (e != EPERM && e != ENOTSUP && e != EOPNOTSUPP && e != ENOSYS && e != EMLINK && e != EXDEV) return e;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return errno;
  e = copyInto(temp, fd);
  if (::close(fd) != 0 && !e) e = errno;
  // The file is ours alone (created exclusively, refused by every opener
  // until its header is written), so a failed copy is removed again.
  if (e) ::unlink(path.c_str());
  return e;
}

}  // namespace store::engine
