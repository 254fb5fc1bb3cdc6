// The SQLite engine: one SQLite database per data file, at the file's name on
// disk in a folder.
//
// Container (format 5):
//   header   application_id 0x4B414D4F ("KAMO"), user_version: the format
//            (5), WAL journal (the rollback journal in a network folder; see
//            below)
//   meta     (name TEXT PRIMARY KEY, value ANY) STRICT: file label, record size,
//            memo size, layout fingerprint, keys fingerprint, keys_valid,
//            change_log ('1' on, '0' off), change_log_since (the last entry
//            when it was last switched on)
//   records  (recno INTEGER PRIMARY KEY, version INTEGER NOT NULL,
//             image BLOB NOT NULL, image_sum INTEGER NOT NULL,
//             k1 BLOB, ..., kN BLOB) STRICT
//            image is the record image in the OEM page, run-length encoded;
//            image_sum its CRC-32C salted with recno (store/record_sum.h);
//            kI is the record's encoded value in key I (store/key_codec.h,
//            strings in Spanish alphabetical order), or NULL when an OPT key
//            leaves the record out
//   memos    (recno INTEGER PRIMARY KEY, text BLOB NOT NULL, text_sum INTEGER
//             NOT NULL) STRICT: memo text in the OEM page without trailing
//            spaces, and its CRC-32C salted with recno as image_sum is; no
//            row for an empty memo
//   indexes  kidxI ON records(kI) WHERE kI IS NOT NULL, UNIQUE for keys
//            without DUP; SQLite appends the rowid, so equal values follow
//            record numbers
//   changes  (seq INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL, recno INTEGER
//             NOT NULL, kind INTEGER NOT NULL, image_before BLOB, image_after
//             BLOB, host TEXT NOT NULL, station_user TEXT NOT NULL) STRICT:
//            the change log (store/change_log.h), images packed as in
//            records; written by the same transaction (or savepoint) as the
//            record, only while meta's change_log is '1'
//
// Format 4 is format 5 with keys whose strings are in the OEM bytes' order;
// format 3 is format 4 without text_sum; format 2 is format 3 without the
// changes table and its meta rows; format 1 is format 2 without image_sum
// (user_version 1). A read-write open upgrades any of them, in one write
// transaction: each missing sum column is added (at the end of the row) and
// every sum computed, the log made (switched as the declaration says), every
// key computed again from its record (the indexes dropped and made again
// around it), user_version set to 5; a station that opens it at the same
// moment waits for the write lock and finds it done. Read only, format 1 is
// read without record sums, formats 1 and 2 without a log, formats 1 to 3
// without memo sums and formats 1 to 4 in their keys' order. A later format
// is refused.
//
// Several processes: WAL, synchronous=FULL, a 2-second busy wait, write
// transactions BEGIN IMMEDIATE.
//
// A network folder (NFS, SMB): the stations are other PCs and share no
// memory, which WAL needs (the -shm file is mapped by every station). There
// the file uses the rollback journal (journal_mode=DELETE) and the file
// system's locks only: a file created there is made so, and a file in WAL
// mode brought there is switched at open, which needs every other station to
// have closed it. Back in a local folder, a read-write open switches it to WAL
// again.
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <thread>
#include <utility>

#include "engine.h"
#include "failure_texts.h"
#include "store/failure_text.h"
#include "sqlite_folder.h"
#include "store/record_sum.h"

namespace store::engine {
namespace {

constexpr int kDefaultBusyMs = 2000;
// The page cache of a load (beginLoad), which also bounds the memory that
// sorts each key at its commit: 8 MiB, whatever the load's size.
constexpr const char* kLoadCache = "PRAGMA cache_size=-8192";

std::string keyColumn(std::size_t i) { return "k" + std::to_string(i + 1); }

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

// Small RAII holder for statements used once.
struct Once {
  sqlite3_stmt* s = nullptr;
  ~Once() { sqlite3_finalize(s); }
};

void bindBlob(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_blob(s, i, v.data(), static_cast<int>(v.size()), SQLITE_STATIC);
}

std::string columnBlob(sqlite3_stmt* s, int i) {
  const void* p = sqlite3_column_blob(s, i);
  return {static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(s, i))};
}

// Whether SQLite's result is the disk's failure (a read, write, sync, lock or
// truncation the system refused, or no space left): the file itself may be
// sound, and the message says what the disk did.
bool diskFailure(int rc) { return (rc & 0xFF) == SQLITE_IOERR || (rc & 0xFF) == SQLITE_FULL; }

// Whether the file system holding `dir` has no room left for a file's
// pages (a close that could not move its log into the file, say).
bool diskIsFull(const std::string& dir) {
  struct statvfs v {};
  return ::statvfs(dir.c_str(), &v) == 0 && static_cast<unsigned long long>(v.f_bavail) * v.f_frsize < 65536;
}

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

// "UNIQUE constraint failed: records.k1" -> the key's label.
std::string keyLabelOfConstraint(const FileDesc& desc, std::string_view message) {
  const auto dot = message.rfind(".k");
  int index = 0;
  if (dot != std::string_view::npos) std::from_chars(message.data() + dot + 2, message.data() + message.size(), index);
  if (index >= 1 && index <= static_cast<int>(desc.keys.size())) return std::string(desc.keys[index - 1].label);
  return std::string(message);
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

// --- one open file ------------------------------------------------------------

class SqliteConnection final : public Connection {
 public:
  // `format`: the file's, once open (sums from 2, the log from 3).
  SqliteConnection(const FileDesc& desc, sqlite3* db, int format)
      : desc_(desc),
        db_(db),
        summed_(format > kFormatWithoutSums),
        logged_(format > kFormatWithoutLog),
        memosSummed_(format > kFormatWithoutMemoSums),
        keyOrder_(keyOrderOf(format)),
        rowCols_(summed_ ? "recno, version, image, image_sum" : "recno, version, image, NULL") {}
  ~SqliteConnection() override {
    if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    for (auto& [sql, s] : stmts_) sqlite3_finalize(s);
    closeDb(db_);
  }

  Status first(int key, const std::string& value, Row& row, bool& found) override {
    const std::string col = keyColumn(static_cast<std::size_t>(key));
    sqlite3_stmt* s = prepare("SELECT " + rowCols_ + " FROM records WHERE " + col + "=?1 ORDER BY " + col +
                              ", recno LIMIT 1");
    if (!s) return fail(sqlite3_errcode(db_), "leyendo");
    bindBlob(s, 1, value);
    return oneRow(s, row, found);
  }

  // Steps a statement that gives one row at most.
  Status oneRow(sqlite3_stmt* s, Row& row, bool& found) {
    const int rc = sqlite3_step(s);
    found = rc == SQLITE_ROW;
    if (found) row = rowOf(s, false);
    Status st = rc == SQLITE_ROW || rc == SQLITE_DONE ? Status() : fail(rc, "leyendo");
    sqlite3_reset(s);
    return st;
  }

  Status physical(bool forward, std::int64_t recno, int limit, std::deque<Row>& out) override {
    sqlite3_stmt* s = prepare("SELECT " + rowCols_ + " FROM records WHERE " +
                              (forward ? "recno>?1 ORDER BY recno LIMIT ?2" : "recno<?1 ORDER BY recno DESC LIMIT ?2"));
    if (!s) return fail(sqlite3_errcode(db_), "leyendo");
    sqlite3_bind_int64(s, 1, recno);
    sqlite3_bind_int(s, 2, limit);
    return collect(s, out, false);
  }

  Status sameKey(int key, const std::string& value, std::int64_t recno, bool forward, int limit,
                 std::deque<Row>& out) override {
    const std::string c = keyColumn(static_cast<std::size_t>(key));
    sqlite3_stmt* s = prepare("SELECT " + rowCols_ + ", " + c + " FROM records WHERE " + c + "=?1 AND recno" +
                              (forward ? ">" : "<") + "?2 ORDER BY recno" + (forward ? "" : " DESC") + " LIMIT ?3");
    if (!s) return fail(sqlite3_errcode(db_), "leyendo");
    bindBlob(s, 1, value);
    sqlite3_bind_int64(s, 2, recno);
    sqlite3_bind_int(s, 3, limit);
    return collect(s, out, true);
  }

  // keyBatch is the two queries: each walks the key's partial index directly,
  // where a row-value comparison on (key, recno) would scan a long run of
  // equal values from its start on every batch.
  Status beyondKey(int key, const std::string& from, const std::string& bound, bool forward, int limit,
                   std::deque<Row>& out) override {
    const std::string c = keyColumn(static_cast<std::size_t>(key));
    std::string sql = "SELECT " + rowCols_ + ", " + c + " FROM records WHERE ";
    if (forward)
      sql += c + ">?1" + (bound.empty() ? "" : " AND " + c + "<?2") + " ORDER BY " + c + ", recno LIMIT ?3";
    else
      sql += c + "<?1 AND " + c + ">=?2 ORDER BY " + c + " DESC, recno DESC LIMIT ?3";
    sqlite3_stmt* s = prepare(sql);
    if (!s) return fail(sqlite3_errcode(db_), "leyendo");
    bindBlob(s, 1, from);
    if (!bound.empty() || !forward) bindBlob(s, 2, bound);
    sqlite3_bind_int(s, 3, limit);
    return collect(s, out, true);
  }

  Status record(std::int64_t recno, Row& row, bool& found) override {
    sqlite3_stmt* s = prepare("SELECT " + rowCols_ + " FROM records WHERE recno=?1");
    if (!s) return fail(sqlite3_errcode(db_), "leyendo");
    sqlite3_bind_int64(s, 1, recno);
    return oneRow(s, row, found);
  }

  Status keyValue(int key, std::int64_t recno, std::string& value, bool& found) override {
    sqlite3_stmt* s = prepare("SELECT " + keyColumn(static_cast<std::size_t>(key)) + " FROM records WHERE recno=?1");
    if (!s) return fail(sqlite3_errcode(db_), "leyendo");
    sqlite3_bind_int64(s, 1, recno);
    const int rc = sqlite3_step(s);
    found = rc == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL;
    if (found) value = columnBlob(s, 0);
    Status st = rc == SQLITE_ROW || rc == SQLITE_DONE ? Status() : fail(rc, "leyendo");
    sqlite3_reset(s);
    return st;
  }

  Status memo(std::int64_t recno, std::string& oem, std::optional<std::uint32_t>& sum) override {
    oem.clear();
    sum.reset();
    sqlite3_stmt* s = prepare(memosSummed_ ? "SELECT text, text_sum FROM memos WHERE recno=?1"
                                           : "SELECT text, NULL FROM memos WHERE recno=?1");
    if (!s) return fail(sqlite3_errcode(db_), "leyendo memo");
    sqlite3_bind_int64(s, 1, recno);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
      oem = columnBlob(s, 0);
      if (sqlite3_column_type(s, 1) != SQLITE_NULL)
        sum = static_cast<std::uint32_t>(sqlite3_column_int64(s, 1)) ^ sumSalt(recno);
    }
    Status st = rc == SQLITE_ROW || rc == SQLITE_DONE ? Status() : fail(rc, "leyendo memo");
    sqlite3_reset(s);
    return st;
  }

  Status count(std::int64_t& n) override { return number("SELECT count(*) FROM records", n, "contando"); }

  // The one number a statement gives.
  Status number(const std::string& sql, std::int64_t& n, const char* what) {
    sqlite3_stmt* s = prepare(sql);
    if (!s) return fail(sqlite3_errcode(db_), what);
    const int rc = sqlite3_step(s);
    n = rc == SQLITE_ROW ? sqlite3_column_int64(s, 0) : 0;
    sqlite3_reset(s);
    return rc == SQLITE_ROW ? Status() : fail(rc, what);
  }

  bool summed() const override { return summed_; }
  bool memosSummed() const override { return memosSummed_; }
  KeyOrder keyOrder() const override { return keyOrder_; }
  Status formatNow(int& format) override {
    std::int64_t n = 0;
    const Status s = number("PRAGMA user_version", n, "leyendo");
    format = static_cast<int>(n);
    return s;
  }
  bool logged() const override { return logged_; }

  Status changes(const ChangeQuery& q, std::int64_t afterSeq, int limit, std::vector<Change>& out) override {
    sqlite3_stmt* s = prepare(
        "SELECT seq, at_ms, recno, kind, image_before, image_after, host, station_user FROM changes WHERE seq>?1 AND "
        "(?2=0 OR recno=?2) AND at_ms BETWEEN ?3 AND ?4 ORDER BY seq LIMIT ?5");
    if (!s) return fail(sqlite3_errcode(db_), "leyendo el historial");
    sqlite3_bind_int64(s, 1, afterSeq);
    sqlite3_bind_int64(s, 2, q.recno);
    sqlite3_bind_int64(s, 3, q.fromMs);
    sqlite3_bind_int64(s, 4, q.toMs);
    sqlite3_bind_int(s, 5, limit);
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      Change& c = out.emplace_back();
      c.seq = sqlite3_column_int64(s, 0);
      c.atMs = sqlite3_column_int64(s, 1);
      c.recno = sqlite3_column_int64(s, 2);
      c.kind = static_cast<ChangeKind>(sqlite3_column_int(s, 3));
      if (sqlite3_column_type(s, 4) != SQLITE_NULL) c.before = columnBlob(s, 4);
      if (sqlite3_column_type(s, 5) != SQLITE_NULL) c.after = columnBlob(s, 5);
      c.host = columnBlob(s, 6);
      c.user = columnBlob(s, 7);
    }
    Status st = rc == SQLITE_DONE ? Status() : fail(rc, "leyendo el historial");
    sqlite3_reset(s);
    return st;
  }

  Status logSwitch(LogSwitch& out) override {
    out = {};
    if (!logged_) return {};
    sqlite3_stmt* s = prepare("SELECT name, CAST(value AS INTEGER) FROM meta WHERE name IN ('change_log', 'change_log_since')");
    if (!s) return fail(sqlite3_errcode(db_), "leyendo el historial");
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
      const std::string name = columnBlob(s, 0);
      if (name == "change_log") out.on = sqlite3_column_int64(s, 1) == 1;
      else out.since = sqlite3_column_int64(s, 1);
    }
    Status st = rc == SQLITE_DONE ? Status() : fail(rc, "leyendo el historial");
    sqlite3_reset(s);
    return st;
  }

  Status setLogSwitch(bool on, std::optional<std::int64_t> since) override {
    if (!logged_) return {kAccessDenied, "el archivo no tiene historial"};
    return atomically([&]() -> Status {
      sqlite3_stmt* s = prepare("INSERT OR REPLACE INTO meta VALUES('change_log', ?1)");
      if (!s) return fail(sqlite3_errcode(db_), "cambiando el historial");
      sqlite3_bind_text(s, 1, on ? "1" : "0", 1, SQLITE_STATIC);
      int rc = sqlite3_step(s);
      sqlite3_reset(s);
      if (rc != SQLITE_DONE || (!on && !since)) return rc == SQLITE_DONE ? Status() : fail(rc, "cambiando el historial");
      s = prepare("INSERT OR REPLACE INTO meta VALUES('change_log_since', CAST(coalesce(?1, (SELECT max(seq) FROM "
                  "changes), 0) AS TEXT))");
      if (!s) return fail(sqlite3_errcode(db_), "cambiando el historial");
      if (since) sqlite3_bind_int64(s, 1, *since);
      rc = sqlite3_step(s);
      sqlite3_reset(s);
      return rc == SQLITE_DONE ? Status() : fail(rc, "cambiando el historial");
    });
  }

  Status insertChangeAt(const Change& c) override { return appendChange(c, c.recno, true); }

  Status update(std::int64_t recno, std::int64_t version, const std::string& packed, std::uint32_t crc,
                const std::vector<int>& changed, const std::vector<KeyValue>& keys, const std::string* memo,
                bool& matched, const Change* change) override {
    // Only key columns whose value changes are set: SQLite rewrites an index
    // entry whenever its column is assigned, even to the same value.
    std::string sql = "UPDATE records SET version=version+1, image=?1, image_sum=?4";
    for (int i : changed) sql += ", " + keyColumn(static_cast<std::size_t>(i)) + "=?" + std::to_string(i + 5);
    sql += " WHERE recno=?2 AND version=?3";
    auto body = [&]() -> Status {
      sqlite3_stmt* s = prepare(sql);
      if (!s) return fail(sqlite3_errcode(db_), "escribiendo");
      bindBlob(s, 1, packed);
      sqlite3_bind_int64(s, 2, recno);
      sqlite3_bind_int64(s, 3, version);
      sqlite3_bind_int64(s, 4, crc ^ sumSalt(recno));
      for (int i : changed) {
        if (keys[i].present) bindBlob(s, i + 5, keys[i].value);
        else sqlite3_bind_null(s, i + 5);
      }
      const int rc = sqlite3_step(s);
      matched = sqlite3_changes(db_) > 0;
      Status st = rc == SQLITE_DONE ? Status() : writeFailure(rc, "escribiendo");
      sqlite3_reset(s);
      if (st.ok() && matched && memo) st = writeMemo(recno, *memo);
      if (st.ok() && matched && change) st = appendChange(*change, recno, false);
      return st;
    };
    // One statement is atomic by itself; the memo or the log makes it two.
    return memo || change ? atomically(body) : body();
  }

  Status insert(const std::string& packed, std::uint32_t crc, const std::vector<KeyValue>& keys,
                const std::string& memo, std::int64_t& recno, const Change* change) override {
    // The sum is salted with the record number, so the number is chosen
    // here, as SQLite would choose it (one above the highest), under the
    // write lock: the two statements run inside the caller's transaction or
    // one of their own.
    auto body = [&]() -> Status {
      sqlite3_stmt* q = prepare("SELECT coalesce(max(recno), 0) + 1 FROM records");
      if (!q) return fail(sqlite3_errcode(db_), "agregando");
      int rc = sqlite3_step(q);
      recno = sqlite3_column_int64(q, 0);
      sqlite3_reset(q);
      if (rc != SQLITE_ROW) return fail(rc, "agregando");
      Row row{recno, 1, packed, {}, crc, {}, {}};
      Status st = insertRow(row, keys, "agregando");
      if (st.ok() && !memo.empty()) st = writeMemo(recno, memo);
      if (st.ok() && change) st = appendChange(*change, recno, false);
      return st;
    };
    if (!inTransaction_) return atomically(body);
    // Inside the caller's transaction, without a savepoint: a savepoint
    // copies every page the record touches (its row, each key's index, the
    // memo, the log) to a statement journal, which an import pays per
    // record. The first statement writes nothing and a refused row leaves
    // nothing; when the memo or the log entry fails after the row was
    // written, the row and its memo are taken back. Should that fail too,
    // the transaction can only be rolled back (`spoilt_`).
    recno = 0;
    const Status st = body();
    if (!st.ok() && recno != 0 && !takeBack(recno)) spoilt_ = true;
    return st;
  }

  Status remove(std::int64_t recno, std::int64_t version, bool& matched, const Change* change) override {
    auto body = [&]() -> Status {
      sqlite3_stmt* s = prepare("DELETE FROM records WHERE recno=?1 AND version=?2");
      if (!s) return fail(sqlite3_errcode(db_), "borrando");
      sqlite3_bind_int64(s, 1, recno);
      sqlite3_bind_int64(s, 2, version);
      const int rc = sqlite3_step(s);
      matched = sqlite3_changes(db_) > 0;
      sqlite3_reset(s);
      if (rc != SQLITE_DONE) return fail(rc, "borrando");
      Status st = matched && desc_.hasMemo() ? writeMemo(recno, {}) : Status();
      if (st.ok() && matched && change) st = appendChange(*change, recno, false);
      return st;
    };
    return desc_.hasMemo() || change ? atomically(body) : body();
  }

  Status insertAt(const Row& row, const std::vector<KeyValue>& keys, const std::string& memo) override {
    return atomically([&]() -> Status {
      Status st = insertRow(row, keys, "copiando");
      if (st.ok() && !memo.empty()) st = writeMemo(row.recno, memo);
      return st;
    });
  }

  Status finishCopy() override { return {}; }  // SQLite numbers on from the highest record number

  Status begin(int timeoutSeconds) override {
    setBusyTimeout(db_, timeoutSeconds * 1000);
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    setBusyTimeout(db_, kDefaultBusyMs);
    if (rc != SQLITE_OK) {
      if ((rc & 0xFF) == SQLITE_BUSY) return {kTransactionFailed, "otra estación está escribiendo en el archivo"};
      return fail(rc, "iniciando la transacción");
    }
    inTransaction_ = true;
    return {};
  }

  Status beginRead() override {
    // A deferred transaction takes its snapshot at its first read; read the
    // file's identity now so the snapshot is fixed from here on.
    int rc = sqlite3_exec(db_, "BEGIN", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db_, "SELECT count(*) FROM meta", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      Status st = fail(rc, "iniciando la lectura");
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      return st;
    }
    inTransaction_ = true;
    return {};
  }

  // A load into a file without records: its keys' indexes (but those of
  // unique keys, which refuse a duplicate as it is added) are dropped now
  // and made again at commit, each in one sorted pass, instead of taking
  // every record at a random place; a larger page cache holds what the load
  // touches. An unpublished file writes its pages in place, with a rollback
  // journal: the pages it adds need none, so the load writes the file about
  // once, where the WAL would take every page and then copy it into the
  // file.
  Status beginLoad(int timeoutSeconds, bool unpublished) override {
    if (unpublished) {
      std::string mode;
      if (sqlite3_stmt* q = prepare("PRAGMA journal_mode")) {
        if (sqlite3_step(q) == SQLITE_ROW) mode = columnBlob(q, 0);
        sqlite3_reset(q);
      }
      backToWal_ =
          mode == "wal" && sqlite3_exec(db_, "PRAGMA journal_mode=DELETE", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    if (Status s = begin(timeoutSeconds); !s.ok()) {
      endLoad();
      return s;
    }
    sqlite3_exec(db_, kLoadCache, nullptr, nullptr, nullptr);
    loading_ = true;
    std::int64_t any = 0;
    if (Status s = number("SELECT EXISTS(SELECT 1 FROM records)", any, "iniciando la carga"); !s.ok() || any) return s;
    std::string drop;
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) {
      if (!desc_.keys[i].dup) continue;
      drop += "DROP INDEX IF EXISTS kidx" + std::to_string(i + 1) + ";";
      deferredKeys_.push_back(i);
    }
    const int rc = sqlite3_exec(db_, drop.c_str(), nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) {
      deferredKeys_.clear();
      return fail(rc, "iniciando la carga");
    }
    return {};
  }

  Status commit() override {
    // A failed write that could not be taken back: only a rollback is left.
    if (spoilt_) return {kStorageError, "una escritura fallida no pudo deshacerse; no se guardó nada"};
    for (std::size_t i : deferredKeys_)
      if (const int rc = sqlite3_exec(db_, createIndexSql(desc_, i).c_str(), nullptr, nullptr, nullptr); rc != SQLITE_OK)
        return fail(rc, "ordenando las claves");
    const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return fail(rc, "confirmando la transacción");
    inTransaction_ = false;
    deferredKeys_.clear();
    endLoad();
    return {};
  }

  Status rollback() override {
    const int rc = sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    inTransaction_ = false;
    spoilt_ = false;
    deferredKeys_.clear();  // the rollback brings the indexes back
    endLoad();
    return rc == SQLITE_OK ? Status() : fail(rc, "deshaciendo la transacción");
  }

  Status checkStorage(std::vector<std::string>& problems) override {
    Once q;
    if (sqlite3_prepare_v2(db_, "PRAGMA integrity_check", -1, &q.s, nullptr) != SQLITE_OK)
      return fail(sqlite3_errcode(db_), "verificando");
    int rc;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
      const std::string line = reinterpret_cast<const char*>(sqlite3_column_text(q.s, 0));
      if (line != "ok") problems.push_back("contenedor: " + detail::sqliteCheckFailure(line));
    }
    if (rc != SQLITE_DONE) problems.push_back("contenedor: " + detail::sqliteFailure(rc, sqlite3_errmsg(db_)));
    return {};
  }

  Status scan(const std::function<void(const Row&, const std::vector<KeyValue>&)>& each) override {
    std::string cols;
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) cols += ", " + keyColumn(i);
    Once q;
    if (sqlite3_prepare_v2(db_, ("SELECT " + rowCols_ + cols + " FROM records ORDER BY recno").c_str(), -1, &q.s,
                           nullptr) != SQLITE_OK)
      return fail(sqlite3_errcode(db_), "verificando");
    std::vector<KeyValue> keys(desc_.keys.size());
    int rc;
    while ((rc = sqlite3_step(q.s)) == SQLITE_ROW) {
      for (std::size_t i = 0; i < keys.size(); ++i) {
        const int col = static_cast<int>(i) + 4;
        keys[i].present = sqlite3_column_type(q.s, col) != SQLITE_NULL;
        keys[i].value = keys[i].present ? columnBlob(q.s, col) : std::string();
      }
      each(rowOf(q.s, false), keys);
    }
    return rc == SQLITE_DONE ? Status() : fail(rc, "verificando");
  }

 private:
  Status fail(int rc, std::string_view what) const { return statusOf(db_, rc, what); }

  Status writeFailure(int rc, std::string_view what) const {
    if ((rc & 0xFF) == SQLITE_CONSTRAINT) return {kDuplicateKey, keyLabelOfConstraint(desc_, sqlite3_errmsg(db_))};
    return fail(rc, what);
  }

  sqlite3_stmt* prepare(const std::string& sql) {
    auto it = stmts_.find(sql);
    if (it != stmts_.end()) {
      sqlite3_reset(it->second);
      sqlite3_clear_bindings(it->second);
      return it->second;
    }
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &s, nullptr) != SQLITE_OK) return nullptr;
    stmts_.emplace(sql, s);
    return s;
  }

  Status collect(sqlite3_stmt* s, std::deque<Row>& out, bool withKey) {
    int rc;
    while ((rc = sqlite3_step(s)) == SQLITE_ROW) out.push_back(rowOf(s, withKey));
    Status st = rc == SQLITE_DONE ? Status() : fail(rc, "leyendo");
    sqlite3_reset(s);
    return st;
  }

  // A row of a statement that selects rowCols_ and then, `withKey`, a key.
  // The sum comes back without its salt: the CRC this record number's image
  // should have.
  static Row rowOf(sqlite3_stmt* s, bool withKey) {
    Row row{sqlite3_column_int64(s, 0), sqlite3_column_int64(s, 1), columnBlob(s, 2),
            withKey ? columnBlob(s, 4) : std::string(), std::nullopt, {}, {}};
    if (sqlite3_column_type(s, 3) != SQLITE_NULL)
      row.sum = static_cast<std::uint32_t>(sqlite3_column_int64(s, 3)) ^ sumSalt(row.recno);
    return row;
  }

  // Adds `row` at its record number, its sum salted.
  Status insertRow(const Row& row, const std::vector<KeyValue>& keys, std::string_view what) {
    if (insertSql_.empty()) {
      insertSql_ = "INSERT INTO records(recno, version, image, image_sum";
      std::string values = "VALUES(?1, ?2, ?3, ?4";
      for (std::size_t i = 0; i < desc_.keys.size(); ++i) {
        insertSql_ += ", " + keyColumn(i);
        values += ", ?" + std::to_string(i + 5);
      }
      insertSql_ += ") " + values + ")";
    }
    sqlite3_stmt* s = prepare(insertSql_);
    if (!s) return fail(sqlite3_errcode(db_), what);
    sqlite3_bind_int64(s, 1, row.recno);
    sqlite3_bind_int64(s, 2, row.version);
    bindBlob(s, 3, row.packed);
    sqlite3_bind_int64(s, 4, row.sum.value_or(0) ^ sumSalt(row.recno));
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (keys[i].present) bindBlob(s, static_cast<int>(i) + 5, keys[i].value);
      else sqlite3_bind_null(s, static_cast<int>(i) + 5);
    }
    const int rc = sqlite3_step(s);
    Status st = rc == SQLITE_DONE ? Status() : writeFailure(rc, what);
    sqlite3_reset(s);
    return st;
  }

  // Appends `c` to the log for record `recno` while the log is switched on;
  // `copy`: at its own sequence number, whatever the switch.
  Status appendChange(const Change& c, std::int64_t recno, bool copy) {
    if (!logged_) return {};
    sqlite3_stmt* s = prepare(
        copy ? "INSERT INTO changes(at_ms, recno, kind, image_before, image_after, host, station_user, seq) "
               "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)"
             : "INSERT INTO changes(at_ms, recno, kind, image_before, image_after, host, station_user) "
               "SELECT ?1, ?2, ?3, ?4, ?5, ?6, ?7 WHERE (SELECT value FROM meta WHERE name='change_log')='1'");
    if (!s) return fail(sqlite3_errcode(db_), "escribiendo el historial");
    sqlite3_bind_int64(s, 1, c.atMs);
    sqlite3_bind_int64(s, 2, recno);
    sqlite3_bind_int(s, 3, static_cast<int>(c.kind));
    if (c.before) bindBlob(s, 4, *c.before);
    if (c.after) bindBlob(s, 5, *c.after);
    sqlite3_bind_text(s, 6, c.host.data(), static_cast<int>(c.host.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 7, c.user.data(), static_cast<int>(c.user.size()), SQLITE_STATIC);
    if (copy) sqlite3_bind_int64(s, 8, c.seq);
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? Status() : fail(rc, "escribiendo el historial");
  }

  Status writeMemo(std::int64_t recno, const std::string& oem) {
    sqlite3_stmt* s = oem.empty() ? prepare("DELETE FROM memos WHERE recno=?1")
                                  : prepare("INSERT OR REPLACE INTO memos(recno, text, text_sum) VALUES(?1, ?2, ?3)");
    if (!s) return fail(sqlite3_errcode(db_), "escribiendo memo");
    sqlite3_bind_int64(s, 1, recno);
    if (!oem.empty()) {
      bindBlob(s, 2, oem);
      sqlite3_bind_int64(s, 3, recordSum(recno, oem));
    }
    const int rc = sqlite3_step(s);
    sqlite3_reset(s);
    return rc == SQLITE_DONE ? Status() : fail(rc, "escribiendo memo");
  }

  // After a load: the usual page cache, and the WAL again for a file that
  // was loaded unpublished.
  void endLoad() {
    if (loading_) sqlite3_exec(db_, "PRAGMA cache_size=-2000", nullptr, nullptr, nullptr);
    loading_ = false;
    if (backToWal_) sqlite3_exec(db_, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    backToWal_ = false;
  }

  // Deletes record `recno`'s row and memo, written by an insert that
  // failed afterwards (nothing else refers to them yet; when the row itself
  // was refused there is none: the number is one above the highest).
  bool takeBack(std::int64_t recno) {
    for (const char* sql : {"DELETE FROM memos WHERE recno=?1", "DELETE FROM records WHERE recno=?1"}) {
      sqlite3_stmt* s = prepare(sql);
      if (!s) return false;
      sqlite3_bind_int64(s, 1, recno);
      const int rc = sqlite3_step(s);
      sqlite3_reset(s);
      if (rc != SQLITE_DONE) return false;
    }
    return true;
  }

  // Runs `body` atomically: inside the caller's transaction if there is one,
  // else in a transaction of its own that takes the write lock at once.
  template <typename Body>
  Status atomically(Body body) {
    if (inTransaction_) {
      sqlite3_exec(db_, "SAVEPOINT w", nullptr, nullptr, nullptr);
      Status s = body();
      sqlite3_exec(db_, s.ok() ? "RELEASE w" : "ROLLBACK TO w; RELEASE w", nullptr, nullptr, nullptr);
      return s;
    }
    const int rc = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
    if (rc != SQLITE_OK) return statusOf(db_, rc, "escribiendo");
    Status s = body();
    if (s.ok()) {
      if (const int c = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr); c != SQLITE_OK) {
        s = diskFailure(c) ? diskFailureStatus(c, "escribiendo") : Status(kStorageError, detail::sqliteFailure(c, sqlite3_errmsg(db_)));
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
      }
    } else {
      sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    return s;
  }

  const FileDesc& desc_;
  sqlite3* db_;
  bool summed_;
  bool logged_;
  bool memosSummed_;
  KeyOrder keyOrder_;
  std::string rowCols_;  // recno, version, image and the stored sum (NULL without sums)
  bool inTransaction_ = false;
  bool spoilt_ = false;  // a failed write in the transaction could not be taken back
  bool loading_ = false;  // in a transaction begun by beginLoad
  std::vector<std::size_t> deferredKeys_;  // keys whose indexes the load's commit makes
  bool backToWal_ = false;  // an unpublished load left WAL for the rollback journal
  std::map<std::string, sqlite3_stmt*> stmts_;
  std::string insertSql_;
};

// --- the file in its folder ----------------------------------------------------------

class SqlitePlace final : public Place {
 public:
  SqlitePlace(const FileDesc& desc, std::string path)
      : desc_(desc), path_(std::move(path)), diskName_(baseName(path_)) {}

  Status open(Access access, int recoverSeconds, bool checkKeys, std::unique_ptr<Connection>& out) override {
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) return {errno == ENOENT ? kFileNotFound : kAccessDenied, diskName_};
    if (access == Access::Write && ::access(path_.c_str(), W_OK) != 0) return {kAccessDenied, diskName_};
    sqlite3* db = nullptr;
    int format = 0;
    if (Status s = openConnection(access, recoverSeconds, checkKeys, &db, format); !s.ok()) return s;
    out = std::make_unique<SqliteConnection>(desc_, db, format);
    return {};
  }

  Status create() override;
  Status createAndBegin(int, std::unique_ptr<Connection>&) override {
    return {kInvalidCommand, "en una carpeta un archivo nuevo se arma aparte y se pone en su lugar entero"};
  }
  Status rebuildKeys(const KeysOf& keysOf) override;
  Status replaceWith(const std::string& backupPath, bool onlyCheck, const std::string& keepAt) override;
  Status publishBuilt(const std::string& builtPath) override {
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
  Status removeIfEmpty() override {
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
  std::string describe() const override {
    const std::string dir = dirName(path_);
    return "SQLite en la carpeta " + dir +
           (networkFolder(dir) ? " (carpeta de red: diario de reversión, sin WAL)" : " (registro WAL)");
  }

 private:
  // `format`: the file's format once open (kFormatVersion after an upgrade).
  Status openConnection(Access access, int recoverSeconds, bool checkKeys, sqlite3** out, int& format);
  Status leaveWalMode(sqlite3* db);
  Status upgrade(sqlite3* db, int& format);
  Status upgradeSteps(sqlite3* db, int format);
  Status eachBatch(sqlite3* db, const std::string& select, const std::function<Status(const std::vector<Row>&)>& write);
  Status addSums(sqlite3* db, const std::string& table, const std::string& column, const std::string& data);
  Status writeKeys(sqlite3* db, const KeysOf& keysOf, bool upgrading);

  const FileDesc& desc_;
  std::string path_;
  std::string diskName_;
};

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

// Brings a file of an older format to this one, in one write transaction:
// the record sums (format 1: the column, every record's sum), the change
// log (formats 1 and 2), the memo sums (formats 1 to 3), every key in
// Spanish order (formats 1 to 4), the new format in the header. Another
// station may have done it since this one read the format, so it is read
// again under the write lock.
Status SqlitePlace::upgrade(sqlite3* db, int& format) {
  auto exec = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  if (int rc = exec("BEGIN IMMEDIATE"); rc != SQLITE_OK) {
    if ((rc & 0xFF) == SQLITE_BUSY)
      return {kRecordHeld, diskName_ + ": otra estación está escribiendo; no se pudo actualizar el formato del archivo"};
    return statusOf(db, rc, diskName_);
  }
  Status s = readFormat(db, diskName_, format);
  if (s.ok() && format != kFormatVersion) s = upgradeSteps(db, format);
  if (s.ok()) {
    if (int rc = exec("COMMIT"); rc != SQLITE_OK) s = statusOf(db, rc, diskName_ + ": actualizando el formato");
  }
  if (!s.ok()) {
    exec("ROLLBACK");
    return s;
  }
  format = kFormatVersion;
  return {};
}

// The steps of upgrade() from `format`, inside its transaction.
Status SqlitePlace::upgradeSteps(sqlite3* db, int format) {
  auto step = [&](const std::string& sql) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? Status() : statusOf(db, rc, diskName_ + ": actualizando el formato");
  };
  if (format == kFormatWithoutSums)
    if (Status s = addSums(db, "records", "image_sum", "image"); !s.ok()) return s;
  if (Status s = step(createLogSql(desc_)); !s.ok()) return s;
  if (format <= kFormatWithoutMemoSums)
    if (Status s = addSums(db, "memos", "text_sum", "text"); !s.ok()) return s;
  // Keys of other declarations, or marked invalid, are left to the rebuild
  // every open asks for until then (kKeysMustBeRebuilt), which computes them
  // all in this order.
  int read = 0;
  Status declared = format <= kFormatWithOemByteKeys ? readIdentity(db, desc_, diskName_, true, read) : Status();
  if (!declared.ok() && declared.code() != kKeysMustBeRebuilt) return declared;
  if (format <= kFormatWithOemByteKeys && declared.ok()) {
    std::string drop;
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) drop += "DROP INDEX IF EXISTS kidx" + std::to_string(i + 1) + ";";
    if (Status s = step(drop); !s.ok()) return s;
    if (Status s = writeKeys(
            db, [&](const Row& row, std::vector<KeyValue>& keys) { return keysOfRow(desc_, row, keys); }, true);
        !s.ok())
      return s;
  }
  return step("PRAGMA user_version=" + std::to_string(kFormatVersion));
}

// Gives `write` every row of `select` (recno, version, data, sum: a query
// after the record number ?1 in record-number order, a thousand rows at
// most), a batch at a time, each read whole before any of it is written: a
// table read while it is written may give a row again, and a damaged one
// (rows out of order) may never end. A row's sum has its salt taken off.
Status SqlitePlace::eachBatch(sqlite3* db, const std::string& select,
                              const std::function<Status(const std::vector<Row>&)>& write) {
  Once read;
  int rc = sqlite3_prepare_v2(db, select.c_str(), -1, &read.s, nullptr);
  if (rc != SQLITE_OK) return statusOf(db, rc, diskName_);
  std::vector<Row> rows;
  for (std::int64_t after = INT64_MIN;;) {
    rows.clear();
    sqlite3_reset(read.s);
    sqlite3_bind_int64(read.s, 1, after);
    while ((rc = sqlite3_step(read.s)) == SQLITE_ROW) {
      const std::int64_t recno = sqlite3_column_int64(read.s, 0);
      if (recno <= after || (!rows.empty() && recno <= rows.back().recno))
        return {kFileDamaged, diskName_ + ": los registros están fuera de orden (el archivo está dañado)"};
      std::optional<std::uint32_t> sum;
      if (sqlite3_column_type(read.s, 3) != SQLITE_NULL)
        sum = static_cast<std::uint32_t>(sqlite3_column_int64(read.s, 3)) ^ sumSalt(recno);
      rows.push_back({recno, sqlite3_column_int64(read.s, 1), columnBlob(read.s, 2), {}, sum, {}, {}});
    }
    if (rc != SQLITE_DONE) return statusOf(db, rc, diskName_);
    sqlite3_reset(read.s);
    if (rows.empty()) return {};
    if (Status s = write(rows); !s.ok()) return s;
    after = rows.back().recno;
  }
}

// A sum column added to `table` for its `data` column, and every row's sum
// computed (a column added to a table cannot be NOT NULL without a default).
Status SqlitePlace::addSums(sqlite3* db, const std::string& table, const std::string& column, const std::string& data) {
  const std::string what = diskName_ + ": actualizando el formato";
  if (int rc = sqlite3_exec(db, ("ALTER TABLE " + table + " ADD COLUMN " + column + " INTEGER NOT NULL DEFAULT 0").c_str(),
                            nullptr, nullptr, nullptr);
      rc != SQLITE_OK)
    return statusOf(db, rc, what);
  Once write;
  if (int rc = sqlite3_prepare_v2(db, ("UPDATE " + table + " SET " + column + "=?2 WHERE recno=?1").c_str(), -1,
                                  &write.s, nullptr);
      rc != SQLITE_OK)
    return statusOf(db, rc, what);
  return eachBatch(db, "SELECT recno, 0, " + data + ", NULL FROM " + table + " WHERE recno > ?1 ORDER BY recno LIMIT 1000",
                   [&](const std::vector<Row>& rows) -> Status {
                     for (const Row& row : rows) {
                       sqlite3_reset(write.s);
                       sqlite3_bind_int64(write.s, 1, row.recno);
                       sqlite3_bind_int64(write.s, 2, recordSum(row.recno, row.packed));
                       if (int rc = sqlite3_step(write.s); rc != SQLITE_DONE) return statusOf(db, rc, what);
                     }
                     return {};
                   });
}

// Inside the caller's write transaction, which it rolls back on a failure:
// every record's keys computed by `keysOf` and written, then every key's
// index made. The caller has dropped the indexes first: values computed
// anew (in a new order, or of changed declarations) may meet old values of
// records still to be rewritten. `upgrading`: for the failures' words.
Status SqlitePlace::writeKeys(sqlite3* db, const KeysOf& keysOf, bool upgrading) {
  const std::string what = diskName_ + (upgrading ? ": actualizando el formato" : ": reconstruyendo las claves");
  std::string set;
  for (std::size_t i = 0; i < desc_.keys.size(); ++i) set += (i ? ", " : "") + keyColumn(i) + "=?" + std::to_string(i + 2);
  Once write;
  if (int rc = sqlite3_prepare_v2(db, ("UPDATE records SET " + set + " WHERE recno=?1").c_str(), -1, &write.s, nullptr);
      rc != SQLITE_OK)
    return statusOf(db, rc, what);
  std::vector<KeyValue> keys(desc_.keys.size());
  Status s = eachBatch(
      db, "SELECT recno, version, image, image_sum FROM records WHERE recno > ?1 ORDER BY recno LIMIT 1000",
      [&](const std::vector<Row>& rows) -> Status {
        for (const Row& row : rows) {
          if (const char* damage = keysOf(row, keys))
            return upgrading ? damagedInUpgrade(diskName_, row.recno, damage)
                             : Status(kFileDamaged, diskName_ + ": registro " + std::to_string(row.recno) +
                                                        " dañado: " + damage);
          sqlite3_reset(write.s);
          sqlite3_bind_int64(write.s, 1, row.recno);
          for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].present) bindBlob(write.s, static_cast<int>(i) + 2, keys[i].value);
            else sqlite3_bind_null(write.s, static_cast<int>(i) + 2);
          }
          if (int rc = sqlite3_step(write.s); rc != SQLITE_DONE) return statusOf(db, rc, what);
        }
        return {};
      });
  if (!s.ok()) return s;
  for (std::size_t i = 0; i < desc_.keys.size(); ++i) {
    if (sqlite3_exec(db, createIndexSql(desc_, i).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) continue;
    const int rc = sqlite3_extended_errcode(db);
    if ((rc & 0xFF) != SQLITE_CONSTRAINT) return statusOf(db, rc, what);
    return upgrading ? duplicateInUpgrade(desc_, diskName_, i)
                     : Status(kDuplicateKey, std::string(desc_.keys[i].label) + ": " +
                                                 detail::sqliteFailure(rc, sqlite3_errmsg(db)));
  }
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

Status SqlitePlace::rebuildKeys(const KeysOf& keysOf) {
  sqlite3* db = nullptr;
  int format = 0;
  if (Status s = openConnection(Access::Write, 0, false, &db, format); !s.ok()) return s;
  struct Closer {
    sqlite3* db;
    ~Closer() { closeDb(db); }
  } closer{db};
  auto exec = [&](const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); };
  const std::string what = "reconstruyendo " + diskName_;
  if (const int rc = exec("BEGIN IMMEDIATE"); rc != SQLITE_OK)
    return diskFailure(rc) ? diskFailureStatus(rc, diskName_) : Status(kAccessDenied, diskName_ + ": " + detail::sqliteFailure(rc, sqlite3_errmsg(db)));
  // Start from a table with one key column per declared key, and no index:
  // the declarations may have changed since the file was made.
  std::string cols =
      "recno INTEGER PRIMARY KEY, version INTEGER NOT NULL, image BLOB NOT NULL, image_sum INTEGER NOT NULL";
  for (std::size_t i = 0; i < desc_.keys.size(); ++i) cols += ", " + keyColumn(i) + " BLOB";
  Status s;
  if (exec("CREATE TABLE records_new(" + cols + ") STRICT") != SQLITE_OK ||
      exec("INSERT INTO records_new(recno, version, image, image_sum) SELECT recno, version, image, image_sum FROM "
           "records") != SQLITE_OK ||
      exec("DROP TABLE records") != SQLITE_OK || exec("ALTER TABLE records_new RENAME TO records") != SQLITE_OK)
    s = statusOf(db, sqlite3_extended_errcode(db), what);
  if (s.ok()) s = writeKeys(db, keysOf, false);
  if (s.ok() && exec("UPDATE meta SET value='" + identityOf(desc_).keys + "' WHERE name='keys';"
                     "UPDATE meta SET value='1' WHERE name='keys_valid'; COMMIT") != SQLITE_OK)
    s = statusOf(db, sqlite3_extended_errcode(db), what);
  if (!s.ok()) exec("ROLLBACK");
  return s;
}

}  // namespace

std::unique_ptr<Place> sqlitePlace(const FileDesc& desc, const std::string& path) {
  return std::make_unique<SqlitePlace>(desc, path);
}

}  // namespace store::engine
