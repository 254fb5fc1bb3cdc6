// One open SQLite data file (SqliteConnection): reads by record number and
// key value, each write atomic with its change-log entry, transactions
// (write, load, read) and the container's own check. Made by the place's
// open (sqlite_open.cpp) through connection().
#include <charconv>
#include <map>

#include "failure_texts.h"
#include "sqlite_engine.h"
#include "store/record_sum.h"

namespace store::engine::sqlite {
namespace {

// The page cache of a load (beginLoad), which also bounds the memory that
// sorts each key at its commit: 8 MiB, whatever the load's size.
constexpr const char* kLoadCache = "PRAGMA cache_size=-8192";

// "UNIQUE constraint failed: records.k1" -> the key's label.
std::string keyLabelOfConstraint(const FileDesc& desc, std::string_view message) {
  const auto dot = message.rfind(".k");
  int index = 0;
  if (dot != std::string_view::npos) std::from_chars(message.data() + dot + 2, message.data() + message.size(), index);
  if (index >= 1 && index <= static_cast<int>(desc.keys.size())) return std::string(desc.keys[index - 1].label);
  return std::string(message);
}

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

}  // namespace

std::unique_ptr<Connection> connection(const FileDesc& desc, sqlite3* db, int format) {
  return std::make_unique<SqliteConnection>(desc, db, format);
}

}  // namespace store::engine::sqlite
