// A connection to a school's PostgreSQL database, as the engine and the
// server's rights use it: statements prepared once per connection,
// reconnection after a lost connection, and the server's errors as the
// store's error numbers. Private to the store; defined in
// postgres_session.cpp.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine.h"

namespace store::engine::pg {

inline constexpr int kDefaultLockMs = 2000;
// How long an upgrade of the format waits for the tables: longer than a
// save's lock wait, since every other station's statements must end first.
inline constexpr int kUpgradeLockMs = 10000;

std::string lower(std::string_view s);

inline std::string keyColumn(std::size_t i) { return "k" + std::to_string(i + 1); }

// Bytes as lower-case hexadecimal digits, for bytea literals.
std::string hexOf(const std::string& bytes);

// The salt of record_sum.h in SQL, for the record number `recno` (an SQL
// expression): the product of two 32-bit values stays below 2^63.
std::string saltSql(const std::string& recno);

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
  std::int64_t int64(int row, int col) const;
  bool truth(int row, int col) const;
  std::string sqlstate() const;
  std::string constraint() const;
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

std::string firstLine(const char* message);

// Where the connection goes, for messages: host (or socket folder) and port.
std::string serverOf(PGconn* c);

// Why a connection failed, naming where the origin's own text says to
// connect: the host (and the port, when it names one); the text itself
// (without a password) when it names no host, as a service does; or that
// libpq refused the text, with its reason. Never a default the origin did
// not name.
std::string connectFailure(const std::string& conninfo, const std::string& reason);

// Whether this connection asked the server for TLS and went on without it:
// libpq's default "prefer" asks first, over TCP, and a server without TLS
// refuses. Only for a connection text that names one server.
bool askedForTlsInVain(PGconn* c);

// The connection texts whose server refused TLS to this process. A further
// connection under "prefer" would be refused again, a round trip for
// nothing: it starts without asking (sslmode=disable), which is what
// "prefer" comes to on that server. A text naming sslmode "require" or
// stronger never gets here.
class TlsRefusals {
 public:
  static TlsRefusals& instance();
  bool known(const std::string& conninfo) const;
  void learn(const std::string& conninfo);
  void forget();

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
  Status connect(int timeoutSeconds);

  // A session to the same server as the same person, not yet connected.
  std::unique_ptr<Session> sibling() const;

  // Every connection of this session reads only (a handle opened to read).
  void setReadOnly() { readOnly_ = true; }

  // Every connection of this session as `role` with `password`; without
  // this, as the person signed in to the origin (store/server_sign_in.h),
  // or as the origin's own text and libpq's sources say.
  void setLogin(std::string role, std::string password) {
    loginRole_ = std::move(role);
    loginPassword_ = std::move(password);
    haveLogin_ = true;
  }
  // After a sign-in checked its role and password: later connections
  // take them from the sign-in (store/server_sign_in.h), which a change of
  // password updates.
  void followSignIn() {
    haveLogin_ = false;
    loginPassword_.clear();
  }
  // Whether the last connection failed because the server refused who
  // connected (role, password, or the role may not log in).
  bool refusedLogin() const { return refusedLogin_; }

  bool alive() const { return conn_ && !broken_ && PQstatus(conn_) == CONNECTION_OK; }

  // Runs a statement, preparing it once per connection. Outside a
  // transaction, a connection found lost is made again first, and a query
  // that meets a connection lost since the last statement (a restarted
  // server) is run once more on a new one; a write is not, since it may have
  // reached the server: it fails, and the next operation connects again.
  Result run(const std::string& sql, const Params& p = {});

  Result runOnce(const std::string& sql, const Params& p);

  // One statement of a trip: prepared once per connection (the preparation
  // travels in the same trip), or, `once`, sent as it is.
  struct Step {
    const std::string* sql;
    const Params* params = nullptr;
    bool once = false;
    // A sync point after this step: a failure before it stops only the
    // steps up to it, and those after it run (statements of another file).
    bool syncAfter = false;
  };

  // Sends `steps` together and reads their answers together: one round trip
  // to the server (libpq's pipeline mode), whatever their number. The results
  // come in the steps' order; after a failure the server runs none of the
  // rest, whose results say so (PGRES_PIPELINE_ABORTED). Nothing is sent
  // again after a lost connection.
  std::vector<Result> runTogether(const std::vector<Step>& steps);

  // A write inside a transaction whose answer is not waited for: it goes in
  // the trip of the next statement (or the commit), and `check` judges its
  // result then. The first that fails spoils the transaction.
  using Check = std::function<Status(const Result&)>;
  void deferWrite(const std::string& sql, Params p, Check check);
  bool hasDeferred() const { return !deferred_.empty(); }
  // Forgets the deferred writes and their failure (a rollback).
  void dropDeferred();

  // A query whose rows are read one at a time as they come (libpq's
  // single-row mode): one round trip however many there are, and memory
  // for one row at a time. Nothing else can be sent until every row is read
  // or the rest dropped, which the next other statement does first.
  bool startStream(const std::string& sql, const Params& p);
  // The stream's next row into `row`: true with a row; false at its end
  // (`row` empty) or on a failure (`row` holds it).
  bool nextStreamRow(Result& row);
  bool streaming() const { return streaming_; }
  // Reads and drops what is left of the stream.
  void dropStream();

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

  // A read whose answer can wait: it goes in the trip of the next statement
  // (after what waits to be sent and the deferred writes), and `take` gets
  // its result there, or none when it could not be sent. `owner` names who
  // asked, for dropReadsOf. A stream drops such reads: they are hints.
  using Take = std::function<void(Result&)>;
  void readWithNext(const void* owner, std::string sql, Params p, Take take);
  void dropReadsOf(const void* owner);
  // The trips sent on this session so far: an answer read ahead is as
  // fresh as a read now while no trip has gone since it came.
  std::int64_t trips() const { return trips_; }

 private:
  struct Deferred {
    std::string sql;
    Params params;
    Check check;
  };

  // The deferred writes first, then `steps`, in one trip (what waits to be
  // sent goes before both).
  std::vector<Result> runWithDeferred(const std::vector<Step>& steps);

  std::vector<Result> runTrip(const std::vector<Step>& steps);
  // Before anything is sent on a connection with no transaction open: a
  // connection the server closed while it sat idle (the role's idle limit,
  // an administrator, a restart) is found by reading what the server left
  // on its socket, without waiting, and is made again by the caller.
  // Nothing had been sent on it, so nothing is lost or sent twice.
  void noticeClosedWhileIdle();

 public:
  // A write: inside a transaction it is undone alone when it fails (a
  // savepoint, sent with it in the same trip), so that the transaction goes
  // on; outside, as run().
  Result write(const std::string& sql, const Params& p);

  // A statement run once (no preparing), for DDL and transaction control.
  Result exec(const std::string& sql);

  // A failed statement as the store's error number.
  Status failure(const Result& r, std::string_view what) const;

  PGconn* conn() const { return conn_; }
  // A name or a text quoted for this connection's SQL (needs a connection).
  std::string identifier(const std::string& name) const;
  std::string literal(const std::string& text) const;
  // Takes back the transaction a failed step left open (nothing when the
  // connection is gone) and gives `st` back.
  Status rollback(Status st);

  // The station's own name for itself (host and system user), kept by the
  // server beside the change log entries it writes for this connection.
  // Sent once per connection, with its first write.
  Status tellStation(const std::string& host, const std::string& user);
  // A rolled-back transaction took the setting with it.
  void forgetStation() { stationTold_ = 0; }

  // A file's identity as read on this connection ahead of its open (a
  // sign-in reads the person's files' together): the answers to its two
  // statements (readIdentity), taken once by the open of the file whose
  // tables are named `base`.
  void keepIdentity(const std::string& base, Result exists, Result meta);
  bool takeIdentity(const std::string& base, Result& exists, Result& meta);

  bool inTransaction_ = false;
  // The open file whose transaction this is, when files share the session
  // (sharedSession): the others use a connection of their own meanwhile.
  const void* holder_ = nullptr;

 private:
  std::string conninfo_;
  std::string loginRole_, loginPassword_;
  bool haveLogin_ = false;
  bool refusedLogin_ = false;
  std::string name_;
  PGconn* conn_ = nullptr;
  // The server options the origin's text names (its "options"), if any.
  std::string originOptions() const;

  bool readOnly_ = false;
  bool streaming_ = false;  // see startStream
  std::vector<std::pair<std::string, Params>> pending_;  // see sendWithNext
  std::vector<Deferred> deferred_;                       // see deferWrite
  struct Ahead {
    const void* owner;
    std::string sql;
    Params params;
    Take take;
  };
  std::vector<Ahead> reads_;  // see readWithNext
  std::int64_t trips_ = 0;
  std::optional<Status> deferredFailure_;
  bool broken_ = false;   // a trip of statements was cut off: the connection is of no more use
  int connections_ = 0;   // connections made so far, the current one's number
  int stationTold_ = 0;   // the connection that has been told the station
  std::map<std::string, std::string> statements_;
  std::map<std::string, std::pair<Result, Result>> identities_;  // see keepIdentity
  Status lastConnectError_{kServerUnreachable, "sin conexión con el servidor"};
};

// The session this thread's files on the server at `conninfo` share: one
// connection for all of them, whose start-up (TLS, authentication) is paid
// once, made on its first use. Read-only handles share one of their own.
// The key is the connection text with the role of the person signed in to
// it, if any. A session lives while a file holds it, and one made by a
// sign-in (keepSharedSession) until the sign-out (forgetSharedSessions).
//
// Transactions: a file's transaction holds the shared session (holder_)
// until it ends; meanwhile another file's statements, its own transaction
// included, go through a connection of that file's own, made when first
// needed. So each file sees and commits exactly what it did alone, and the
// common path (one file's transaction at a time) pays no second start-up.
std::shared_ptr<Session> sharedSession(const std::string& conninfo, const std::string& name, bool readOnly);
void keepSharedSession(const std::string& conninfo, std::shared_ptr<Session> s);
void forgetSharedSessions();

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
