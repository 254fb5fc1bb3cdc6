// How a SQLite data file is opened (SqlitePlace::open): for reading as a
// station reads, untouched (a damaged file, nothing written beside it), or
// for writing, which brings an older format up to date first
// (sqlite_upgrade.cpp); in a network folder a file in WAL mode is switched
// to the rollback journal first.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "failure_texts.h"
#include "sqlite_engine.h"
#include "sqlite_folder.h"

namespace store::engine::sqlite {
namespace {

// A path as a SQLite URI ("file:" with the characters a URI reserves escaped).
std::string fileUri(const std::string& path, const char* query) {
  std::string uri = "file:";
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : path) {
    if (c == '?' || c == '#' || c == '%' || c < 0x20 || c >= 0x7F) {
      uri += '%';
      uri += kHex[c >> 4];
      uri += kHex[c & 0x0F];
    } else {
      uri += static_cast<char>(c);
    }
  }
  uri += '?';
  uri += query;
  return uri;
}

}  // namespace

Status SqlitePlace::open(Access access, int recoverSeconds, bool checkKeys, std::unique_ptr<Connection>& out) {
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return {errno == ENOENT ? kFileNotFound : kAccessDenied, diskName_};
  if (access == Access::Write && ::access(path_.c_str(), W_OK) != 0) return {kAccessDenied, diskName_};
  sqlite3* db = nullptr;
  int format = 0;
  if (Status s = openConnection(access, recoverSeconds, checkKeys, &db, format); !s.ok()) return s;
  out = connection(desc_, db, format);
  return {};
}

Status SqlitePlace::openConnection(Access access, int recoverSeconds, bool checkKeys, sqlite3** out, int& format) {
  *out = nullptr;
  // A file another station is still creating gets the usual lock wait.
  for (int waited = 0; waited < kDefaultBusyMs && headerBlank(path_); waited += 50)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  bool wal = false;
  if (Status s = checkHeader(path_, wal); !s.ok()) return s;
  const bool readOnly = access != Access::Write;
  const std::string dir = dirName(path_);
  const bool network = networkFolder(dir);
  std::string name = path_;
  int openFlags = (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
  bool queryOnly = false;
  const bool nothingBeside = !exists(path_ + "-shm") && !exists(path_ + "-wal") && !exists(path_ + "-journal");
  if (access == Access::ReadUntouched) {
    // A file no station is using is read as it lies, without locks or files
    // beside it (a read-only connection would leave an empty log and its
    // index behind, which it cannot remove). One that is in use, or that a
    // stopped station left a log or journal beside, is read with the others:
    // its log is part of it.
    if (nothingBeside) {
      name = fileUri(path_, "immutable=1");
      openFlags |= SQLITE_OPEN_URI;
    }
  } else if (readOnly) {
    if (::access(path_.c_str(), W_OK) == 0 && writableDir(dir)) {
      // Read through a connection that could write, kept from writing: a
      // read-only connection cannot remove the log files when it closes last,
      // and leftover log files would stop the file being created again later.
      // (It can also roll back the journal of a station that stopped in the
      // middle of a write, and switch a WAL file in a network folder.)
      openFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX;
      queryOnly = true;
    } else if (wal && (!writableDir(dir) || nobodyMayWrite(path_)) && nothingBeside) {
      // A WAL file in a folder nobody here can write (a locked USB stick, a
      // read-only share) with no station using it: the log files cannot be
      // made, and none is needed, since nothing changes the file while it is
      // so. The same for a file made read-only for everyone: log files made
      // here would outlive this read-only connection, which cannot remove
      // them, and stand in the way of the stations that write the file once
      // it is writable again. A file on the rollback journal needs no files
      // beside it to be read, and is read with locks: on a share, stations
      // with more rights may be writing it.
      name = fileUri(path_, "immutable=1");
      openFlags |= SQLITE_OPEN_URI;
    }
  }
  // A WAL file in a network folder is switched to the rollback journal
  // before anything else is read from it.
  const bool leaveWal = network && wal && (openFlags & SQLITE_OPEN_READWRITE);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(name.c_str(), &db, openFlags, nullptr);
  if (rc != SQLITE_OK) {
    Status s = diskFailure(rc) ? diskFailureStatus(rc, diskName_)
                               : Status(rc == SQLITE_CANTOPEN ? kAccessDenied : kStorageError,
                                        diskName_ + ": " + detail::sqliteFailure(rc, sqlite3_errstr(rc)));
    closeDb(db);
    return s;
  }
  sqlite3_extended_result_codes(db, 1);
  setBusyTimeout(db, recoverSeconds > 0 ? recoverSeconds * 1000 : kDefaultBusyMs);
  Status s;
  if (leaveWal) s = leaveWalMode(db);
  if (s.ok() && queryOnly) sqlite3_exec(db, "PRAGMA query_only=1", nullptr, nullptr, nullptr);
  if (s.ok()) s = readIdentity(db, desc_, diskName_, checkKeys, format);
  if (s.ok() && !readOnly) {
    // The file was created in this folder's mode; this only confirms it,
    // except for a file brought from a network folder to a local one.
    rc = sqlite3_exec(db, network ? "PRAGMA journal_mode=DELETE; PRAGMA synchronous=FULL;"
                                  : "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;",
                      nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK)
      s = diskFailure(rc) ? diskFailureStatus(rc, diskName_) : Status(kAccessDenied, diskName_ + ": " + detail::sqliteFailure(rc, sqlite3_errmsg(db)));
  }
  if (s.ok() && !readOnly && format != kFormatVersion) s = upgrade(db, format);
  setBusyTimeout(db, kDefaultBusyMs);
  if (!s.ok()) {
    closeDb(db);
    return s;
  }
  *out = db;
  return {};
}

// Switches a WAL file to the rollback journal. In exclusive locking mode
// SQLite keeps the log's index in this process's memory instead of the -shm
// file, so nothing is shared over the network even now; the exclusive lock
// also proves that no other station has the file open. Whatever a stopped
// station left in the log is moved into the file first.
Status SqlitePlace::leaveWalMode(sqlite3* db) {
  std::string mode;
  int rc = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK)
    rc = sqlite3_exec(
        db, "PRAGMA journal_mode=DELETE",
        [](void* out, int, char** values, char**) {
          *static_cast<std::string*>(out) = values[0] ? values[0] : "";
          return 0;
        },
        &mode, nullptr);
  Status s;
  if (rc != SQLITE_OK || mode != "delete") {
    const int code = rc & 0xFF;
    if (rc == SQLITE_OK || code == SQLITE_BUSY || code == SQLITE_LOCKED)
      s = Status(kAccessDenied, diskName_ + " está abierto en otra estación con el registro WAL, que en una carpeta de "
                                            "red dañaría el archivo; cierre KAMO en las demás estaciones y vuelva a "
                                            "abrirlo");
    else
      s = statusOf(db, rc, diskName_);
  }
  // Back to ordinary locks: the exclusive lock goes with the next read.
  sqlite3_exec(db, "PRAGMA locking_mode=NORMAL", nullptr, nullptr, nullptr);
  return s;
}

std::string SqlitePlace::describe() const {
  const std::string dir = dirName(path_);
  return "SQLite en la carpeta " + dir +
         (networkFolder(dir) ? " (carpeta de red: diario de reversión, sin WAL)" : " (registro WAL)");
}

}  // namespace store::engine::sqlite
