// One open PostgreSQL data file (PostgresConnection): reads by record
// number and key value (streamed through a read transaction's snapshot),
// each write one statement with its change-log entry, writes answered at
// commit, loads, transactions and the container's own check. Made by the
// place (postgres_place.cpp) through connection().
#include <libpq-fe.h>

#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "postgres_engine.h"
#include "store/record_sum.h"

namespace store::engine::pg {
namespace {

// "kalibreta_k3" -> the third key's label.
std::string keyLabelOfConstraint(const FileDesc& desc, const Tables& t, const std::string& constraint) {
  for (std::size_t i = 0; i < desc.keys.size(); ++i)
    if (constraint == t.index(i)) return std::string(desc.keys[i].label);
  return constraint;
}

class PostgresConnection final : public Connection {
 public:
  // `format`: the file's, once open (sums from 2, the log from 3).
  // `serverHistory`: the server writes the change log (store/src/postgres_guard.h).
  // `s`: the session the file was opened on; a transaction already open on
  // it (a file created inside one) is this file's.
  PostgresConnection(const FileDesc& desc, std::shared_ptr<Session> s, int format, bool serverHistory)
      : desc_(desc),
        t_(desc),
        shared_(std::move(s)),
        summed_(format > kFormatWithoutSums),
        logged_(format > kFormatWithoutLog),
        memosSummed_(format > kFormatWithoutMemoSums),
        keyOrder_(keyOrderOf(format)),
        serverHistory_(logged_ && serverHistory),
        rowCols_(summed_ ? "recno, version, image, image_sum" : "recno, version, image, NULL::bigint") {
    if (shared_->inTransaction_) hold(*shared_);
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) cols_ += ", " + keyColumn(i);
    // A record is read with its memo, in the same round trip.
    if (desc_.hasMemo())
      memoCols_ = ", (SELECT text FROM " + t_.memos + " m WHERE m.recno = " + t_.records + ".recno), " +
                  (memosSummed_ ? "(SELECT text_sum FROM " + t_.memos + " m WHERE m.recno = " + t_.records + ".recno)"
                                : std::string("NULL::bigint"));
  }
  ~PostgresConnection() override {
    if (tx_) (void)rollback();
    shared_->dropReadsOf(this);
  }

  Status first(int key, const std::string& value, Row& row, bool& found) override {
    const std::string c = keyColumn(static_cast<std::size_t>(key));
    Result r = s().run("SELECT " + rowCols_ + memoCols_ + " FROM " + t_.records + " WHERE " + c + " = $1 ORDER BY " + c +
                           ", recno LIMIT 1",
                       Params().bytes(value));
    if (!r.ok()) return s().failure(r, "leyendo");
    found = r.rows() > 0;
    if (found) row = rowOf(r, 0, false);
    return {};
  }

  Status physical(bool forward, std::int64_t recno, int limit, std::deque<Row>& out) override {
    if (streams(forward, limit))
      return streamed({-1, "", forward}, recno, "SELECT " + rowCols_ + memoCols_ + " FROM " + t_.records +
                                                    " WHERE recno > $1 ORDER BY recno",
                      Params().number(recno), limit, out);
    Result r = s().run("SELECT " + rowCols_ + memoCols_ + " FROM " + t_.records +
                           (forward ? " WHERE recno > $1 ORDER BY recno LIMIT $2"
                                    : " WHERE recno < $1 ORDER BY recno DESC LIMIT $2"),
                       Params().number(recno).number(limit));
    return collect(r, out, false);
  }

  Status sameKey(int key, const std::string& value, std::int64_t recno, bool forward, int limit,
                 std::deque<Row>& out) override {
    const std::string c = keyColumn(static_cast<std::size_t>(key));
    Result r = s().run("SELECT " + rowCols_ + ", " + c + memoCols_ + " FROM " + t_.records + " WHERE " + c +
                           " = $1 AND recno " + (forward ? ">" : "<") + " $2 ORDER BY recno" + (forward ? "" : " DESC") +
                           " LIMIT $3",
                       Params().bytes(value).number(recno).number(limit));
    return collect(r, out, true);
  }

  Status beyondKey(int key, const std::string& from, const std::string& bound, bool forward, int limit,
                   std::deque<Row>& out) override {
    const std::string c = keyColumn(static_cast<std::size_t>(key));
    std::string sql = "SELECT " + rowCols_ + ", " + c + memoCols_ + " FROM " + t_.records + " WHERE ";
    Params p;
    p.bytes(from);
    if (forward) {
      sql += c + " > $1";
      if (!bound.empty()) {
        sql += " AND " + c + " < $2 ORDER BY " + c + ", recno LIMIT $3";
        p.bytes(bound);
      } else {
        sql += " ORDER BY " + c + ", recno LIMIT $2";
      }
    } else {
      sql += c + " < $1 AND " + c + " >= $2 ORDER BY " + c + " DESC, recno DESC LIMIT $3";
      p.bytes(bound);
    }
    p.number(limit);
    Result r = s().run(sql, p);
    return collect(r, out, true);
  }

  // One statement a batch. A key with DUP has its index on (kI, recno), which
  // PostgreSQL walks from a row comparison; a unique key has at most one
  // record per value, so starting at the value itself costs nothing.
  Status keyBatch(int key, const std::string& value, std::int64_t recno, const std::string& bound, bool forward,
                  int limit, std::deque<Row>& out) override {
    const std::string c = keyColumn(static_cast<std::size_t>(key));
    const bool dup = desc_.keys[static_cast<std::size_t>(key)].dup;
    std::string sql =
        "SELECT " + rowCols_ + ", " + c + memoCols_ + " FROM " + t_.records + " WHERE " + c + " IS NOT NULL AND ";
    if (dup) sql += std::string("(") + c + ", recno) " + (forward ? ">" : "<") + " ($1, $2)";
    else sql += c + (forward ? " >= $1 AND (" : " <= $1 AND (") + c + (forward ? " > $1 OR recno > $2)" : " < $1 OR recno < $2)");
    Params p;
    p.bytes(value).number(recno);
    if (forward && !bound.empty()) {
      sql += " AND " + c + " < $3";
      p.bytes(bound);
    } else if (!forward) {
      sql += " AND " + c + " >= $3";
      p.bytes(bound);
    }
    sql += forward ? " ORDER BY " + c + ", recno" : " ORDER BY " + c + " DESC, recno DESC";
    if (streams(forward, limit)) return streamed({key, bound, forward}, recno, sql, p, limit, out, &value);
    sql += " LIMIT $" + std::to_string(p.values.size() + 1);
    p.number(limit);
    Result r = s().run(sql, p);
    return collect(r, out, true);
  }

  void readAhead(std::int64_t recno) override {
    Session& on = s();
    ahead_ = {};
    on.readWithNext(this, recordSql(), Params().number(recno), [this, &on, recno](Result& r) {
      if (!r.ok()) return;
      ahead_ = {&on, on.trips(), recno, r.rows() > 0, {}};
      if (ahead_.found) ahead_.row = rowOf(r, 0, false);
    });
  }

  Status record(std::int64_t recno, Row& row, bool& found) override {
    Session& on = s();
    if (ahead_.on == &on && ahead_.recno == recno && ahead_.trip == on.trips()) {
      found = ahead_.found;
      if (found) row = std::move(ahead_.row);
      ahead_ = {};
      return {};
    }
    ahead_ = {};
    Result r = on.run(recordSql(), Params().number(recno));
    if (!r.ok()) return s().failure(r, "leyendo");
    found = r.rows() > 0;
    if (found) row = rowOf(r, 0, false);
    return {};
  }

  Status keyValue(int key, std::int64_t recno, std::string& value, bool& found) override {
    Result r = s().run("SELECT " + keyColumn(static_cast<std::size_t>(key)) + " FROM " + t_.records +
                           " WHERE recno = $1",
                       Params().number(recno));
    if (!r.ok()) return s().failure(r, "leyendo");
    found = r.rows() > 0 && !r.null(0, 0);
    if (found) value = r.text(0, 0);
    return {};
  }

  Status memo(std::int64_t recno, std::string& oem, std::optional<std::uint32_t>& sum) override {
    oem.clear();
    sum.reset();
    Result r = s().run(std::string("SELECT text, ") + (memosSummed_ ? "text_sum" : "NULL::bigint") + " FROM " +
                           t_.memos + " WHERE recno = $1",
                       Params().number(recno));
    if (!r.ok()) return s().failure(r, "leyendo memo");
    if (r.rows() == 0) return {};
    oem = r.text(0, 0);
    if (!r.null(0, 1)) sum = static_cast<std::uint32_t>(r.int64(0, 1)) ^ sumSalt(recno);
    return {};
  }

  Status count(std::int64_t& n) override {
    Result r = s().run("SELECT count(*) FROM " + t_.records);
    if (!r.ok()) return s().failure(r, "contando");
    n = r.int64(0, 0);
    return {};
  }

  bool summed() const override { return summed_; }
  bool memosSummed() const override { return memosSummed_; }
  KeyOrder keyOrder() const override { return keyOrder_; }
  Status formatNow(int& format) override {
    Result r = s().run("SELECT value FROM " + t_.meta + " WHERE name = $1", Params().text("format"));
    if (!r.ok()) return s().failure(r, "leyendo");
    const std::string text = r.rows() > 0 ? r.text(0, 0) : "";
    format = 0;
    std::from_chars(text.data(), text.data() + text.size(), format);
    return {};
  }
  bool logged() const override { return logged_; }

  Status changes(const ChangeQuery& q, std::int64_t afterSeq, int limit, std::vector<Change>& out) override {
    // The person's name came with the people (store/server_people.h): a log
    // the server wrote before has no column for it until the rights are
    // given again.
    auto read = [&](bool person) {
      return s().run("SELECT seq, at_ms, recno, kind, image_before, image_after, host, station_user, " +
                         std::string(serverHistory_ ? "by_server, reported_host, reported_user, "
                                                    : "false, NULL::text, NULL::text, ") +
                         (serverHistory_ && person ? "person" : "NULL::text") + " FROM " + t_.changes +
                         " WHERE seq > $1 AND ($2 = 0 OR recno = $2) AND at_ms BETWEEN $3 AND $4 ORDER BY seq "
                         "LIMIT $5",
                     Params().number(afterSeq).number(q.recno).number(q.fromMs).number(q.toMs).number(limit));
    };
    Result r = read(!noPersonColumn_);
    if (!r.ok() && r.sqlstate() == "42703" && !noPersonColumn_) {
      noPersonColumn_ = true;
      r = read(false);
    }
    if (!r.ok()) return s().failure(r, "leyendo el historial");
    for (int i = 0; i < r.rows(); ++i) {
      Change& c = out.emplace_back();
      c.seq = r.int64(i, 0);
      c.atMs = r.int64(i, 1);
      c.recno = r.int64(i, 2);
      c.kind = static_cast<ChangeKind>(r.int64(i, 3));
      if (!r.null(i, 4)) c.before = r.text(i, 4);
      if (!r.null(i, 5)) c.after = r.text(i, 5);
      c.host = r.text(i, 6);
      c.user = r.text(i, 7);
      c.byServer = r.truth(i, 8);
      if (!r.null(i, 9)) c.reportedHost = r.text(i, 9);
      if (!r.null(i, 10)) c.reportedUser = r.text(i, 10);
      if (!r.null(i, 11)) c.person = r.text(i, 11);
    }
    return {};
  }

  Status logSwitch(LogSwitch& out) override {
    out = {};
    if (!logged_) return {};
    Result r = s().run("SELECT name, value FROM " + t_.meta + " WHERE name IN ('change_log', 'change_log_since')");
    if (!r.ok()) return s().failure(r, "leyendo el historial");
    for (int i = 0; i < r.rows(); ++i) {
      const std::string value = r.text(i, 1);
      if (r.text(i, 0) == "change_log") out.on = value == "1";
      else std::from_chars(value.data(), value.data() + value.size(), out.since);
    }
    return {};
  }

  Status setLogSwitch(bool on, std::optional<std::int64_t> since) override {
    if (!logged_) return {kAccessDenied, "el archivo no tiene historial"};
    const std::string upsert = " ON CONFLICT (name) DO UPDATE SET value = EXCLUDED.value";
    Params p;
    p.text(on ? "1" : "0");
    std::string sql = "INSERT INTO " + t_.meta + " (name, value) VALUES ('change_log', $1)";
    if (on || since) {
      sql += ", ('change_log_since', coalesce($2::bigint, (SELECT max(seq) FROM " + t_.changes + "), 0)::text)";
      if (since) p.number(*since);
      else p.null();
    }
    Result r = s().run(sql + upsert, p);
    return r.ok() ? Status() : s().failure(r, "cambiando el historial");
  }

  Status insertChangeAt(const Change& c) override {
    Params p;
    changeParams(p, c);
    p.number(c.recno).number(c.seq);
    Result r = s().run("INSERT INTO " + t_.changes +
                           " (at_ms, kind, image_before, image_after, host, station_user, recno, seq) VALUES "
                           "($1, $2, $3, $4, $5, $6, $7, $8)",
                       p);
    return r.ok() ? Status() : s().failure(r, "copiando el historial");
  }

  Status update(std::int64_t recno, std::int64_t version, const std::string& packed, std::uint32_t crc,
                const std::vector<int>& changed, const std::vector<KeyValue>& keys, const std::string* memo,
                bool& matched, const Change* change) override {
    if (Status st = serverLogs(change); !st.ok()) return st;
    std::string sql = "UPDATE " + t_.records + " SET version = version + 1, image = $1, image_sum = $4";
    Params p;
    p.bytes(packed).number(recno).number(version).number(crc ^ sumSalt(recno));
    for (int i : changed) {
      sql += ", " + keyColumn(static_cast<std::size_t>(i)) + " = $" + std::to_string(p.values.size() + 1);
      if (keys[i].present) p.bytes(keys[i].value);
      else p.null();
    }
    sql += " WHERE recno = $2 AND version = $3";
    if (tx_ && answersAtCommit_ && !memo) {
      // Inside a transaction the write does not wait for its answer: it
      // goes with the next statement or the commit, which fails if it did
      // (and the transaction can only be rolled back). A write that matches
      // no row (a line another station changed) must stop the server from
      // running what follows in the same trip, COMMIT included: it divides
      // by the rows it changed.
      sql += " RETURNING recno";
      const std::string stop = "SELECT 1 / count(*) FROM w";
      const std::string logging = change ? logged(sql, stop, p, *change) : sql;
      sql = logging != sql ? logging : "WITH w AS (" + sql + ") " + stop;
      s().deferWrite(sql, std::move(p), [this, recno](const Result& r) -> Status {
        if (r.ok()) return {};
        if (r.sqlstate() == "22012")
          return {kRecordChanged, std::string(desc_.diskName) + ": registro " + std::to_string(recno)};
        return writeFailure(r, "escribiendo");
      });
      matched = true;
      return {};
    }
    if (change) sql = logged(sql + " RETURNING recno", "SELECT count(*) FROM w", p, *change);
    return atomically(memo != nullptr, [&]() -> Status {
      Result r = s().write(sql, p);
      if (!r.ok()) return writeFailure(r, "escribiendo");
      matched = change ? r.int64(0, 0) > 0 : std::strcmp(PQcmdTuples(r.r), "0") != 0;
      if (matched && memo) return writeMemo(recno, *memo);
      return {};
    });
  }

  Status insert(const std::string& packed, std::uint32_t crc, const std::vector<KeyValue>& keys,
                const std::string& memo, std::int64_t& recno, const Change* change) override {
    if (Status st = serverLogs(change); !st.ok()) return st;
    // The server picks the record number, and the same statement salts the
    // sum with it.
    if (insertSql_.empty()) {
      insertSql_ = "INSERT INTO " + t_.records + " (recno, version, image, image_sum" + cols_ + ") SELECT n, 1, $1::bytea, $2::bigint # " +
                   saltSql("n");
      for (std::size_t i = 0; i < desc_.keys.size(); ++i) insertSql_ += ", $" + std::to_string(i + 3) + "::bytea";
      insertSql_ += " FROM (SELECT nextval(pg_get_serial_sequence('" + t_.records + "', 'recno')) AS n) s RETURNING recno";
    }
    Params p;
    p.bytes(packed).number(crc);
    for (const KeyValue& k : keys) {
      if (k.present) p.bytes(k.value);
      else p.null();
    }
    if (loading_ && memo.empty()) return loadInsert(p, keys, recno, change);
    const std::string sql = change ? logged(insertSql_, "SELECT recno FROM w", p, *change) : insertSql_;
    return atomically(!memo.empty(), [&]() -> Status {
      Result r = s().write(sql, p);
      if (!r.ok()) return writeFailure(r, "agregando");
      recno = r.int64(0, 0);
      if (!memo.empty()) return writeMemo(recno, memo);
      return {};
    });
  }

  Status remove(std::int64_t recno, std::int64_t version, bool& matched, const Change* change) override {
    if (Status st = serverLogs(change); !st.ok()) return st;
    Params p;
    p.number(recno).number(version);
    std::string sql = "DELETE FROM " + t_.records + " WHERE recno = $1 AND version = $2";
    if (change) sql = logged(sql + " RETURNING recno", "SELECT count(*) FROM w", p, *change);
    return atomically(desc_.hasMemo(), [&]() -> Status {
      Result r = s().write(sql, p);
      if (!r.ok()) return s().failure(r, "borrando");
      matched = change ? r.int64(0, 0) > 0 : std::strcmp(PQcmdTuples(r.r), "0") != 0;
      if (matched && desc_.hasMemo()) return writeMemo(recno, {});
      return {};
    });
  }

  Status insertAt(const Row& row, const std::vector<KeyValue>& keys, const std::string& memo) override {
    std::string sql =
        "INSERT INTO " + t_.records + " (recno, version, image, image_sum" + cols_ + ") VALUES ($1, $2, $3, $4";
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) sql += ", $" + std::to_string(i + 5);
    sql += ")";
    Params p;
    p.number(row.recno).number(row.version).bytes(row.packed).number(row.sum.value_or(0) ^ sumSalt(row.recno));
    for (const KeyValue& k : keys) {
      if (k.present) p.bytes(k.value);
      else p.null();
    }
    return atomically(!memo.empty(), [&]() -> Status {
      Result r = s().write(sql, p);
      if (!r.ok()) return writeFailure(r, "copiando");
      if (!memo.empty()) return writeMemo(row.recno, memo);
      return {};
    });
  }

  Status finishCopy() override {
    // Records and entries given their numbers leave the identities behind;
    // later adds number on from the highest.
    std::string sql = "SELECT setval(pg_get_serial_sequence('" + t_.records + "', 'recno'), "
                      "coalesce(max(recno), 1), max(recno) IS NOT NULL) FROM " + t_.records;
    if (logged_)
      sql += "; SELECT setval(pg_get_serial_sequence('" + t_.changes + "', 'seq'), coalesce(max(seq), 1), "
             "max(seq) IS NOT NULL) FROM " + t_.changes;
    Result r = s().exec(sql);
    return r.ok() ? Status() : s().failure(r, "copiando");
  }

  // A load's adds go without a savepoint each (see loadInsert).
  Status beginLoad(int timeoutSeconds, bool unpublished) override {
    (void)unpublished;
    Status st = begin(timeoutSeconds);
    loading_ = st.ok();
    loadSpoilt_ = false;
    return st;
  }

  Status beginAnsweredAtCommit(int timeoutSeconds) override {
    Status st = begin(timeoutSeconds);
    answersAtCommit_ = st.ok();
    return st;
  }

  bool beginsWhenItSends() const override { return true; }

  // BEGIN goes with the transaction's first statement, in its round trip.
  Status begin(int timeoutSeconds) override {
    Session& on = s();
    if (!on.alive())
      if (Status st = on.connect(0); !st.ok()) return st;
    on.sendWithNext("BEGIN");
    on.sendWithNext("SET LOCAL lock_timeout = " + std::to_string(timeoutSeconds * 1000));
    hold(on);
    return {};
  }

  Status beginRead() override {
    // One snapshot for the whole transaction, fixed by its first statement.
    Session& on = s();
    Result r = on.exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT count(*) FROM " + t_.meta);
    if (!r.ok()) {
      Status st = on.failure(r, "iniciando la lectura");
      on.exec("ROLLBACK");
      return st;
    }
    hold(on);
    snapshot_ = true;
    return {};
  }

  Status commit() override {
    // The transaction stays, for the caller's rollback.
    if (loadSpoilt_) return {kStorageError, "una escritura fallida no pudo deshacerse; no se guardó nada"};
    answersAtCommit_ = false;
    snapshot_ = false;
    stream_ = {};
    loading_ = false;
    if (s().hasPending() && !s().hasDeferred()) {  // nothing was sent: nothing to commit
      s().dropPending();
      release();
      return {};
    }
    // The deferred writes go with COMMIT; the first that fails stops it.
    Result r = s().exec("COMMIT");
    const bool committed = r.ok() && std::strcmp(PQcmdStatus(r.r), "COMMIT") == 0;
    Status st = committed ? Status() : s().failure(r, "confirmando la transacción");
    if (!committed && st.ok()) st = Status(kStorageError, "la transacción se deshizo");
    if (!committed) {
      // A deferred write failed: the server's transaction waits to be
      // rolled back, and the session is fit for use again after it.
      s().dropDeferred();
      if (s().alive()) Result(PQexec(s().conn(), "ROLLBACK"));
    }
    release();
    return st;
  }

  Status rollback() override {
    answersAtCommit_ = false;
    snapshot_ = false;
    stream_ = {};
    loading_ = false;
    loadSpoilt_ = false;
    if (!tx_) return {};
    Session& on = s();
    release();
    on.forgetStation();
    const bool sentNothing = on.hasPending();
    on.dropDeferred();
    if (sentNothing) {  // nothing was sent: nothing to take back
      on.dropPending();
      return {};
    }
    if (!on.alive()) return {};  // a lost connection took its transaction with it
    Result r = on.exec("ROLLBACK");
    return r.ok() ? Status() : on.failure(r, "deshaciendo la transacción");
  }

  Status checkStorage(std::vector<std::string>& problems) override {
    // Every key's index present and valid.
    Result r = s().run("SELECT c.relname, i.indisvalid FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                       "WHERE i.indrelid = to_regclass($1)",
                       Params().text(t_.records));
    if (!r.ok()) return s().failure(r, "verificando");
    std::map<std::string, bool> indexes;
    for (int i = 0; i < r.rows(); ++i) indexes[r.text(i, 0)] = r.truth(i, 1);
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) {
      const auto it = indexes.find(t_.index(i));
      if (it == indexes.end()) problems.push_back("contenedor: falta el índice de " + std::string(desc_.keys[i].label));
      else if (!it->second) problems.push_back("contenedor: el índice de " + std::string(desc_.keys[i].label) + " no es válido");
    }
    Result orphans = s().exec("SELECT count(*) FROM " + t_.memos + " m WHERE NOT EXISTS (SELECT 1 FROM " + t_.records +
                              " r WHERE r.recno = m.recno)");
    if (!orphans.ok()) return s().failure(orphans, "verificando");
    if (orphans.int64(0, 0) > 0)
      problems.push_back("contenedor: " + std::to_string(orphans.int64(0, 0)) + " memos sin registro");
    return {};
  }

  Status scan(const std::function<void(const Row&, const std::vector<KeyValue>&)>& each) override {
    // In batches by record number, so memory stays bounded.
    std::vector<KeyValue> keys(desc_.keys.size());
    std::int64_t after = 0;
    for (;;) {
      Result r = s().run("SELECT " + rowCols_ + cols_ + " FROM " + t_.records +
                             " WHERE recno > $1 ORDER BY recno LIMIT 1000",
                         Params().number(after));
      if (!r.ok()) return s().failure(r, "verificando");
      if (r.rows() == 0) return {};
      for (int row = 0; row < r.rows(); ++row) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
          const int col = static_cast<int>(i) + 4;
          keys[i].present = !r.null(row, col);
          keys[i].value = keys[i].present ? r.text(row, col) : std::string();
        }
        const Row read = rowOf(r, row, false, false);
        after = read.recno;
        each(read, keys);
      }
    }
  }

 private:
  std::string recordSql() const {
    return "SELECT " + rowCols_ + memoCols_ + " FROM " + t_.records + " WHERE recno = $1";
  }

  // The session this file's statements go through: its transaction's; else
  // the shared one, unless another file's transaction holds it, and then a
  // connection of this file's own (postgres_session.h).
  Session& s() {
    if (tx_) return *tx_;
    if (!shared_->inTransaction_ || shared_->holder_ == this) return *shared_;
    if (!own_) own_ = shared_->sibling();
    return *own_;
  }
  // This file's transaction is open on `on`.
  void hold(Session& on) {
    on.inTransaction_ = true;
    on.holder_ = this;
    tx_ = &on;
  }
  // This file's transaction has ended.
  void release() {
    if (!tx_) return;
    tx_->inTransaction_ = false;
    tx_->holder_ = nullptr;
    tx_ = nullptr;
  }

  // Where the server writes the log, a write's entry is its to make: the
  // station only tells it its name, and `change` is dropped.
  Status serverLogs(const Change*& change) {
    if (!serverHistory_ || !change) return {};
    const Change* c = change;
    change = nullptr;
    return s().tellStation(c->host, c->user);
  }

  // A sequence read through a snapshot (beginRead) in large batches, as an
  // export reads a whole file, is one query whose rows come as they are
  // read (Session::startStream): one round trip for the whole file instead
  // of one per batch.
  struct StreamOf {
    int key = -1;  // -1: record-number order
    std::string bound;
    bool forward = true;
  };
  struct Stream {
    StreamOf of;
    bool open = false;
    std::int64_t lastRecno = 0;
    std::string lastKey;
  };

  bool streams(bool forward, int limit) const { return snapshot_ && forward && limit >= 512; }

  // The next `limit` rows of the sequence `of` after (`value`, `recno`):
  // from the stream that left off there, or from a new one of `sql`.
  Status streamed(const StreamOf& of, std::int64_t recno, const std::string& sql, const Params& p, int limit,
                  std::deque<Row>& out, const std::string* value = nullptr) {
    const bool goesOn = stream_.open && s().streaming() && stream_.of.key == of.key &&
                        stream_.of.bound == of.bound && stream_.lastRecno == recno &&
                        (!value || *value == stream_.lastKey);
    if (!goesOn) {
      stream_ = {of, true, recno, value ? *value : std::string()};
      if (!s().startStream(sql, p)) {
        stream_.open = false;
        return s().failure(Result(), "leyendo");
      }
    }
    Result r;
    for (int n = 0; n < limit; ++n) {
      if (!s().nextStreamRow(r)) {
        stream_.open = false;
        return r.r ? s().failure(r, "leyendo") : Status();
      }
      Row row = rowOf(r, 0, of.key >= 0);
      stream_.lastRecno = row.recno;
      stream_.lastKey = row.key;
      out.push_back(std::move(row));
    }
    return {};
  }

  Status collect(const Result& r, std::deque<Row>& out, bool withKey) {
    if (!r.ok()) return s().failure(r, "leyendo");
    for (int i = 0; i < r.rows(); ++i) out.push_back(rowOf(r, i, withKey));
    return {};
  }

  // Row `i` of a statement that selects rowCols_ and then, `withKey`, a key.
  // The sum comes back without its salt: the CRC this record number's image
  // should have.
  // Then, when the statement selects memoCols_ too (after the key), the
  // record's memo and its sum.
  Row rowOf(const Result& r, int i, bool withKey, bool withMemo = true) const {
    Row row{r.int64(i, 0), r.int64(i, 1), r.text(i, 2), withKey ? r.text(i, 4) : std::string(), std::nullopt, {}, {}};
    if (!r.null(i, 3)) row.sum = static_cast<std::uint32_t>(r.int64(i, 3)) ^ sumSalt(row.recno);
    const int memoCol = withKey ? 5 : 4;
    if (withMemo && !memoCols_.empty()) {
      row.memo.emplace(r.null(i, memoCol) ? std::string() : r.text(i, memoCol));
      if (!r.null(i, memoCol + 1)) row.memoSum = static_cast<std::uint32_t>(r.int64(i, memoCol + 1)) ^ sumSalt(row.recno);
    }
    return row;
  }

  // An add of a load, one statement without a savepoint of its own: a
  // record that would duplicate a unique key is not inserted (ON CONFLICT
  // DO NOTHING: no row comes back) and the load goes on, as with the
  // savepoint a write has elsewhere in a transaction; any other failure
  // leaves the server's transaction fit only for a rollback, and commit()
  // refuses. A load of many records pays no subtransaction per record.
  Status loadInsert(Params& p, const std::vector<KeyValue>& keys, std::int64_t& recno, const Change* change) {
    if (loadInsertSql_.empty()) {
      loadInsertSql_ = insertSql_;
      loadInsertSql_.insert(loadInsertSql_.rfind(" RETURNING recno"), " ON CONFLICT DO NOTHING");
    }
    const std::string sql = change ? logged(loadInsertSql_, "SELECT recno FROM w", p, *change) : loadInsertSql_;
    Result r = s().run(sql, p);
    if (!r.ok()) {
      loadSpoilt_ = true;
      return writeFailure(r, "agregando");
    }
    if (r.rows() == 0) return {kDuplicateKey, duplicatedKey(keys)};
    recno = r.int64(0, 0);
    return {};
  }

  // The label of the first unique key whose value `keys` holds already.
  std::string duplicatedKey(const std::vector<KeyValue>& keys) {
    std::vector<std::string> sql;
    std::vector<Params> params;
    std::vector<std::size_t> which;
    for (std::size_t i = 0; i < desc_.keys.size() && i < keys.size(); ++i) {
      if (desc_.keys[i].dup || !keys[i].present) continue;
      sql.push_back("SELECT EXISTS (SELECT 1 FROM " + t_.records + " WHERE " + keyColumn(i) + " = $1)");
      params.push_back(Params().bytes(keys[i].value));
      which.push_back(i);
    }
    std::vector<Session::Step> steps;
    for (std::size_t j = 0; j < sql.size(); ++j) steps.push_back({&sql[j], &params[j]});
    std::vector<Result> found = s().runTogether(steps);
    for (std::size_t j = 0; j < found.size(); ++j)
      if (found[j].ok() && found[j].rows() > 0 && found[j].truth(0, 0)) return std::string(desc_.keys[which[j]].label);
    return "";
  }

  Status writeFailure(const Result& r, std::string_view what) {
    if (r.sqlstate() == "23505") return {kDuplicateKey, keyLabelOfConstraint(desc_, t_, r.constraint())};
    return s().failure(r, what);
  }

  // The entry's values as parameters: time, kind, images, station.
  static void changeParams(Params& p, const Change& c) {
    p.number(c.atMs).number(static_cast<int>(c.kind));
    if (c.before) p.bytes(*c.before);
    else p.null();
    if (c.after) p.bytes(*c.after);
    else p.null();
    p.text(c.host).text(c.user);
  }

  // `write` (returning recno) with `change` appended to the log in the same
  // statement, while the log is switched on; `result` selects from the
  // write (w). The entry's values are added to `p`.
  std::string logged(const std::string& write, const std::string& result, Params& p, const Change& change) const {
    if (!logged_) return write;
    const int n = static_cast<int>(p.values.size());
    changeParams(p, change);
    auto at = [&](int i) { return "$" + std::to_string(n + i); };
    return "WITH w AS (" + write + "), l AS (INSERT INTO " + t_.changes +
           " (at_ms, kind, image_before, image_after, host, station_user, recno) SELECT " + at(1) + "::bigint, " +
           at(2) + "::smallint, " + at(3) + "::bytea, " + at(4) + "::bytea, " + at(5) + "::text, " + at(6) +
           "::text, w.recno FROM w WHERE (SELECT value FROM " + t_.meta + " WHERE name = 'change_log') = '1') " +
           result;
  }

  Status writeMemo(std::int64_t recno, const std::string& oem) {
    Result r = oem.empty() ? s().run("DELETE FROM " + t_.memos + " WHERE recno = $1", Params().number(recno))
                           : s().run("INSERT INTO " + t_.memos + " (recno, text, text_sum) VALUES ($1, $2, $3) "
                                     "ON CONFLICT (recno) DO UPDATE SET text = EXCLUDED.text, "
                                     "text_sum = EXCLUDED.text_sum",
                                     Params().number(recno).bytes(oem).number(recordSum(recno, oem)));
    return r.ok() ? Status() : s().failure(r, "escribiendo memo");
  }

  // Runs `body` atomically: a statement alone is; two (a record and its
  // memo) run in a savepoint of the caller's transaction or a transaction of
  // their own.
  template <typename Body>
  Status atomically(bool twoStatements, Body body) {
    if (!twoStatements) return body();
    const bool own = !s().inTransaction_;
    Result b = s().exec(own ? "BEGIN" : "SAVEPOINT w");
    if (!b.ok()) return s().failure(b, "escribiendo");
    Status st = body();
    if (st.ok()) {
      Result c = s().exec(own ? "COMMIT" : "RELEASE SAVEPOINT w");
      if (!c.ok() || (own && std::strcmp(PQcmdStatus(c.r), "COMMIT") != 0)) st = s().failure(c, "escribiendo");
    } else if (s().alive()) {
      s().exec(own ? "ROLLBACK" : "ROLLBACK TO SAVEPOINT w; RELEASE SAVEPOINT w");
    }
    return st;
  }

  const FileDesc& desc_;
  Tables t_;
  std::shared_ptr<Session> shared_;  // the session the thread's files share on this server
  std::unique_ptr<Session> own_;     // see s()
  Session* tx_ = nullptr;            // the session of this file's transaction, while one is open
  // A record read ahead (readAhead): on which session, in which of its
  // trips, and what came.
  struct ReadAhead {
    Session* on = nullptr;
    std::int64_t trip = 0;
    std::int64_t recno = 0;
    bool found = false;
    Row row;
  } ahead_;
  bool summed_;
  bool logged_;
  bool memosSummed_;
  KeyOrder keyOrder_;
  bool serverHistory_;
  bool noPersonColumn_ = false;
  std::string rowCols_;  // recno, version, image and the stored sum (NULL without sums)
  std::string memoCols_;  // the memo's text and sum, for a file with a memo
  bool answersAtCommit_ = false;  // in a transaction begun by beginAnsweredAtCommit
  bool snapshot_ = false;         // in a read transaction (beginRead)
  Stream stream_;
  std::string cols_;
  std::string insertSql_;
  std::string loadInsertSql_;  // insertSql_ that skips a duplicate (loadInsert)
  bool loading_ = false;       // in a transaction begun by beginLoad
  bool loadSpoilt_ = false;    // an add of the load failed: only a rollback is left
};

}  // namespace

std::unique_ptr<Connection> connection(const FileDesc& desc, std::shared_ptr<Session> s, int format,
                                       bool serverHistory) {
  return std::make_unique<PostgresConnection>(desc, std::move(s), format, serverHistory);
}

}  // namespace store::engine::pg
