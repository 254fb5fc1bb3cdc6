// A backup put in a SQLite data file's place (SqlitePlace::replaceWith),
// only while no station has the file open, the old file kept first when
// asked.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sqlite_engine.h"
#include "sqlite_folder.h"
#include "store/failure_text.h"

namespace store::engine::sqlite {

Status SqlitePlace::replaceWith(const std::string& backupPath, bool onlyCheck, const std::string& keepAt) {
  {
    // The backup must be a sound file of this declaration.
    SqlitePlace backup(desc_, backupPath);
    std::unique_ptr<Connection> c;
    if (Status s = backup.open(Access::Read, 0, true, c); !s.ok()) return s;
  }
  const std::string temp = dirName(path_) + "/." + diskName_ + "." + std::to_string(::getpid()) + ".restaurando";
  ::unlink(temp.c_str());
  auto copyToTemp = [&]() -> int {
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    int e = copyInto(backupPath, fd);
    if (::close(fd) != 0 && !e) e = errno;
    return e;
  };
  if (!exists(path_)) {
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      if (exists(path_ + suffix)) return {kLogFileRemains, "queda " + diskName_ + suffix + " de un archivo anterior"};
    if (onlyCheck) return {};
    int e = copyToTemp();
    if (!e) e = publishNew(temp, path_, diskName_);
    ::unlink(temp.c_str());
    if (e) return {e == EEXIST ? kFileExists : kStorageError, diskName_ + ": " + systemFailure(e)};
    syncDir(dirName(path_));
    return {};
  }
  // Exclusive locking holds the file for this connection alone: it is taken
  // only when no other station has the file open, and keeps any from opening
  // it until this connection closes. The old file then leaves WAL mode, which
  // moves its log into it and removes the log: nothing of the old file is
  // left to be replayed into the new one, and closing this connection
  // afterwards touches no file of the new one's name.
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path_.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; COMMIT;", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK && onlyCheck) {
    closeDb(db);
    return {};
  }
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    const int code = rc & 0xFF;
    Status s = code == SQLITE_BUSY || code == SQLITE_LOCKED
                   ? Status(kRecordHeld, diskName_ + " está abierto en otra estación; ciérrelo en todas y vuelva a intentar")
                   : statusOf(db, rc, diskName_);
    closeDb(db);
    return s;
  }
  // The old file, whole now that its log is in it, kept first: a second
  // name for it where the folder allows one, a synced copy otherwise.
  if (!keepAt.empty()) {
    int k = ::link(path_.c_str(), keepAt.c_str()) == 0 ? 0 : errno;
    if (k == EXDEV || k == EPERM || k == ENOTSUP || k == EOPNOTSUPP || k == EMLINK) {
      const int fd = ::open(keepAt.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      k = fd < 0 ? errno : copyInto(path_, fd);
      if (fd >= 0 && ::close(fd) != 0 && !k) k = errno;
      if (k) ::unlink(keepAt.c_str());
    }
    if (k) {
      closeDb(db);
      return {k == EACCES || k == EPERM || k == EROFS ? kAccessDenied : kStorageError,
              diskName_ + ": no se pudo guardar el archivo anterior en " + keepAt + ": " + systemFailure(k) +
                  "; no se reemplazó"};
    }
    syncDir(dirName(keepAt));
  }
  int e = copyToTemp();
  if (!e && ::rename(temp.c_str(), path_.c_str()) != 0) e = errno;
  ::unlink(temp.c_str());
  closeDb(db);
  if (e) return {e == EACCES || e == EPERM || e == EROFS ? kAccessDenied : kStorageError, diskName_ + ": " + systemFailure(e)};
  syncDir(dirName(path_));
  return {};
}

}  // namespace store::engine::sqlite
