// The PostgreSQL engine: one database holds one school; each data file is a
// set of tables named after the file (its label in lower case, "kalibreta"):
//
//   <file>_meta     (name text PRIMARY KEY, value text NOT NULL): application
//                   "KAMO", format (3), file label, record size, memo size,
//                   layout fingerprint, keys fingerprint, keys_valid,
//                   change_log ('1' on, '0' off), change_log_since (the last
//                   entry when it was last switched on)
//   <file>_records  (recno bigint identity PRIMARY KEY, version bigint,
//                    image bytea, image_sum bigint, k1 bytea, ..., kN bytea):
//                   the OEM image run-length encoded; image_sum its CRC-32C
//                   salted with recno (store/record_sum.h); kI the record's
//                   encoded value in key I, NULL when an OPT key leaves the
//                   record out
//   <file>_memos    (recno bigint PRIMARY KEY, text bytea): memo text in the
//                   OEM page without trailing spaces; no row for an empty memo
//   <file>_kI       index on records(kI, recno) WHERE kI IS NOT NULL; on (kI)
//                   alone and UNIQUE for keys without DUP. bytea compares byte
//                   by byte, so the key encoding keeps its order.
//   <file>_changes  (seq bigint identity PRIMARY KEY, at_ms bigint, recno
//                   bigint, kind smallint, image_before bytea, image_after
//                   bytea, host text, station_user text): the change log
//                   (store/change_log.h), images packed as in records. A
//                   write and its entry are one statement (the write in a
//                   data-modifying WITH, the entry inserted from what it
//                   returns, only while meta's change_log is '1'), so a save
//                   stays one round trip. Roles that may write the
//                   records need INSERT on it (an upgrade grants it to
//                   those that had UPDATE on the records).
//
// Format 2 is format 3 without the changes table and its meta rows; format 1
// is format 2 without image_sum. A read-write open upgrades either in one
// transaction under the same advisory lock as creation, so a second station
// opening it at once waits and finds it done: the column is added, every sum
// computed and stored a thousand rows a statement, the log made (switched as
// the declaration says), the format set to 3. Only the tables' owner may
// change them; anyone else gets kAccessDenied (read-only) until the owner has
// opened the file once. Read only, format 1 is read without sums and formats
// 1 and 2 without a log. A later format is refused.
//
// Every statement is parameterised; table and index names are built only
// from the declaration's own labels. Stations conflict on rows, not on files:
// a write waits for another station's uncommitted change to the same record
// up to the lock timeout (2 seconds, or the transaction's own timeout).
#include <libpq-fe.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine.h"
#include "store/origin.h"
#include "store/record_sum.h"

namespace store::engine {
namespace {

constexpr int kDefaultLockMs = 2000;
// How long an upgrade of the format waits for the tables: longer than a
// save's lock wait, since every other station's statements must end first.
constexpr int kUpgradeLockMs = 10000;

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string keyColumn(std::size_t i) { return "k" + std::to_string(i + 1); }

// The salt of record_sum.h in SQL, for the record number `recno` (an SQL
// expression): the product of two 32-bit values stays below 2^63.
std::string saltSql(const std::string& recno) {
  return "(" + recno + " % 4294967296 * " + std::to_string(kSumSaltFactor) + " % 4294967296)";
}

// A query's result, cleared when it goes out of scope.
struct Result {
  PGresult* r = nullptr;
  explicit Result(PGresult* p = nullptr) : r(p) {}
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  Result(Result&& o) noexcept : r(o.r) { o.r = nullptr; }
  Result& operator=(Result&& o) noexcept {
    std::swap(r, o.r);
    return *this;
  }
  ~Result() { PQclear(r); }
  ExecStatusType status() const { return r ? PQresultStatus(r) : PGRES_FATAL_ERROR; }
  bool ok() const { return status() == PGRES_COMMAND_OK || status() == PGRES_TUPLES_OK; }
  int rows() const { return PQntuples(r); }
  bool null(int row, int col) const { return PQgetisnull(r, row, col); }
  std::string text(int row, int col) const { return {PQgetvalue(r, row, col), static_cast<std::size_t>(PQgetlength(r, row, col))}; }
  // Prepared statements return binary values (bytea as its bytes, integers
  // big-endian, booleans one byte); statements run once return text.
  std::int64_t int64(int row, int col) const {
    const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, col));
    const int n = PQgetlength(r, row, col);
    if (PQfformat(r, col) == 1) {
      std::uint64_t v = 0;
      for (int i = 0; i < n; ++i) v = v << 8 | p[i];
      if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
      return static_cast<std::int64_t>(v);
    }
    std::int64_t v = 0;
    std::from_chars(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(p) + n, v);
    return v;
  }
  bool truth(int row, int col) const {
    const char* p = PQgetvalue(r, row, col);
    return PQfformat(r, col) == 1 ? PQgetlength(r, row, col) > 0 && p[0] != 0 : p[0] == 't';
  }
  std::string sqlstate() const {
    const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
    return s ? s : "";
  }
  std::string constraint() const {
    const char* s = r ? PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME) : nullptr;
    return s ? s : "";
  }
};

// Parameters of one statement: text or binary (bytea) values.
struct Params {
  std::vector<std::string> values;
  std::vector<int> binary;
  std::vector<bool> isNull;
  Params& text(std::string v) {
    values.push_back(std::move(v));
    binary.push_back(0);
    isNull.push_back(false);
    return *this;
  }
  Params& bytes(const std::string& v) {
    values.push_back(v);
    binary.push_back(1);
    isNull.push_back(false);
    return *this;
  }
  Params& null() {
    values.emplace_back();
    binary.push_back(1);
    isNull.push_back(true);
    return *this;
  }
  Params& number(std::int64_t v) { return text(std::to_string(v)); }
};

std::string firstLine(const char* message) {
  std::string s = message ? message : "";
  s = s.substr(0, s.find('\n'));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Where the connection goes, for messages: host (or socket folder) and port.
std::string serverOf(PGconn* c) {
  const char* host = PQhost(c);
  const char* port = PQport(c);
  return std::string("servidor ") + (host && *host ? host : "local") + ", puerto " + (port && *port ? port : "5432");
}

// Why a connection failed, naming where the origin's own text says to
// connect: the host (and the port, when it names one); the text itself
// (without a password) when it names no host, as a service does; or that
// libpq refused the text, with its reason. Never a default the origin did
// not name.
std::string connectFailure(const std::string& conninfo, const std::string& reason) {
  const std::string shown = "«" + Origin{Origin::Kind::Server, conninfo}.describe() + "»";
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (!options) {
    const std::string why = error ? firstLine(error) : reason;
    PQfreemem(error);
    return "la conexión " + shown + " no es válida: " + why;
  }
  std::string host, port;
  for (PQconninfoOption* o = options; o->keyword; ++o) {
    if (!o->val || !*o->val) continue;
    if (std::strcmp(o->keyword, "host") == 0 || (host.empty() && std::strcmp(o->keyword, "hostaddr") == 0))
      host = o->val;
    if (std::strcmp(o->keyword, "port") == 0) port = o->val;
  }
  PQconninfoFree(options);
  if (host.empty()) return "no se pudo conectar con " + shown + ": " + reason;
  return "no se pudo conectar con el servidor " + host + (port.empty() ? std::string() : ", puerto " + port) + ": " +
         reason;
}

class Session {
 public:
  Session(std::string conninfo, std::string name) : conninfo_(std::move(conninfo)), name_(std::move(name)) {}
  ~Session() { PQfinish(conn_); }

  // Connects (again, after a lost connection). `timeoutSeconds` bounds the
  // wait for the server.
  Status connect(int timeoutSeconds) {
    PQfinish(conn_);
    statements_.clear();
    const std::string timeout = std::to_string(timeoutSeconds > 0 ? timeoutSeconds : 10);
    const char* keys[] = {"dbname", "connect_timeout", "application_name", "client_encoding", nullptr};
    const char* values[] = {conninfo_.c_str(), timeout.c_str(), "kamo", "SQL_ASCII", nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (PQstatus(conn_) != CONNECTION_OK) {
      lastConnectError_ =
          Status(kServerUnreachable, connectFailure(conninfo_, firstLine(PQerrorMessage(conn_))));
      PQfinish(conn_);
      conn_ = nullptr;
      return lastConnectError_;
    }
    Result r(PQexec(conn_, ("SET lock_timeout = " + std::to_string(kDefaultLockMs)).c_str()));
    if (!r.ok()) return failure(r, "conectando");
    return {};
  }

  bool alive() const { return conn_ && PQstatus(conn_) == CONNECTION_OK; }

  // Runs a statement, preparing it once per connection. Outside a
  // transaction, a connection found lost is made again first, and a query
  // that meets a connection lost since the last statement (a restarted
  // server) is run once more on a new one; a write is not, since it may have
  // reached the server: it fails, and the next operation connects again.
  Result run(const std::string& sql, const Params& p = {}) {
    Result r = runOnce(sql, p);
    if (!r.ok() && !alive() && !inTransaction_ && sql.rfind("SELECT", 0) == 0) r = runOnce(sql, p);
    return r;
  }

  Result runOnce(const std::string& sql, const Params& p) {
    if (!alive() && !inTransaction_) {
      if (!connect(0).ok()) return Result();
    }
    if (!conn_) return Result();
    auto it = statements_.find(sql);
    if (it == statements_.end()) {
      const std::string id = "s" + std::to_string(statements_.size() + 1);
      Result prepared(PQprepare(conn_, id.c_str(), sql.c_str(), static_cast<int>(p.values.size()), nullptr));
      if (!prepared.ok()) return prepared;
      it = statements_.emplace(sql, id).first;
    }
    std::vector<const char*> values(p.values.size());
    std::vector<int> lengths(p.values.size());
    for (std::size_t i = 0; i < p.values.size(); ++i) {
      values[i] = p.isNull[i] ? nullptr : p.values[i].data();
      lengths[i] = static_cast<int>(p.values[i].size());
    }
    return Result(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(),
                                 lengths.data(), p.binary.data(), 1));
  }

  // A statement run once (no preparing), for DDL and transaction control.
  Result exec(const std::string& sql) {
    if (!alive() && !inTransaction_) {
      if (!connect(0).ok()) return Result();
    }
    if (!conn_) return Result();
    return Result(PQexec(conn_, sql.c_str()));
  }

  // A failed statement as the store's error number.
  Status failure(const Result& r, std::string_view what) const {
    if (!conn_) return lastConnectError_;
    if (!alive())
      return {kConnectionLost, "se perdió la conexión con el " + serverOf(conn_) + " (" + std::string(what) + ")"};
    const std::string state = r.sqlstate();
    const std::string detail = std::string(what) + ": " + firstLine(r.r ? PQresultErrorMessage(r.r) : PQerrorMessage(conn_));
    if (state == "55P03" || state == "40P01" || state == "40001" || state == "57014") return {kRecordHeld, detail};
    if (state == "42501" || state == "25006") return {kAccessDenied, detail};
    if (state.rfind("XX", 0) == 0) return {kFileDamaged, detail};
    // disk_full; out_of_memory and too_many_connections stay storage errors.
    if (state == "53100") return {kDiskFull, detail};
    return {kStorageError, detail};
  }

  PGconn* conn() const { return conn_; }
  bool inTransaction_ = false;

 private:
  std::string conninfo_;
  std::string name_;
  PGconn* conn_ = nullptr;
  std::map<std::string, std::string> statements_;
  Status lastConnectError_{kServerUnreachable, "sin conexión con el servidor"};
};

// Names of one data file's tables.
struct Tables {
  explicit Tables(const FileDesc& desc)
      : base(lower(desc.label)),
        meta(base + "_meta"),
        records(base + "_records"),
        memos(base + "_memos"),
        changes(base + "_changes") {}
  std::string index(std::size_t i) const { return base + "_" + keyColumn(i); }
  std::string base, meta, records, memos, changes;
};

// The change log's table and switch, for a new file and an upgraded one.
std::string createLogSql(const FileDesc& desc, const Tables& t) {
  return "CREATE TABLE IF NOT EXISTS " + t.changes +
         " (seq bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, at_ms bigint NOT NULL, recno bigint NOT NULL, "
         "kind smallint NOT NULL, image_before bytea, image_after bytea, host text NOT NULL, station_user text NOT "
         "NULL); INSERT INTO " + t.meta + " (name, value) VALUES ('change_log', '" + (desc.logChanges ? "1" : "0") +
         "'), ('change_log_since', '0') ON CONFLICT (name) DO NOTHING; " +
         // Whoever may write the records may append their entries: a role
         // granted UPDATE on the records before an upgrade keeps saving.
         "DO $$ DECLARE g record; BEGIN FOR g IN SELECT DISTINCT grantee FROM information_schema.table_privileges "
         "WHERE table_schema = current_schema() AND table_name = '" + t.records + "' AND privilege_type = 'UPDATE' "
         "AND grantee <> current_user LOOP EXECUTE 'GRANT INSERT ON " + t.changes + " TO ' || CASE g.grantee WHEN "
         "'PUBLIC' THEN 'PUBLIC' ELSE quote_ident(g.grantee) END; END LOOP; END $$;";
}

std::string createIndexSql(const FileDesc& desc, const Tables& t, std::size_t i) {
  const std::string c = keyColumn(i);
  return std::string("CREATE ") + (desc.keys[i].dup ? "" : "UNIQUE ") + "INDEX " + t.index(i) + " ON " + t.records +
         " (" + c + (desc.keys[i].dup ? ", recno" : "") + ") WHERE " + c + " IS NOT NULL";
}

// "kalibreta_k3" -> the third key's label.
std::string keyLabelOfConstraint(const FileDesc& desc, const Tables& t, const std::string& constraint) {
  for (std::size_t i = 0; i < desc.keys.size(); ++i)
    if (constraint == t.index(i)) return std::string(desc.keys[i].label);
  return constraint;
}

// The file's identity and format, or kFileNotFound when it has no tables
// here, or kNotADataFile when its tables are another program's.
Status readIdentity(Session& s, const FileDesc& desc, const Tables& t, const std::string& name, bool checkKeys,
                    int& format) {
  Result exists = s.run("SELECT to_regclass($1) IS NOT NULL, to_regclass($2) IS NOT NULL",
                        Params().text(t.meta).text(t.records));
  if (!exists.ok()) return s.failure(exists, "abriendo " + name);
  const bool meta = exists.truth(0, 0), records = exists.truth(0, 1);
  if (!meta && !records) return {kFileNotFound, name};
  if (!meta) return {kNotADataFile, name + ": las tablas de la base de datos son de otro programa"};
  Result r = s.exec("SELECT name, value FROM " + t.meta);
  if (!r.ok()) {
    if (r.sqlstate() == "42703" || r.sqlstate() == "42804")
      return {kNotADataFile, name + ": las tablas de la base de datos son de otro programa"};
    return s.failure(r, "abriendo " + name);
  }
  std::map<std::string, std::string> m;
  for (int i = 0; i < r.rows(); ++i) m[r.text(i, 0)] = r.text(i, 1);
  if (m["application"] != "KAMO") return {kNotADataFile, name + ": las tablas de la base de datos son de otro programa"};
  std::int64_t f = 0;
  const std::string& text = m["format"];
  if (std::from_chars(text.data(), text.data() + text.size(), f).ptr != text.data() + text.size()) f = 0;
  if (Status st = checkFormat(f, name); !st.ok()) return st;
  format = static_cast<int>(f);
  return checkIdentity(desc, {m["file"], m["record_size"], m["memo_size"], m["layout"], m["keys"], m["keys_valid"]},
                       name, checkKeys);
}

// --- one open file ------------------------------------------------------------

class PostgresConnection final : public Connection {
 public:
  // `format`: the file's, once open (sums from 2, the log from 3).
  PostgresConnection(const FileDesc& desc, std::unique_ptr<Session> s, int format)
      : desc_(desc),
        t_(desc),
        s_(std::move(s)),
        summed_(format > kFormatWithoutSums),
        logged_(format > kFormatWithoutLog),
        rowCols_(summed_ ? "recno, version, image, image_sum" : "recno, version, image, NULL::bigint") {
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) cols_ += ", " + keyColumn(i);
  }
  ~PostgresConnection() override {
    if (s_->inTransaction_ && s_->alive()) s_->exec("ROLLBACK");
  }

  Status first(int key, const std::string& value, Row& row, bool& found) override {
    const std::string c = keyColumn(static_cast<std::size_t>(key));
    Result r = s_->run("SELECT " + rowCols_ + " FROM " + t_.records + " WHERE " + c + " = $1 ORDER BY " + c +
                           ", recno LIMIT 1",
                       Params().bytes(value));
    if (!r.ok()) return s_->failure(r, "leyendo");
    found = r.rows() > 0;
    if (found) row = rowOf(r, 0, false);
    return {};
  }

  Status physical(bool forward, std::int64_t recno, int limit, std::deque<Row>& out) override {
    Result r = s_->run("SELECT " + rowCols_ + " FROM " + t_.records +
                           (forward ? " WHERE recno > $1 ORDER BY recno LIMIT $2"
                                    : " WHERE recno < $1 ORDER BY recno DESC LIMIT $2"),
                       Params().number(recno).number(limit));
    return collect(r, out, false);
  }

  Status sameKey(int key, const std::string& value, std::int64_t recno, bool forward, int limit,
                 std::deque<Row>& out) override {
    const std::string c = keyColumn(static_cast<std::size_t>(key));
    Result r = s_->run("SELECT " + rowCols_ + ", " + c + " FROM " + t_.records + " WHERE " + c +
                           " = $1 AND recno " + (forward ? ">" : "<") + " $2 ORDER BY recno" + (forward ? "" : " DESC") +
                           " LIMIT $3",
                       Params().bytes(value).number(recno).number(limit));
    return collect(r, out, true);
  }

  Status beyondKey(int key, const std::string& from, const std::string& bound, bool forward, int limit,
                   std::deque<Row>& out) override {
    const std::string c = keyColumn(static_cast<std::size_t>(key));
    std::string sql = "SELECT " + rowCols_ + ", " + c + " FROM " + t_.records + " WHERE ";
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
    Result r = s_->run(sql, p);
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
        "SELECT " + rowCols_ + ", " + c + " FROM " + t_.records + " WHERE " + c + " IS NOT NULL AND ";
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
    sql += " LIMIT $" + std::to_string(p.values.size() + 1);
    p.number(limit);
    Result r = s_->run(sql, p);
    return collect(r, out, true);
  }

  Status record(std::int64_t recno, Row& row, bool& found) override {
    Result r = s_->run("SELECT " + rowCols_ + " FROM " + t_.records + " WHERE recno = $1", Params().number(recno));
    if (!r.ok()) return s_->failure(r, "leyendo");
    found = r.rows() > 0;
    if (found) row = rowOf(r, 0, false);
    return {};
  }

  Status keyValue(int key, std::int64_t recno, std::string& value, bool& found) override {
    Result r = s_->run("SELECT " + keyColumn(static_cast<std::size_t>(key)) + " FROM " + t_.records +
                           " WHERE recno = $1",
                       Params().number(recno));
    if (!r.ok()) return s_->failure(r, "leyendo");
    found = r.rows() > 0 && !r.null(0, 0);
    if (found) value = r.text(0, 0);
    return {};
  }

  Status memo(std::int64_t recno, std::string& oem) override {
    oem.clear();
    Result r = s_->run("SELECT text FROM " + t_.memos + " WHERE recno = $1", Params().number(recno));
    if (!r.ok()) return s_->failure(r, "leyendo memo");
    if (r.rows() > 0) oem = r.text(0, 0);
    return {};
  }

  Status count(std::int64_t& n) override {
    Result r = s_->run("SELECT count(*) FROM " + t_.records);
    if (!r.ok()) return s_->failure(r, "contando");
    n = r.int64(0, 0);
    return {};
  }

  bool summed() const override { return summed_; }
  bool logged() const override { return logged_; }

  Status changes(const ChangeQuery& q, std::int64_t afterSeq, int limit, std::vector<Change>& out) override {
    Result r = s_->run("SELECT seq, at_ms, recno, kind, image_before, image_after, host, station_user FROM " +
                           t_.changes +
                           " WHERE seq > $1 AND ($2 = 0 OR recno = $2) AND at_ms BETWEEN $3 AND $4 ORDER BY seq "
                           "LIMIT $5",
                       Params().number(afterSeq).number(q.recno).number(q.fromMs).number(q.toMs).number(limit));
    if (!r.ok()) return s_->failure(r, "leyendo el historial");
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
    }
    return {};
  }

  Status logSwitch(LogSwitch& out) override {
    out = {};
    if (!logged_) return {};
    Result r = s_->run("SELECT name, value FROM " + t_.meta + " WHERE name IN ('change_log', 'change_log_since')");
    if (!r.ok()) return s_->failure(r, "leyendo el historial");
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
    Result r = s_->run(sql + upsert, p);
    return r.ok() ? Status() : s_->failure(r, "cambiando el historial");
  }

  Status insertChangeAt(const Change& c) override {
    Params p;
    changeParams(p, c);
    p.number(c.recno).number(c.seq);
    Result r = s_->run("INSERT INTO " + t_.changes +
                           " (at_ms, kind, image_before, image_after, host, station_user, recno, seq) VALUES "
                           "($1, $2, $3, $4, $5, $6, $7, $8)",
                       p);
    return r.ok() ? Status() : s_->failure(r, "copiando el historial");
  }

  Status update(std::int64_t recno, std::int64_t version, const std::string& packed, std::uint32_t crc,
                const std::vector<int>& changed, const std::vector<KeyValue>& keys, const std::string* memo,
                bool& matched, const Change* change) override {
    std::string sql = "UPDATE " + t_.records + " SET version = version + 1, image = $1, image_sum = $4";
    Params p;
    p.bytes(packed).number(recno).number(version).number(crc ^ sumSalt(recno));
    for (int i : changed) {
      sql += ", " + keyColumn(static_cast<std::size_t>(i)) + " = $" + std::to_string(p.values.size() + 1);
      if (keys[i].present) p.bytes(keys[i].value);
      else p.null();
    }
    sql += " WHERE recno = $2 AND version = $3";
    if (change) sql = logged(sql + " RETURNING recno", "SELECT count(*) FROM w", p, *change);
    return atomically(memo != nullptr, [&]() -> Status {
      Result r = s_->run(sql, p);
      if (!r.ok()) return writeFailure(r, "escribiendo");
      matched = change ? r.int64(0, 0) > 0 : std::strcmp(PQcmdTuples(r.r), "0") != 0;
      if (matched && memo) return writeMemo(recno, *memo);
      return {};
    });
  }

  Status insert(const std::string& packed, std::uint32_t crc, const std::vector<KeyValue>& keys,
                const std::string& memo, std::int64_t& recno, const Change* change) override {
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
    const std::string sql = change ? logged(insertSql_, "SELECT recno FROM w", p, *change) : insertSql_;
    return atomically(!memo.empty(), [&]() -> Status {
      Result r = s_->run(sql, p);
      if (!r.ok()) return writeFailure(r, "agregando");
      recno = r.int64(0, 0);
      if (!memo.empty()) return writeMemo(recno, memo);
      return {};
    });
  }

  Status remove(std::int64_t recno, std::int64_t version, bool& matched, const Change* change) override {
    Params p;
    p.number(recno).number(version);
    std::string sql = "DELETE FROM " + t_.records + " WHERE recno = $1 AND version = $2";
    if (change) sql = logged(sql + " RETURNING recno", "SELECT count(*) FROM w", p, *change);
    return atomically(desc_.hasMemo(), [&]() -> Status {
      Result r = s_->run(sql, p);
      if (!r.ok()) return s_->failure(r, "borrando");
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
      Result r = s_->run(sql, p);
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
    Result r = s_->exec(sql);
    return r.ok() ? Status() : s_->failure(r, "copiando");
  }

  Status begin(int timeoutSeconds) override {
    Result r = s_->exec("BEGIN; SET LOCAL lock_timeout = " + std::to_string(timeoutSeconds * 1000));
    if (!r.ok()) return s_->failure(r, "iniciando la transacción");
    s_->inTransaction_ = true;
    return {};
  }

  Status beginRead() override {
    // One snapshot for the whole transaction, fixed by its first statement.
    Result r = s_->exec("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY; SELECT count(*) FROM " + t_.meta);
    if (!r.ok()) {
      Status st = s_->failure(r, "iniciando la lectura");
      s_->exec("ROLLBACK");
      return st;
    }
    s_->inTransaction_ = true;
    return {};
  }

  Status commit() override {
    Result r = s_->exec("COMMIT");
    const bool committed = r.ok() && std::strcmp(PQcmdStatus(r.r), "COMMIT") == 0;
    Status st = committed ? Status() : s_->failure(r, "confirmando la transacción");
    if (!committed && st.ok()) st = Status(kStorageError, "la transacción se deshizo");
    s_->inTransaction_ = false;
    return st;
  }

  Status rollback() override {
    s_->inTransaction_ = false;
    if (!s_->alive()) return {};  // a lost connection took its transaction with it
    Result r = s_->exec("ROLLBACK");
    return r.ok() ? Status() : s_->failure(r, "deshaciendo la transacción");
  }

  Status checkStorage(std::vector<std::string>& problems) override {
    // Every key's index present and valid.
    Result r = s_->run("SELECT c.relname, i.indisvalid FROM pg_index i JOIN pg_class c ON c.oid = i.indexrelid "
                       "WHERE i.indrelid = to_regclass($1)",
                       Params().text(t_.records));
    if (!r.ok()) return s_->failure(r, "verificando");
    std::map<std::string, bool> indexes;
    for (int i = 0; i < r.rows(); ++i) indexes[r.text(i, 0)] = r.truth(i, 1);
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) {
      const auto it = indexes.find(t_.index(i));
      if (it == indexes.end()) problems.push_back("contenedor: falta el índice de " + std::string(desc_.keys[i].label));
      else if (!it->second) problems.push_back("contenedor: el índice de " + std::string(desc_.keys[i].label) + " no es válido");
    }
    Result orphans = s_->exec("SELECT count(*) FROM " + t_.memos + " m WHERE NOT EXISTS (SELECT 1 FROM " + t_.records +
                              " r WHERE r.recno = m.recno)");
    if (!orphans.ok()) return s_->failure(orphans, "verificando");
    if (orphans.int64(0, 0) > 0)
      problems.push_back("contenedor: " + std::to_string(orphans.int64(0, 0)) + " memos sin registro");
    return {};
  }

  Status scan(const std::function<void(const Row&, const std::vector<KeyValue>&)>& each) override {
    // In batches by record number, so memory stays bounded.
    std::vector<KeyValue> keys(desc_.keys.size());
    std::int64_t after = 0;
    for (;;) {
      Result r = s_->run("SELECT " + rowCols_ + cols_ + " FROM " + t_.records +
                             " WHERE recno > $1 ORDER BY recno LIMIT 1000",
                         Params().number(after));
      if (!r.ok()) return s_->failure(r, "verificando");
      if (r.rows() == 0) return {};
      for (int row = 0; row < r.rows(); ++row) {
        for (std::size_t i = 0; i < keys.size(); ++i) {
          const int col = static_cast<int>(i) + 4;
          keys[i].present = !r.null(row, col);
          keys[i].value = keys[i].present ? r.text(row, col) : std::string();
        }
        const Row read = rowOf(r, row, false);
        after = read.recno;
        each(read, keys);
      }
    }
  }

 private:
  Status collect(const Result& r, std::deque<Row>& out, bool withKey) {
    if (!r.ok()) return s_->failure(r, "leyendo");
    for (int i = 0; i < r.rows(); ++i) out.push_back(rowOf(r, i, withKey));
    return {};
  }

  // Row `i` of a statement that selects rowCols_ and then, `withKey`, a key.
  // The sum comes back without its salt: the CRC this record number's image
  // should have.
  static Row rowOf(const Result& r, int i, bool withKey) {
    Row row{r.int64(i, 0), r.int64(i, 1), r.text(i, 2), withKey ? r.text(i, 4) : std::string(), std::nullopt};
    if (!r.null(i, 3)) row.sum = static_cast<std::uint32_t>(r.int64(i, 3)) ^ sumSalt(row.recno);
    return row;
  }

  Status writeFailure(const Result& r, std::string_view what) {
    if (r.sqlstate() == "23505") return {kDuplicateKey, keyLabelOfConstraint(desc_, t_, r.constraint())};
    return s_->failure(r, what);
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
    Result r = oem.empty() ? s_->run("DELETE FROM " + t_.memos + " WHERE recno = $1", Params().number(recno))
                           : s_->run("INSERT INTO " + t_.memos + " (recno, text) VALUES ($1, $2) "
                                     "ON CONFLICT (recno) DO UPDATE SET text = EXCLUDED.text",
                                     Params().number(recno).bytes(oem));
    return r.ok() ? Status() : s_->failure(r, "escribiendo memo");
  }

  // Runs `body` atomically: a statement alone is; two (a record and its
  // memo) run in a savepoint of the caller's transaction or a transaction of
  // their own.
  template <typename Body>
  Status atomically(bool twoStatements, Body body) {
    if (!twoStatements) return body();
    const bool own = !s_->inTransaction_;
    Result b = s_->exec(own ? "BEGIN" : "SAVEPOINT w");
    if (!b.ok()) return s_->failure(b, "escribiendo");
    Status st = body();
    if (st.ok()) {
      Result c = s_->exec(own ? "COMMIT" : "RELEASE SAVEPOINT w");
      if (!c.ok() || (own && std::strcmp(PQcmdStatus(c.r), "COMMIT") != 0)) st = s_->failure(c, "escribiendo");
    } else if (s_->alive()) {
      s_->exec(own ? "ROLLBACK" : "ROLLBACK TO SAVEPOINT w; RELEASE SAVEPOINT w");
    }
    return st;
  }

  const FileDesc& desc_;
  Tables t_;
  std::unique_ptr<Session> s_;
  bool summed_;
  bool logged_;
  std::string rowCols_;  // recno, version, image and the stored sum (NULL without sums)
  std::string cols_;
  std::string insertSql_;
};

// --- the file in its database -----------------------------------------------------

class PostgresPlace final : public Place {
 public:
  PostgresPlace(const FileDesc& desc, std::string conninfo)
      : desc_(desc), t_(desc), conninfo_(std::move(conninfo)), name_(desc.diskName) {}

  Status open(Access access, int recoverSeconds, bool checkKeys, std::unique_ptr<Connection>& out) override {
    auto s = std::make_unique<Session>(conninfo_, name_);
    if (Status st = s->connect(recoverSeconds); !st.ok()) return st;
    int format = 0;
    if (Status st = readIdentity(*s, desc_, t_, name_, checkKeys, format); !st.ok()) return st;
    if (access == Access::Write) {
      // Writing records needs UPDATE on them; adding or removing records
      // (the data tool) needs more, and a statement without the right is
      // refused then (error 5).
      Result r = s->run("SELECT has_table_privilege($1, 'UPDATE')", Params().text(t_.records));
      if (!r.ok()) return s->failure(r, "abriendo " + name_);
      if (!r.truth(0, 0)) return {kAccessDenied, name_ + ": el usuario no puede escribir en las tablas"};
      if (format != kFormatVersion)
        if (Status st = upgrade(*s, recoverSeconds, format); !st.ok()) return st;
    } else {
      Result r = s->exec("SET default_transaction_read_only = on");
      if (!r.ok()) return s->failure(r, "abriendo " + name_);
    }
    out = std::make_unique<PostgresConnection>(desc_, std::move(s), format);
    return {};
  }

  Status create() override {
    Session s(conninfo_, name_);
    if (Status st = s.connect(0); !st.ok()) return st;
    // Stations creating the same file at once take turns; the second finds it.
    Result b = s.exec("BEGIN; SELECT pg_advisory_xact_lock(hashtext('kamo:' || " + quoted(t_.base) + "))");
    if (!b.ok()) return s.failure(b, "creando " + name_);
    Result exists = s.run("SELECT to_regclass($1) IS NOT NULL OR to_regclass($2) IS NOT NULL OR "
                          "to_regclass($3) IS NOT NULL",
                          Params().text(t_.meta).text(t_.records).text(t_.memos));
    if (!exists.ok()) return rollbackWith(s, s.failure(exists, "creando " + name_));
    if (exists.truth(0, 0)) return rollbackWith(s, {kFileExists, name_});
    std::string sql = "CREATE TABLE " + t_.meta + " (name text PRIMARY KEY, value text NOT NULL); CREATE TABLE " +
                      t_.records +
                      " (recno bigint GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY, version bigint NOT NULL, "
                      "image bytea NOT NULL, image_sum bigint NOT NULL";
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) sql += ", " + keyColumn(i) + " bytea";
    sql += "); CREATE TABLE " + t_.memos + " (recno bigint PRIMARY KEY, text bytea NOT NULL);";
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) sql += " " + createIndexSql(desc_, t_, i) + ";";
    Result ddl = s.exec(sql);
    if (ddl.ok()) ddl = s.exec(createLogSql(desc_, t_));
    if (!ddl.ok()) return rollbackWith(s, s.failure(ddl, "creando " + name_));
    const Identity id = identityOf(desc_);
    const std::pair<const char*, std::string> rows[] = {
        {"application", "KAMO"}, {"format", std::to_string(kFormatVersion)}, {"file", id.file},
        {"record_size", id.recordSize}, {"memo_size", id.memoSize}, {"layout", id.layout},
        {"keys", id.keys}, {"keys_valid", "1"}};
    for (const auto& [k, v] : rows) {
      Result r = s.run("INSERT INTO " + t_.meta + " (name, value) VALUES ($1, $2)", Params().text(k).text(v));
      if (!r.ok()) return rollbackWith(s, s.failure(r, "creando " + name_));
    }
    Result c = s.exec("COMMIT");
    if (!c.ok()) return s.failure(c, "creando " + name_);
    return {};
  }

  Status rebuildKeys(const KeysOf& keysOf) override {
    Session s(conninfo_, name_);
    if (Status st = s.connect(0); !st.ok()) return st;
    int format = 0;
    if (Status st = readIdentity(s, desc_, t_, name_, false, format); !st.ok()) return st;
    if (format != kFormatVersion)
      if (Status st = upgrade(s, 0, format); !st.ok()) return st;
    Result b = s.exec("BEGIN; LOCK TABLE " + t_.records + " IN ACCESS EXCLUSIVE MODE");
    if (!b.ok()) return s.failure(b, "reconstruyendo " + name_);
    // One key column per declared key: the declarations may have changed
    // since the file was made.
    Result cols = s.run("SELECT attname FROM pg_attribute WHERE attrelid = to_regclass($1) AND attnum > 0 AND "
                        "NOT attisdropped AND attname ~ '^k[0-9]+$'",
                        Params().text(t_.records));
    if (!cols.ok()) return rollbackWith(s, s.failure(cols, "reconstruyendo " + name_));
    std::string ddl;
    for (int i = 0; i < cols.rows(); ++i) ddl += "ALTER TABLE " + t_.records + " DROP COLUMN " + cols.text(i, 0) + ";";
    for (std::size_t i = 0; i < desc_.keys.size(); ++i)
      ddl += "ALTER TABLE " + t_.records + " ADD COLUMN " + keyColumn(i) + " bytea;";
    Result d = s.exec(ddl);
    if (!d.ok()) return rollbackWith(s, s.failure(d, "reconstruyendo " + name_));
    std::string set;
    for (std::size_t i = 0; i < desc_.keys.size(); ++i)
      set += (i ? ", " : "") + keyColumn(i) + " = $" + std::to_string(i + 2);
    const std::string updateSql = "UPDATE " + t_.records + " SET " + set + " WHERE recno = $1";
    std::vector<KeyValue> keys(desc_.keys.size());
    std::int64_t after = 0;
    for (;;) {
      Result r = s.run("SELECT recno, version, image, image_sum FROM " + t_.records +
                           " WHERE recno > $1 ORDER BY recno LIMIT 1000",
                       Params().number(after));
      if (!r.ok()) return rollbackWith(s, s.failure(r, "reconstruyendo " + name_));
      if (r.rows() == 0) break;
      for (int row = 0; row < r.rows(); ++row) {
        after = r.int64(row, 0);
        const Row read{after, r.int64(row, 1), r.text(row, 2), {},
                       static_cast<std::uint32_t>(r.int64(row, 3)) ^ sumSalt(after)};
        if (!keysOf(read, keys))
          return rollbackWith(s, {kFileDamaged, name_ + ": registro " + std::to_string(after) + " dañado"});
        Params p;
        p.number(after);
        for (const KeyValue& k : keys) {
          if (k.present) p.bytes(k.value);
          else p.null();
        }
        Result u = s.run(updateSql, p);
        if (!u.ok()) return rollbackWith(s, s.failure(u, "reconstruyendo " + name_));
      }
    }
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) {
      Result r = s.exec(createIndexSql(desc_, t_, i));
      if (!r.ok()) {
        if (r.sqlstate() == "23505")
          return rollbackWith(s, {kDuplicateKey, std::string(desc_.keys[i].label) + ": " + firstLine(PQresultErrorMessage(r.r))});
        return rollbackWith(s, s.failure(r, "reconstruyendo " + name_));
      }
    }
    Result m = s.run("UPDATE " + t_.meta + " SET value = CASE name WHEN 'keys' THEN $1 ELSE '1' END "
                     "WHERE name IN ('keys', 'keys_valid')",
                     Params().text(identityOf(desc_).keys));
    if (!m.ok()) return rollbackWith(s, s.failure(m, "reconstruyendo " + name_));
    Result c = s.exec("COMMIT");
    if (!c.ok()) return s.failure(c, "reconstruyendo " + name_);
    return {};
  }

  Status removeIfEmpty() override {
    Session s(conninfo_, name_);
    if (Status st = s.connect(0); !st.ok()) return st;
    int format = 0;
    if (Status st = readIdentity(s, desc_, t_, name_, false, format); !st.ok()) return st;
    Result b = s.exec("BEGIN; LOCK TABLE " + t_.records + " IN ACCESS EXCLUSIVE MODE");
    if (!b.ok()) return rollbackWith(s, s.failure(b, "quitando " + name_));
    Result n = s.exec("SELECT count(*) FROM " + t_.records);
    if (!n.ok()) return rollbackWith(s, s.failure(n, "quitando " + name_));
    if (n.int64(0, 0) > 0) return rollbackWith(s, {kFileExists, name_ + " tiene registros"});
    Result d = s.exec("DROP TABLE IF EXISTS " + t_.changes + "; DROP TABLE " + t_.memos + ", " + t_.records + ", " +
                      t_.meta + "; COMMIT");
    if (!d.ok()) return rollbackWith(s, s.failure(d, "quitando " + name_));
    return {};
  }

  Status replaceWith(const std::string&, bool) override {
    return {kInvalidCommand, "un respaldo se restaura en una carpeta; en un servidor, cópielo con kamo-datos migrar "
                             "hacia una base de datos vacía"};
  }

  std::string describe() const override { return "PostgreSQL, " + Origin::parse(conninfo_).describe(); }

 private:
  // Brings a file of an older format to this one (see the header comment).
  // Another station may have done it since this one read the format, so it
  // is read again under the lock.
  Status upgrade(Session& s, int recoverSeconds, int& format) {
    const std::string what = "actualizando el formato de " + name_;
    const int waitMs = recoverSeconds * 1000 > kUpgradeLockMs ? recoverSeconds * 1000 : kUpgradeLockMs;
    Result b = s.exec("BEGIN; SET LOCAL lock_timeout = " + std::to_string(waitMs) +
                      "; SELECT pg_advisory_xact_lock(hashtext('kamo:' || " + quoted(t_.base) + "))");
    if (!b.ok()) return rollbackWith(s, s.failure(b, what));
    // A lost connection must not run the rest outside the transaction.
    s.inTransaction_ = true;
    Status st = upgradeTables(s, format);
    s.inTransaction_ = false;
    if (!st.ok()) return rollbackWith(s, st);
    Result c = s.exec("COMMIT");
    if (!c.ok() || std::strcmp(PQcmdStatus(c.r), "COMMIT") != 0) return s.failure(c, what);
    format = kFormatVersion;
    return {};
  }

  // The body of upgrade(), inside its transaction.
  Status upgradeTables(Session& s, int& format) {
    const std::string what = "actualizando el formato de " + name_;
    Result f = s.run("SELECT value FROM " + t_.meta + " WHERE name = $1", Params().text("format"));
    if (!f.ok()) return s.failure(f, what);
    if (f.rows() > 0 && f.text(0, 0) == std::to_string(kFormatVersion)) return {};
    auto refused = [&](const Result& r) -> Status {
      if (r.sqlstate() == "42501")
        return {kAccessDenied, name_ + " tiene el formato " + std::to_string(format) +
                                   " y solo el dueño de sus tablas puede actualizarlo: que lo abra una vez para "
                                   "escribir (por ejemplo con kamo-datos reconstruir)"};
      return s.failure(r, what);
    };
    if (f.rows() > 0 && f.text(0, 0) == std::to_string(kFormatWithoutSums))
      if (Status st = addSums(s, refused); !st.ok()) return st;
    Result l = s.exec(createLogSql(desc_, t_));
    if (!l.ok()) return refused(l);
    Result m = s.run("UPDATE " + t_.meta + " SET value = $1 WHERE name = $2",
                     Params().text(std::to_string(kFormatVersion)).text("format"));
    if (!m.ok()) return s.failure(m, what);
    return {};
  }

  // The record sums of a file of format 1.
  template <typename Refused>
  Status addSums(Session& s, Refused refused) {
    const std::string what = "actualizando el formato de " + name_;
    Result a = s.exec("ALTER TABLE " + t_.records + " ADD COLUMN image_sum bigint");
    if (!a.ok()) return refused(a);
    // A thousand sums a statement, as two arrays.
    const std::string fill = "UPDATE " + t_.records +
                             " SET image_sum = v.s FROM unnest($1::bigint[], $2::bigint[]) AS v(r, s) WHERE recno = v.r";
    std::int64_t after = 0;
    for (;;) {
      Result r = s.run("SELECT recno, image FROM " + t_.records + " WHERE recno > $1 ORDER BY recno LIMIT 1000",
                       Params().number(after));
      if (!r.ok()) return s.failure(r, what);
      if (r.rows() == 0) break;
      std::string recnos = "{", sums = "{";
      for (int row = 0; row < r.rows(); ++row) {
        after = r.int64(row, 0);
        recnos += (row ? "," : "") + std::to_string(after);
        sums += (row ? "," : "") + std::to_string(recordSum(after, r.text(row, 1)));
      }
      Result u = s.run(fill, Params().text(recnos + "}").text(sums + "}"));
      if (!u.ok()) return s.failure(u, what);
    }
    Result n = s.exec("ALTER TABLE " + t_.records + " ALTER COLUMN image_sum SET NOT NULL");
    if (!n.ok()) return s.failure(n, what);
    return {};
  }

  static std::string quoted(const std::string& s) { return "'" + s + "'"; }  // labels: letters and digits only
  static Status rollbackWith(Session& s, Status st) {
    if (s.alive()) s.exec("ROLLBACK");
    return st;
  }

  const FileDesc& desc_;
  Tables t_;
  std::string conninfo_;
  std::string name_;
};

}  // namespace

std::unique_ptr<Place> postgresPlace(const FileDesc& desc, const std::string& conninfo) {
  return std::make_unique<PostgresPlace>(desc, conninfo);
}

}  // namespace store::engine
