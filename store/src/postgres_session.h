// A connection to a school's PostgreSQL database, as the engine and the
// server's rights use it: statements prepared once per connection,
// reconnection after a lost connection, and the server's errors as the
// store's error numbers. Private to the store.
#pragma once

#include <libpq-fe.h>

#include <cctype>
#include <charconv>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "engine.h"
#include "failure_texts.h"
#include "store/origin.h"
#include "store/record_sum.h"

namespace store::engine::pg {

inline constexpr int kDefaultLockMs = 2000;
// How long an upgrade of the format waits for the tables: longer than a
// save's lock wait, since every other station's statements must end first.
inline constexpr int kUpgradeLockMs = 10000;

inline std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

inline std::string keyColumn(std::size_t i) { return "k" + std::to_string(i + 1); }

// Bytes as lower-case hexadecimal digits, for bytea literals.
inline std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// The salt of record_sum.h in SQL, for the record number `recno` (an SQL
// expression): the product of two 32-bit values stays below 2^63.
inline std::string saltSql(const std::string& recno) {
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

inline std::string firstLine(const char* message) {
  std::string s = message ? message : "";
  s = s.substr(0, s.find('\n'));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// Where the connection goes, for messages: host (or socket folder) and port.
inline std::string serverOf(PGconn* c) {
  const char* host = PQhost(c);
  const char* port = PQport(c);
  return std::string("servidor ") + (host && *host ? host : "local") + ", puerto " + (port && *port ? port : "5432");
}

// Why a connection failed, naming where the origin's own text says to
// connect: the host (and the port, when it names one); the text itself
// (without a password) when it names no host, as a service does; or that
// libpq refused the text, with its reason. Never a default the origin did
// not name.
inline std::string connectFailure(const std::string& conninfo, const std::string& reason) {
  const std::string shown = "«" + Origin{Origin::Kind::Server, conninfo}.describe() + "»";
  char* error = nullptr;
  PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), &error);
  if (!options) {
    const std::string why = error ? "(libpq: " + firstLine(error) + ")" : reason;
    PQfreemem(error);
    return "la conexión " + shown + " no es válida " + why;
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

// Whether this connection asked the server for TLS and went on without it:
// libpq's default "prefer" asks first, over TCP, and a server without TLS
// refuses. Only for a connection text that names one server.
inline bool askedForTlsInVain(PGconn* c) {
  if (PQsslInUse(c)) return false;
  bool prefer = false, tcp = false, oneHost = true;
  if (PQconninfoOption* all = PQconninfo(c)) {
    for (PQconninfoOption* o = all; o->keyword; ++o) {
      if (!o->val) continue;
      if (std::strcmp(o->keyword, "sslmode") == 0) prefer = std::strcmp(o->val, "prefer") == 0;
      if (std::strcmp(o->keyword, "host") == 0 || std::strcmp(o->keyword, "hostaddr") == 0)
        oneHost = oneHost && std::strchr(o->val, ',') == nullptr;
    }
    PQconninfoFree(all);
  }
  const char* host = PQhost(c);
  tcp = host && *host && host[0] != '/' && host[0] != '@';
  return prefer && tcp && oneHost;
}

// The connection texts whose server refused TLS to this process. A further
// connection under "prefer" would be refused again, a round trip for
// nothing: it starts without asking (sslmode=disable), which is what
// "prefer" comes to on that server. A text naming sslmode "require" or
// stronger never gets here.
class TlsRefusals {
 public:
  static TlsRefusals& instance() {
    static TlsRefusals refusals;
    return refusals;
  }
  bool known(const std::string& conninfo) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return texts_.count(conninfo) > 0;
  }
  void learn(const std::string& conninfo) {
    const std::lock_guard<std::mutex> lock(mutex_);
    texts_.insert(conninfo);
  }
  void forget() {
    const std::lock_guard<std::mutex> lock(mutex_);
    texts_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::set<std::string> texts_;
};

class Session {
 public:
  Session(std::string conninfo, std::string name) : conninfo_(std::move(conninfo)), name_(std::move(name)) {}
  ~Session() { PQfinish(conn_); }

  // Connects (again, after a lost connection). `timeoutSeconds` bounds the
  // wait for the server.
  Status connect(int timeoutSeconds) {
    PQfinish(conn_);
    statements_.clear();
    broken_ = false;
    ++connections_;
    const std::string timeout = std::to_string(timeoutSeconds > 0 ? timeoutSeconds : 10);
    // The session's settings travel with the start-up message, which costs
    // no round trip of its own: the lock wait, and read-only for a handle
    // that only reads. Options the origin's own text names come first.
    std::string options = originOptions();
    options += (options.empty() ? "" : " ") + std::string("-c lock_timeout=") + std::to_string(kDefaultLockMs);
    if (readOnly_) options += " -c default_transaction_read_only=on";
    // A server known to refuse TLS is not asked again (TlsRefusals).
    const bool plain = TlsRefusals::instance().known(conninfo_);
    const char* keys[] = {"dbname", "connect_timeout", "application_name", "client_encoding", "options",
                          plain ? "sslmode" : nullptr, nullptr};
    const char* values[] = {conninfo_.c_str(), timeout.c_str(), "kamo", "SQL_ASCII", options.c_str(), "disable", nullptr};
    conn_ = PQconnectdbParams(keys, values, 1);
    if (PQstatus(conn_) != CONNECTION_OK) {
      lastConnectError_ =
          Status(kServerUnreachable, connectFailure(conninfo_, detail::postgresConnectFailure(firstLine(PQerrorMessage(conn_)))));
      PQfinish(conn_);
      conn_ = nullptr;
      return lastConnectError_;
    }
    if (!plain && askedForTlsInVain(conn_)) TlsRefusals::instance().learn(conninfo_);
    return {};
  }

  // Every connection of this session reads only (a handle opened to read).
  void setReadOnly() { readOnly_ = true; }

  bool alive() const { return conn_ && !broken_ && PQstatus(conn_) == CONNECTION_OK; }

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
    dropStream();
    if (waiting()) return std::move(runTogether({{&sql, &p}})[0]);
    if (!alive() && !inTransaction_) {
      if (!connect(0).ok()) return Result();
    }
    if (!conn_) return Result();
    auto it = statements_.find(sql);
    // A statement new to this connection is prepared in the trip that runs
    // it, not in a trip of its own.
    if (it == statements_.end()) return std::move(runTrip({{&sql, &p}})[0]);
    std::vector<const char*> values(p.values.size());
    std::vector<int> lengths(p.values.size());
    for (std::size_t i = 0; i < p.values.size(); ++i) {
      values[i] = p.isNull[i] ? nullptr : p.values[i].data();
      lengths[i] = static_cast<int>(p.values[i].size());
    }
    return Result(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(),
                                 lengths.data(), p.binary.data(), 1));
  }

  // One statement of a trip: prepared once per connection (the preparation
  // travels in the same trip), or, `once`, sent as it is.
  struct Step {
    const std::string* sql;
    const Params* params = nullptr;
    bool once = false;
  };

  // Sends `steps` together and reads their answers together: one round trip
  // to the server (libpq's pipeline mode), whatever their number. The results
  // come in the steps' order; after a failure the server runs none of the
  // rest, whose results say so (PGRES_PIPELINE_ABORTED). Nothing is sent
  // again after a lost connection.
  std::vector<Result> runTogether(const std::vector<Step>& steps) {
    // After a deferred write failed, the transaction can only be rolled
    // back: nothing more is sent, and every statement answers with that
    // failure (failure()).
    if (deferredFailure_) return std::vector<Result>(steps.size());
    if (!deferred_.empty()) return runWithDeferred(steps);
    if (pending_.empty()) return runTrip(steps);
    // The statements waiting to go first ride in the same trip; one that
    // fails answers for the caller's first statement, which did not run.
    std::vector<std::pair<std::string, Params>> first = std::move(pending_);
    pending_.clear();
    std::vector<Step> all;
    for (const auto& [sql, params] : first) all.push_back({&sql, &params, true});
    all.insert(all.end(), steps.begin(), steps.end());
    std::vector<Result> r = runTrip(all);
    for (std::size_t i = 0; i < first.size(); ++i)
      if (!r[i].ok()) {
        r[first.size()] = std::move(r[i]);
        break;
      }
    // A failure may have taken the station's name back with the rest.
    for (const Result& each : r)
      if (!each.ok()) stationTold_ = 0;
    return {std::make_move_iterator(r.begin() + static_cast<std::ptrdiff_t>(first.size())),
            std::make_move_iterator(r.end())};
  }

  // A write inside a transaction whose answer is not waited for: it goes in
  // the trip of the next statement (or the commit), and `check` judges its
  // result then. The first that fails spoils the transaction.
  using Check = std::function<Status(const Result&)>;
  void deferWrite(const std::string& sql, Params p, Check check) {
    deferred_.push_back({sql, std::move(p), std::move(check)});
  }
  bool hasDeferred() const { return !deferred_.empty(); }
  // Forgets the deferred writes and their failure (a rollback).
  void dropDeferred() {
    deferred_.clear();
    deferredFailure_.reset();
  }

  // A query whose rows are read one at a time as they come (libpq's
  // single-row mode): one round trip however many there are, and memory
  // for one row at a time. Nothing else can be sent until every row is read
  // or the rest dropped, which the next other statement does first.
  bool startStream(const std::string& sql, const Params& p) {
    if (waiting() || !alive()) return false;
    if (streaming_) dropStream();
    std::vector<const char*> values(p.values.size());
    std::vector<int> lengths(p.values.size());
    for (std::size_t v = 0; v < p.values.size(); ++v) {
      values[v] = p.isNull[v] ? nullptr : p.values[v].data();
      lengths[v] = static_cast<int>(p.values[v].size());
    }
    if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                          lengths.data(), p.binary.data(), 1) != 1)
      return false;
    streaming_ = true;
    if (PQsetSingleRowMode(conn_) != 1) dropStream();
    return streaming_;
  }
  // The stream's next row into `row`: true with a row; false at its end
  // (`row` empty) or on a failure (`row` holds it).
  bool nextStreamRow(Result& row) {
    row = Result();
    if (!streaming_) return false;
    Result r(PQgetResult(conn_));
    if (r.status() == PGRES_SINGLE_TUPLE) {
      row = std::move(r);
      return true;
    }
    if (!r.ok()) row = std::move(r);  // the failure (or none at all: the connection went)
    dropStream();
    return false;
  }
  bool streaming() const { return streaming_; }
  // Reads and drops what is left of the stream.
  void dropStream() {
    if (!streaming_) return;
    streaming_ = false;
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
  }

  // Sends `sql` (run once) in the same trip as the next statement, before
  // it, instead of in a trip of its own: a transaction's BEGIN, which the
  // server answers at once anyway. Its failure is the next statement's.
  void sendWithNext(std::string sql, Params p = {}) { pending_.emplace_back(std::move(sql), std::move(p)); }
  bool hasPending() const { return !pending_.empty(); }
  // Whether the next statement must go through runTogether: something
  // waits to go with it, or a deferred write failed.
  bool waiting() const { return !pending_.empty() || !deferred_.empty() || deferredFailure_.has_value(); }
  // Forgets what waits to be sent (a transaction that ends before any
  // statement of its own).
  void dropPending() { pending_.clear(); }

 private:
  struct Deferred {
    std::string sql;
    Params params;
    Check check;
  };

  // The deferred writes first, then `steps`, in one trip (what waits to be
  // sent goes before both).
  std::vector<Result> runWithDeferred(const std::vector<Step>& steps) {
    std::vector<Deferred> writes = std::move(deferred_);
    deferred_.clear();
    std::vector<Step> all;
    for (const Deferred& w : writes) all.push_back({&w.sql, &w.params});
    all.insert(all.end(), steps.begin(), steps.end());
    std::vector<Result> r = runTogether(all);
    for (std::size_t i = 0; i < writes.size() && !deferredFailure_; ++i)
      if (Status st = writes[i].check(r[i]); !st.ok()) deferredFailure_ = st;
    if (deferredFailure_) return std::vector<Result>(steps.size());
    return {std::make_move_iterator(r.begin() + static_cast<std::ptrdiff_t>(writes.size())),
            std::make_move_iterator(r.end())};
  }

  std::vector<Result> runTrip(const std::vector<Step>& steps) {
    dropStream();
    std::vector<Result> out(steps.size());
    if (!alive() && !inTransaction_) {
      if (!connect(0).ok()) return out;
    }
    if (!alive() || PQenterPipelineMode(conn_) != 1) return out;
    static const Params kNone;
    // What each answer belongs to: a step, or (-1 - step) its preparation.
    std::vector<int> answers;
    std::vector<std::string> preparedNow;
    bool sent = true;
    for (std::size_t i = 0; i < steps.size() && sent; ++i) {
      const Step& step = steps[i];
      const Params& p = step.params ? *step.params : kNone;
      std::vector<const char*> values(p.values.size());
      std::vector<int> lengths(p.values.size());
      for (std::size_t v = 0; v < p.values.size(); ++v) {
        values[v] = p.isNull[v] ? nullptr : p.values[v].data();
        lengths[v] = static_cast<int>(p.values[v].size());
      }
      const int n = static_cast<int>(values.size());
      if (step.once) {
        sent = PQsendQueryParams(conn_, step.sql->c_str(), n, nullptr, values.data(), lengths.data(), p.binary.data(),
                                 1) == 1;
      } else {
        auto it = statements_.find(*step.sql);
        if (it == statements_.end()) {
          const std::string id = "s" + std::to_string(statements_.size() + 1);
          sent = PQsendPrepare(conn_, id.c_str(), step.sql->c_str(), n, nullptr) == 1;
          if (!sent) break;
          answers.push_back(-1 - static_cast<int>(i));
          it = statements_.emplace(*step.sql, id).first;
          preparedNow.push_back(*step.sql);
        }
        sent = PQsendQueryPrepared(conn_, it->second.c_str(), n, values.data(), lengths.data(), p.binary.data(), 1) == 1;
      }
      if (sent) answers.push_back(static_cast<int>(i));
    }
    bool whole = sent && PQpipelineSync(conn_) == 1;
    std::vector<Result> preparations(steps.size());
    for (const int a : answers) {
      PGresult* r = PQgetResult(conn_);
      if (!r) {
        whole = false;  // no answer: the connection is gone
        break;
      }
      if (a >= 0) out[static_cast<std::size_t>(a)] = Result(r);
      else preparations[static_cast<std::size_t>(-1 - a)] = Result(r);
      while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);  // up to the end of this statement's answer
    }
    if (whole) {
      Result sync(PQgetResult(conn_));
      whole = sync.status() == PGRES_PIPELINE_SYNC;
    }
    if (PQexitPipelineMode(conn_) != 1 || !whole) broken_ = true;
    // A statement that could not be prepared answers with why.
    for (std::size_t i = 0; i < steps.size(); ++i)
      if (preparations[i].r && !preparations[i].ok()) {
        out[i] = std::move(preparations[i]);
        statements_.erase(*steps[i].sql);
      }
    if (broken_)
      for (const std::string& sql : preparedNow) statements_.erase(sql);
    return out;
  }

 public:
  // A write: inside a transaction it is undone alone when it fails (a
  // savepoint, sent with it in the same trip), so that the transaction goes
  // on; outside, as run().
  Result write(const std::string& sql, const Params& p) {
    if (!inTransaction_) return run(sql, p);
    static const std::string save = "SAVEPOINT w", release = "RELEASE SAVEPOINT w";
    std::vector<Result> r = runTogether({{&save, nullptr, true}, {&sql, &p}, {&release, nullptr, true}});
    for (Result& each : r) {
      if (each.ok()) continue;
      if (alive()) Result(PQexec(conn_, "ROLLBACK TO SAVEPOINT w; RELEASE SAVEPOINT w"));
      return std::move(each);
    }
    return std::move(r[1]);
  }

  // A statement run once (no preparing), for DDL and transaction control.
  Result exec(const std::string& sql) {
    dropStream();
    if (waiting()) {
      // One trip: what waits, then the statement (which may be several).
      if (sql.find(';') == std::string::npos) return std::move(runTogether({{&sql, nullptr, true}})[0]);
      std::vector<Result> r = runTogether({});
      for (Result& each : r)
        if (!each.ok()) return std::move(each);
    }
    if (!alive() && !inTransaction_) {
      if (!connect(0).ok()) return Result();
    }
    if (!conn_) return Result();
    return Result(PQexec(conn_, sql.c_str()));
  }

  // A failed statement as the store's error number.
  Status failure(const Result& r, std::string_view what) const {
    if (deferredFailure_) return *deferredFailure_;
    if (!conn_) return lastConnectError_;
    if (!alive())
      return {kConnectionLost, "se perdió la conexión con el " + serverOf(conn_) + " (" + std::string(what) + ")"};
    const std::string state = r.sqlstate();
    const char* primary = r.r ? PQresultErrorField(r.r, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
    std::string message = firstLine(primary ? primary : r.r ? PQresultErrorMessage(r.r) : PQerrorMessage(conn_));
    // The server's own texts are in its language, explained in Spanish
    // first; the guards' refusals are Spanish already.
    if (!(state == "42501" && message.rfind("permission denied", 0) != 0)) message = detail::postgresFailure(state, message);
    const std::string detail = std::string(what) + ": " + message;
    if (state == "55P03" || state == "40P01" || state == "40001" || state == "57014") return {kRecordHeld, detail};
    if (state == "42501" || state == "25006") return {kAccessDenied, detail};
    if (state.rfind("XX", 0) == 0) return {kFileDamaged, detail};
    // disk_full; out_of_memory and too_many_connections stay storage errors.
    if (state == "53100") return {kDiskFull, detail};
    return {kStorageError, detail};
  }

  PGconn* conn() const { return conn_; }

  // The station's own name for itself (host and system user), kept by the
  // server beside the change log entries it writes for this connection.
  // Sent once per connection, with its first write.
  Status tellStation(const std::string& host, const std::string& user) {
    if (stationTold_ == connections_ && alive()) return {};
    if (!alive() && !inTransaction_)
      if (Status s = connect(0); !s.ok()) return s;
    // With the write itself, in its trip; if it fails, the write fails.
    sendWithNext("SELECT set_config('kamo.station_host', $1, false), set_config('kamo.station_user', $2, false)",
                 Params().text(host).text(user));
    stationTold_ = connections_;
    return {};
  }
  // A rolled-back transaction took the setting with it.
  void forgetStation() { stationTold_ = 0; }

  bool inTransaction_ = false;

 private:
  std::string conninfo_;
  std::string name_;
  PGconn* conn_ = nullptr;
  // The server options the origin's text names (its "options"), if any.
  std::string originOptions() const {
    std::string found;
    if (PQconninfoOption* all = PQconninfoParse(conninfo_.c_str(), nullptr)) {
      for (PQconninfoOption* o = all; o->keyword; ++o)
        if (std::strcmp(o->keyword, "options") == 0 && o->val) found = o->val;
      PQconninfoFree(all);
    }
    return found;
  }

  bool readOnly_ = false;
  bool streaming_ = false;  // see startStream
  std::vector<std::pair<std::string, Params>> pending_;  // see sendWithNext
  std::vector<Deferred> deferred_;                       // see deferWrite
  std::optional<Status> deferredFailure_;
  bool broken_ = false;   // a trip of statements was cut off: the connection is of no more use
  int connections_ = 0;   // connections made so far, the current one's number
  int stationTold_ = 0;   // the connection that has been told the station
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

}  // namespace store::engine::pg
