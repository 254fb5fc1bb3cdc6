// A SQLite data file appearing and going: created empty under a private
// name and published whole (create), a file built beside its place
// published (publishBuilt), an empty one removed (removeIfEmpty). In a
// folder a file is never created inside the transaction that fills it
// (createAndBegin): it is built beside its place instead.
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>

#include "failure_texts.h"
#include "sqlite_engine.h"
#include "sqlite_folder.h"
#include "store/failure_text.h"

namespace store::engine::sqlite {
namespace {

// Whether the file system holding `dir` has no room left for a file's
// pages (a close that could not move its log into the file, say).
bool diskIsFull(const std::string& dir) {
  struct statvfs v {};
  return ::statvfs(dir.c_str(), &v) == 0 && static_cast<unsigned long long>(v.f_bavail) * v.f_frsize < 65536;
}

}  // namespace

Status SqlitePlace::create() {
  if (exists(path_)) return {kFileExists, diskName_};
  // A log left by an earlier file of this name would be replayed into the new
  // one and damage it; a shared-memory file means a station may still have
  // that earlier file open.
  for (const char* suffix : {"-wal", "-shm"})
    if (exists(path_ + suffix))
      return {kLogFileRemains, "queda " + diskName_ + suffix + " de un archivo anterior; si ninguna estación usa " +
                                   diskName_ + ", restaure ese archivo o borre " + diskName_ + "-wal y " + diskName_ +
                                   "-shm"};
  // So would the journal of a station stopped in the middle of a write.
  if (exists(path_ + "-journal"))
    return {kLogFileRemains, "queda " + diskName_ + "-journal de un archivo anterior; si ninguna estación usa " +
                                 diskName_ + ", restaure ese archivo o borre " + diskName_ + "-journal"};
  const bool network = networkFolder(dirName(path_));
  // Build the file under a private name, then publish it (publishNew): the
  // data file appears complete or not at all, and an existing file is never
  // replaced.
  const std::string temp = dirName(path_) + "/." + diskName_ + "." + std::to_string(::getpid()) + ".nuevo";
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((temp + suffix).c_str());
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  const Identity id = identityOf(desc_);
  const std::string pragmas = "PRAGMA application_id=" + std::to_string(kApplicationId) +
                              "; PRAGMA user_version=" + std::to_string(kFormatVersion) +
                              (network ? "; PRAGMA journal_mode=DELETE" : "; PRAGMA journal_mode=WAL") +
                              "; PRAGMA synchronous=FULL;";
  std::string sql = "BEGIN;"
                    " CREATE TABLE meta(name TEXT PRIMARY KEY, value ANY) STRICT;"
                    " CREATE TABLE memos(recno INTEGER PRIMARY KEY, text BLOB NOT NULL, text_sum INTEGER NOT NULL) STRICT;"
                    " CREATE TABLE records(recno INTEGER PRIMARY KEY, version INTEGER NOT NULL, image BLOB NOT NULL,"
                    " image_sum INTEGER NOT NULL";
  for (std::size_t i = 0; i < desc_.keys.size(); ++i) sql += ", " + keyColumn(i) + " BLOB";
  sql += ") STRICT;";
  for (std::size_t i = 0; i < desc_.keys.size(); ++i) sql += " " + createIndexSql(desc_, i) + ";";
  sql += " INSERT INTO meta VALUES('file', '" + id.file + "'), ('record_size', '" + id.recordSize +
         "'), ('memo_size', '" + id.memoSize + "'), ('layout', '" + id.layout + "'), ('keys', '" + id.keys +
         "'), ('keys_valid', '1'); " + createLogSql(desc_) + " COMMIT;";
  // The file is this process's alone: a lock refused on it is the system's
  // passing refusal, and is tried again like another station's.
  if (rc == SQLITE_OK) setBusyTimeout(db, kDefaultBusyMs);
  // Some steps (changing the journal mode, committing) take their lock
  // without waiting; each part is run again when that lock was refused.
  auto run = [&](const std::string& part) {
    int r = SQLITE_BUSY;
    for (int attempt = 0; attempt < 3 && (r & 0xFF) == SQLITE_BUSY; ++attempt) {
      if (attempt) sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
      r = sqlite3_exec(db, part.c_str(), nullptr, nullptr, nullptr);
    }
    return r;
  };
  if (rc == SQLITE_OK) rc = run(pragmas);
  if (rc == SQLITE_OK) rc = run(sql);
  // The log moved into the file now rather than by the close below, whose
  // failure would be silent: a full disk is said as such.
  if (rc == SQLITE_OK) rc = run("PRAGMA wal_checkpoint(TRUNCATE)");
  Status s;
  if (rc != SQLITE_OK)
    s = diskFailure(rc) ? diskFailureStatus(rc, diskName_)
                        : Status(kAccessDenied, diskName_ + ": " + detail::sqliteFailure(rc, db ? sqlite3_errmsg(db) : sqlite3_errstr(rc)));
  // Closing the only connection moves the log into the file and removes it.
  // When the system refused the lock that takes (the log then stays), opening
  // and closing the file again does it.
  if (closeDb(db) != SQLITE_OK && s.ok()) s = Status(kStorageError, diskName_ + ": no se pudo cerrar");
  for (int again = 0; s.ok() && again < 3 && exists(temp + "-wal"); ++again) {
    db = nullptr;
    if (sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) == SQLITE_OK)
      sqlite3_exec(db, "SELECT count(*) FROM meta", nullptr, nullptr, nullptr);
    closeDb(db);
  }
  if (s.ok() && (exists(temp + "-wal") || exists(temp + "-journal")))
    s = diskIsFull(dirName(path_))
            ? Status(kDiskFull, diskName_ + ": el disco está lleno")
            : Status(kStorageError, diskName_ + ": el archivo nuevo no se pudo cerrar: su diario de escritura (" +
                                        (exists(temp + "-wal") ? "-wal" : "-journal") + ") no pasó al archivo");
  if (s.ok()) {
    if (const int e = publishNew(temp, path_, diskName_); e == EEXIST)
      s = Status(kFileExists, diskName_);
    else if (e != 0)
      s = Status(e == EACCES || e == EPERM || e == EROFS ? kAccessDenied : kStorageError,
                 diskName_ + ": " + systemFailure(e));
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((temp + suffix).c_str());
  if (s.ok()) syncDir(dirName(path_));
  return s;
}

Status SqlitePlace::createAndBegin(int, std::unique_ptr<Connection>&) {
  return {kInvalidCommand, "en una carpeta un archivo nuevo se arma aparte y se pone en su lugar entero"};
}

Status SqlitePlace::publishBuilt(const std::string& builtPath) {
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    if (exists(builtPath + suffix)) return {kStorageError, builtPath + ": el archivo armado no se cerró"};
  if (exists(path_)) return {kFileExists, diskName_};
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    if (exists(path_ + suffix)) return {kLogFileRemains, "queda " + diskName_ + suffix + " de un archivo anterior"};
  if (const int e = publishNew(builtPath, path_, diskName_); e != 0)
    return {e == EEXIST ? kFileExists : e == EACCES || e == EPERM || e == EROFS ? kAccessDenied : kStorageError,
            diskName_ + ": " + systemFailure(e)};
  ::unlink(builtPath.c_str());  // its second name, where it was linked or copied
  syncDir(dirName(path_));
  return {};
}

Status SqlitePlace::removeIfEmpty() {
  std::unique_ptr<Connection> c;
  if (Status s = open(Access::Write, 0, false, c); !s.ok()) return s;
  std::int64_t n = 0;
  if (Status s = c->count(n); !s.ok()) return s;
  if (n > 0) return {kFileExists, diskName_ + " tiene registros"};
  c.reset();  // the last connection folds its log into the file and removes it
  for (const char* suffix : {"-wal", "-shm", "-journal"})
    if (exists(path_ + suffix)) return {kRecordHeld, diskName_ + ": otra estación lo tiene abierto"};
  if (::unlink(path_.c_str()) != 0) return {kAccessDenied, diskName_ + ": " + systemFailure(errno)};
  return {};
}

}  // namespace store::engine::sqlite
