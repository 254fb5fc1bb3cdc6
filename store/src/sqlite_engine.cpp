// What the SQLite engine's files share (declared in sqlite_engine.h): the
// wait for another station's lock, SQLite's results as the store's error
// numbers, the SQL of a key's index and of the change log, the file's
// identity read and checked; and the engine's entry point, sqlitePlace.
#include <chrono>
#include <map>
#include <mutex>
#include <random>
#include <thread>

#include "failure_texts.h"
#include "sqlite_engine.h"
#include "sqlite_folder.h"

namespace store::engine::sqlite {
namespace {

// The wait for another station's lock. SQLite's own busy wait sleeps ever
// longer between tries (up to 100 ms), so among many writers a waiting station
// keeps missing the moments the lock is free and can run out of time while the
// others write again and again. This one tries again every 0.2 to 2 ms, at
// random so that stations don't move in step, until its time is up.
struct BusyWait {
  int timeoutMs = kDefaultBusyMs;
  std::chrono::steady_clock::time_point start;
};

int tryAgain(void* wait, int attempt) {
  auto* w = static_cast<BusyWait*>(wait);
  const auto now = std::chrono::steady_clock::now();
  if (attempt == 0) w->start = now;
  if (now - w->start >= std::chrono::milliseconds(w->timeoutMs)) return 0;
  thread_local std::minstd_rand jitter(std::random_device{}());
  std::this_thread::sleep_for(std::chrono::microseconds(200 + jitter() % 1800));
  return 1;
}

std::mutex gWaitsMutex;
std::map<sqlite3*, std::unique_ptr<BusyWait>>& waits() {
  static std::map<sqlite3*, std::unique_ptr<BusyWait>> w;
  return w;
}

}  // namespace

void setBusyTimeout(sqlite3* db, int ms) {
  std::lock_guard lock(gWaitsMutex);
  auto& w = waits()[db];
  if (!w) w = std::make_unique<BusyWait>();
  w->timeoutMs = ms;
  sqlite3_busy_handler(db, tryAgain, w.get());
}

int closeDb(sqlite3* db) {
  const int rc = sqlite3_close(db);
  std::lock_guard lock(gWaitsMutex);
  waits().erase(db);
  return rc;
}

void bindBlob(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

std::string columnBlob(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  return {static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, i))};
}

bool diskFailure(int rc) { return (rc & 0xFF) == SQLITE_IOERR || (rc & 0xFF) == SQLITE_FULL; }

Status diskFailureStatus(int rc, std::string_view what) {
  if ((rc & 0xFF) == SQLITE_FULL) return {kDiskFull, std::string(what) + ": el disco está lleno"};
  return {kStorageError, std::string(what) + ": falló la lectura o escritura del disco"};
}

// A SQLite result as the store's error number.
Status statusOf(sqlite3* db, int rc, std::string_view what) {
  if (diskFailure(rc)) return diskFailureStatus(rc, what);
  const char* msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  std::string detail = std::string(what) + ": " + detail::sqliteFailure(rc, msg);
  switch (rc & 0xFF) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return {kRecordHeld, detail};
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_AUTH: return {kAccessDenied, detail};
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB: return {kFileDamaged, detail};
    case SQLITE_CANTOPEN: return {kAccessDenied, detail};
    default: return {kStorageError, detail};
  }
}

std::string createIndexSql(const FileDesc& desc, std::size_t i) {
  return std::string("CREATE ") + (desc.keys[i].dup ? "" : "UNIQUE ") + "INDEX kidx" + std::to_string(i + 1) +
         " ON records(" + keyColumn(i) + ") WHERE " + keyColumn(i) + " IS NOT NULL";
}

// The change log's table and switch, for a new file and an upgraded one.
std::string createLogSql(const FileDesc& desc) {
  return std::string(
             "CREATE TABLE IF NOT EXISTS changes(seq INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL, recno INTEGER NOT "
             "NULL, kind INTEGER NOT NULL, image_before BLOB, image_after BLOB, host TEXT NOT NULL, station_user TEXT "
             "NOT NULL) STRICT; INSERT OR IGNORE INTO meta VALUES('change_log', '") +
         (desc.logChanges ? "1" : "0") + "'), ('change_log_since', '0');";
}

// The format the header says the file has (user_version), checked.
Status readFormat(sqlite3* db, const std::string& name, int& format) {
  Once q;
  int rc = sqlite3_prepare_v2(db, "PRAGMA user_version", -1, &q.s, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_step(q.s);
  if (rc != SQLITE_ROW) return statusOf(db, rc, name);
  const std::int64_t v = sqlite3_column_int64(q.s, 0);
  if (Status s = checkFormat(v, name); !s.ok()) return s;
  format = static_cast<int>(v);
  return {};
}

Status readIdentity(sqlite3* db, const FileDesc& desc, const std::string& name, bool checkKeys, int& format) {
  Once q;
  int rc = sqlite3_prepare_v2(db, "SELECT name, value FROM meta", -1, &q.s, nullptr);
  if (rc != SQLITE_OK) rc = sqlite3_extended_errcode(db);
  if (rc != SQLITE_OK) {
    if (diskFailure(rc)) return diskFailureStatus(rc, name);
    if ((rc & 0xFF) == SQLITE_NOTADB || (rc & 0xFF) == SQLITE_CORRUPT)
      return {kFileDamaged, name + ": " + detail::sqliteFailure(rc, sqlite3_errmsg(db))};
    if ((rc & 0xFF) == SQLITE_ERROR) return {kNotADataFile, name + " no tiene el formato de KAMO"};
    return {kAccessDenied, name + ": " + detail::sqliteFailure(rc, sqlite3_errmsg(db))};
  }
  std::map<std::string, std::string> meta;
  while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
    const auto* n = sqlite3_column_text(q.s, 0);
    const auto* v = sqlite3_column_text(q.s, 1);
    // Every identity row has a name; one without is damage, not a name.
    if (!n) return {kFileDamaged, name + ": la identidad del archivo está dañada"};
    meta[reinterpret_cast<const char*>(n)] = v ? reinterpret_cast<const char*>(v) : "";
  }
  if (rc != SQLITE_DONE) {
    if (diskFailure(rc)) return diskFailureStatus(rc, name);
    if ((rc & 0xFF) == SQLITE_BUSY) return {kAccessDenied, name + ": " + detail::sqliteFailure(rc, sqlite3_errmsg(db))};
    return {kFileDamaged, name + ": " + detail::sqliteFailure(rc, sqlite3_errmsg(db))};
  }
  if (Status s = readFormat(db, name, format); !s.ok()) return s;
  return checkIdentity(desc,
                       {meta["file"], meta["record_size"], meta["memo_size"], meta["layout"], meta["keys"],
                        meta["keys_valid"]},
                       name, checkKeys);
}

}  // namespace store::engine::sqlite

namespace store::engine {

std::unique_ptr<Place> sqlitePlace(const FileDesc& desc, const std::string& path) {
  return std::make_unique<sqlite::SqlitePlace>(desc, path);
}

}  // namespace store::engine
