// The connection to a school's PostgreSQL database (postgres_session.h):
// the trips of statements in libpq's pipeline mode, writes deferred to the
// next trip, streamed reads, reconnection, and the server's failures as the
// store's error numbers.
#include "postgres_session.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <charconv>
#include <cstring>

#include "failure_texts.h"
#include "store/origin.h"
#include "store/record_sum.h"
#include "store/server_sign_in.h"

namespace store::engine::pg {

// The cast to unsigned char is needed because std::tolower is undefined for a negative value,
// which a byte above 127 is wherever char is signed.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// High half of the byte first, so 0x4A becomes "4a" and the text is twice as long as the bytes.
std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// `recno` is SQL text, not a value, and must be a single operand: in "a + b" the % would take only
// b. The operators have equal precedence and run left to right, so the number is cut to 32 bits
// before the multiplication and again after it; 4294967301 gives the same salt as 5.
std::string saltSql(const std::string& recno) {
  return "(" + recno + " % 4294967296 * " + std::to_string(kSumSaltFactor) + " % 4294967296)";
}

// Reads both of the server's formats, since a Result may come from a binary or a text query. A
// NULL has length 0 and reads as 0, as does text that is not a number.
std::int64_t Result::int64(int row, int col) const {
  const auto* p = reinterpret_cast<const unsigned char*>(PQgetvalue(r, row, col));
  const int n = PQgetlength(r, row, col);
  if (PQfformat(r, col) == 1) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = v << 8 | p[i];
    // Four bytes must pass through int32 to keep their sign: FF FF FF FE is -2, but would read as
    // 4294967294 if widened directly.
    if (n == 4) return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
    return static_cast<std::int64_t>(v);
  }
  std::int64_t v = 0;
  std::from_chars(reinterpret_cast<const char*>(p), reinterpret_cast<const char*>(p) + n, v);
  return v;
}

// Text format says "t" or "f", binary a single byte. A NULL reads as false in both.
bool Result::truth(int row, int col) const {
  const char* p = PQgetvalue(r, row, col);
  return PQfformat(r, col) == 1 ? PQgetlength(r, row, col) > 0 && p[0] != 0 : p[0] == 't';
}

// Empty when there is no result at all or when libpq itself, not the server, reported the failure,
// so callers can compare it with a code without checking first.
std::string Result::sqlstate() const {
  const char* s = r ? PQresultErrorField(r, PG_DIAG_SQLSTATE) : nullptr;
  return s ? s : "";
}

std::string Result::constraint() const {
  const char* s = r ? PQresultErrorField(r, PG_DIAG_CONSTRAINT_NAME) : nullptr;
  return s ? s : "";
}

// libpq ends its messages with a newline and may add detail lines; only the first fits in the
// one-line texts built here. A null message gives an empty string.
std::string firstLine(const char* message) {
  std::string s = message ? message : "";
  s = s.substr(0, s.find('\n'));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string serverOf(PGconn* c) {
  const char* host = PQhost(c);
  const char* port = PQport(c);
  return std::string("servidor ") + (host && *host ? host : "local") + ", puerto " + (port && *port ? port : "5432");
}

// Takes the host and port from the text itself, because the failed connection may have got no
// further than parsing. The libpq error is copied before it is freed.
std::string connectFailure(const std::string& conninfo, const std::string& reason) {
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
    // "host" wins over "hostaddr" whichever comes first in libpq's list: it overwrites what is
    // there, while "hostaddr" only fills an empty name.
    if (std::strcmp(o->keyword, "host") == 0 || (host.empty() && std::strcmp(o->keyword, "hostaddr") == 0))
      host = o->val;
    if (std::strcmp(o->keyword, "port") == 0) port = o->val;
  }
  PQconninfoFree(options);
  if (host.empty()) return "no se pudo conectar con " + shown + ": " + reason;
  return "no se pudo conectar con el servidor " + host + (port.empty() ? std::string() : ", puerto " + port) + ": " +
         reason;
}

// True when "prefer" let libpq fall back to an unencrypted connection. Unix sockets (a host
// starting with / or @) don't count, as libpq uses no TLS there, nor does a list such as "a,b",
// where one host's refusal says nothing about the other. PQconninfo is asked, not the origin's
// text, so that a default sslmode is seen too.
bool askedForTlsInVain(PGconn* c) {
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

// One set for the whole process, so what one session learns spares the others the question; hence
// the mutex in each method.
TlsRefusals& TlsRefusals::instance() {
  static TlsRefusals refusals;
  return refusals;
}

// The key is the whole connection text, so two spellings of the same server are learned
// separately.
bool TlsRefusals::known(const std::string& conninfo) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return texts_.count(conninfo) > 0;
}

void TlsRefusals::learn(const std::string& conninfo) {
  const std::lock_guard<std::mutex> lock(mutex_);
  texts_.insert(conninfo);
}

void TlsRefusals::forget() {
  const std::lock_guard<std::mutex> lock(mutex_);
  texts_.clear();
}

// Replaces the connection and all that belonged to it. Prepared statements exist only in the
// server session that made them, so their names must be forgotten, and an identity read ahead is
// not carried over. Counting the connection makes tellStation send the station again. Writes and
// reads still queued are left alone.
Status Session::connect(int timeoutSeconds) {
  PQfinish(conn_);
  statements_.clear();
  identities_.clear();
  broken_ = false;
  ++connections_;
  const std::string timeout = std::to_string(timeoutSeconds > 0 ? timeoutSeconds : 10);
  // The session's settings travel with the start-up message, which costs
  // no round trip of its own: the lock wait, and read-only for a handle
  // that only reads. Options the origin's own text names come first.
  std::string options = originOptions();
  // The server applies -c options in order and the last one wins, so this lock wait replaces one
  // given in the origin's options.
  options += (options.empty() ? "" : " ") + std::string("-c lock_timeout=") + std::to_string(kDefaultLockMs);
  if (readOnly_) options += " -c default_transaction_read_only=on";
  // A server known to refuse TLS is not asked again (TlsRefusals).
  const bool plain = TlsRefusals::instance().known(conninfo_);
  // The final argument 1 of PQconnectdbParams expands "dbname" as a full connection string, and
  // keywords after it override what that string says. So the order of these lists matters: with
  // sslmode=prefer in the origin, the "disable" added below wins. The lists only point into
  // `timeout`, `options`, `role` and `password`, which must live until the call.
  std::vector<const char*> keys = {"dbname", "connect_timeout", "application_name", "client_encoding", "options"};
  std::vector<const char*> values = {conninfo_.c_str(), timeout.c_str(), "kamo", "SQL_ASCII", options.c_str()};
  if (plain) {
    keys.push_back("sslmode");
    values.push_back("disable");
  }
  // A signed-in person's role and password come after the origin's text,
  // and so override it.
  std::string role = loginRole_, password = loginPassword_;
  // A login set on this session goes first; signedInAs is asked only when there is none.
  if (haveLogin_ || signedInAs(conninfo_, role, password)) {
    keys.insert(keys.end(), {"user", "password"});
    values.insert(values.end(), {role.c_str(), password.c_str()});
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  conn_ = PQconnectdbParams(keys.data(), values.data(), 1);
  refusedLogin_ = false;
  if (PQstatus(conn_) != CONNECTION_OK) {
    const std::string said = PQerrorMessage(conn_);
    // Judged by the wording, since libpq gives no SQLSTATE for a failed connection. The last case
    // needs both halves: a missing database also "does not exist", but that is not a refused
    // login.
    refusedLogin_ = said.find("authentication failed") != std::string::npos ||
                    said.find("not permitted to log in") != std::string::npos ||
                    (said.find("role \"") != std::string::npos && said.find("does not exist") != std::string::npos);
    lastConnectError_ =
        Status(kServerUnreachable, connectFailure(conninfo_, detail::postgresConnectFailure(firstLine(PQerrorMessage(conn_)))));
    // The message was copied above, because PQfinish frees it. The null conn_ is what makes
    // failure() answer with lastConnectError_.
    PQfinish(conn_);
    conn_ = nullptr;
    return lastConnectError_;
  }
  if (!plain && askedForTlsInVain(conn_)) TlsRefusals::instance().learn(conninfo_);
  return {};
}

// Same origin, login and read-only mode, but not connected yet and with no share in this session's
// transaction, statements or queued work. PostgresPlace::open uses it when another file's
// transaction holds the shared session.
std::unique_ptr<Session> Session::sibling() const {
  auto s = std::make_unique<Session>(conninfo_, name_);
  s->readOnly_ = readOnly_;
  s->loginRole_ = loginRole_;
  s->loginPassword_ = loginPassword_;
  s->haveLogin_ = haveLogin_;
  return s;
}

// Needs an open connection, whose encoding libpq uses to quote. The result includes the quotes:
// a"b becomes "a""b". On failure it is an empty quoted name, which the server rejects, so the
// statement fails instead of naming something else.
std::string Session::identifier(const std::string& name) const {
  char* q = PQescapeIdentifier(conn_, name.data(), name.size());
  std::string out = q ? q : "\"\"";
  PQfreemem(q);
  return out;
}

std::string Session::literal(const std::string& text) const {
  char* q = PQescapeLiteral(conn_, text.data(), text.size());
  std::string out = q ? q : "''";
  PQfreemem(q);
  return out;
}

// The flag is cleared after the ROLLBACK, so that exec does not open a new connection just to roll
// back nothing. Returns `st` as it came, so a caller can fail and roll back in one line.
Status Session::rollback(Status st) {
  if (alive()) exec("ROLLBACK");
  inTransaction_ = false;
  return st;
}

// Tried again once, and only for text starting with SELECT outside a transaction: a write may have
// been applied before its answer was lost, and a transaction's earlier work is gone with its
// connection.
Result Session::run(const std::string& sql, const Params& p) {
  Result r = runOnce(sql, p);
  if (!r.ok() && !alive() && !inTransaction_ && sql.rfind("SELECT", 0) == 0) r = runOnce(sql, p);
  return r;
}

// Must run before the alive() test of whatever is about to send. It finds a connection the server
// closed between uses while reconnecting is still harmless, as nothing has been sent. Inside a
// transaction it does nothing.
void Session::noticeClosedWhileIdle() {
  if (!conn_ || broken_ || streaming_ || PQtransactionStatus(conn_) != PQTRANS_IDLE) return;
  // The server's last words (a FATAL error) come first and are read as a
  // notice; the end of the connection behind them, on the next read.
  for (int read = 0; read < 2 && !broken_; ++read)
    if (PQconsumeInput(conn_) != 1 || PQstatus(conn_) != CONNECTION_OK) broken_ = true;
}

Result Session::runOnce(const std::string& sql, const Params& p) {
  dropStream();
  noticeClosedWhileIdle();
  // Queued work must reach the server before or with this statement, so it can't take the direct
  // path below.
  if (waiting() || !reads_.empty()) return std::move(runTogether({{&sql, &p}})[0]);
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
  ++trips_;
  // The last argument asks for binary answers, while PQexec in exec gives text; this is why int64
  // and truth look at the column's format.
  return Result(PQexecPrepared(conn_, it->second.c_str(), static_cast<int>(values.size()), values.data(),
                               lengths.data(), p.binary.data(), 1));
}

// Nothing is sent now. The next runTogether carries the read and hands its answer to `take`, which
// also gets the empty or failed Result when the trip goes wrong.
void Session::readWithNext(const void* owner, std::string sql, Params p, Take take) {
  reads_.push_back({owner, std::move(sql), std::move(p), std::move(take)});
}

// For an owner that no longer wants its answers, or is going away: its `take` functions are not
// called after this. Other owners' reads keep their order.
void Session::dropReadsOf(const void* owner) {
  reads_.erase(std::remove_if(reads_.begin(), reads_.end(), [&](const Ahead& a) { return a.owner == owner; }),
               reads_.end());
}

// Gives one answer per step, in order. Each kind of queued work is put in front by one level of
// recursion, which then cuts its own answers off. On the wire the order is pending statements,
// deferred writes, reads, steps: with 2, 1, 1 and 1 of them, five statements travel and the caller
// gets the fifth answer.
std::vector<Result> Session::runTogether(const std::vector<Step>& steps) {
  if (!reads_.empty()) {
    // The reads that can wait go with these steps (runTogether puts what
    // waits to be sent and the deferred writes before both).
    std::vector<Ahead> reads = std::move(reads_);
    // Emptied before the recursive call, which would otherwise come back into this branch. The
    // steps point into the local `reads`, so that must outlive the call.
    reads_.clear();
    std::vector<Step> all;
    for (const Ahead& a : reads) all.push_back({&a.sql, &a.params});
    all.insert(all.end(), steps.begin(), steps.end());
    std::vector<Result> r = runTogether(all);
    for (std::size_t i = 0; i < reads.size(); ++i) reads[i].take(r[i]);
    return {std::make_move_iterator(r.begin() + static_cast<std::ptrdiff_t>(reads.size())),
            std::make_move_iterator(r.end())};
  }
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
  // The `true` is `once`: these are sent without being prepared or remembered.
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

// The write's outcome is unknown until a later trip, when runWithDeferred passes its answer to
// `check`. Until then a caller must not take it as done.
void Session::deferWrite(const std::string& sql, Params p, Check check) {
  deferred_.push_back({sql, std::move(p), std::move(check)});
}

// Also forgets the failure, which would otherwise answer for every later statement.
void Session::dropDeferred() {
  deferred_.clear();
  deferredFailure_.reset();
}

// Returns false, with no stream open, when queued work has to go first or the connection is gone;
// it does not reconnect. Queued reads are discarded either way, without calling their `take`.
bool Session::startStream(const std::string& sql, const Params& p) {
  reads_.clear();
  if (waiting() || !alive()) return false;
  if (streaming_) dropStream();
  std::vector<const char*> values(p.values.size());
  std::vector<int> lengths(p.values.size());
  for (std::size_t v = 0; v < p.values.size(); ++v) {
    values[v] = p.isNull[v] ? nullptr : p.values[v].data();
    lengths[v] = static_cast<int>(p.values[v].size());
  }
  ++trips_;
  if (PQsendQueryParams(conn_, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                        lengths.data(), p.binary.data(), 1) != 1)
    return false;
  streaming_ = true;
  // Single-row mode can only be set right after sending, before any result is fetched.
  // `streaming_` is already true so that dropStream will drain the query if this fails.
  if (PQsetSingleRowMode(conn_) != 1) dropStream();
  return streaming_;
}

// False means no more rows. At a normal end libpq sends a last result with no rows, and `row`
// stays empty; a server error is left in `row` for failure() to explain.
bool Session::nextStreamRow(Result& row) {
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

// libpq takes no new command until the old one's results are read to the null, so the rows left
// are received and thrown away. Does nothing when no stream is open.
void Session::dropStream() {
  if (!streaming_) return;
  streaming_ = false;
  while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);
}

std::vector<Result> Session::runWithDeferred(const std::vector<Step>& steps) {
  std::vector<Deferred> writes = std::move(deferred_);
  deferred_.clear();
  std::vector<Step> all;
  for (const Deferred& w : writes) all.push_back({&w.sql, &w.params});
  all.insert(all.end(), steps.begin(), steps.end());
  std::vector<Result> r = runTogether(all);
  // The first failed check is kept and the rest are skipped. It then replaces the steps' own
  // answers, even good ones, because they came after a write that did not hold. With two writes
  // and one step, r[0] and r[1] are checked here and r[2] is the caller's.
  for (std::size_t i = 0; i < writes.size() && !deferredFailure_; ++i)
    if (Status st = writes[i].check(r[i]); !st.ok()) deferredFailure_ = st;
  if (deferredFailure_) return std::vector<Result>(steps.size());
  return {std::make_move_iterator(r.begin() + static_cast<std::ptrdiff_t>(writes.size())),
          std::make_move_iterator(r.end())};
}

// In runTrip's list of answers, a sync point between steps.
constexpr int kSyncPoint = INT_MIN;

// Sends all the steps without waiting, then reads the answers in the same order. When a statement
// fails, the server skips those behind it up to the next sync point. A step that was never
// answered keeps an empty Result, which counts as a failure.
std::vector<Result> Session::runTrip(const std::vector<Step>& steps) {
  dropStream();
  noticeClosedWhileIdle();
  std::vector<Result> out(steps.size());
  if (!alive() && !inTransaction_) {
    if (!connect(0).ok()) return out;
  }
  if (!alive() || PQenterPipelineMode(conn_) != 1) return out;
  ++trips_;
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
        // For a new statement at step 0 and a known one at step 1 the list is -1, 0, 1. Step 2's
        // preparation would be -3, and -1 - (-3) gives 2 back.
        answers.push_back(-1 - static_cast<int>(i));
        // Recorded before the server has answered, so a later step of this trip with the same text
        // uses it instead of preparing it twice.
        it = statements_.emplace(*step.sql, id).first;
        preparedNow.push_back(*step.sql);
      }
      sent = PQsendQueryPrepared(conn_, it->second.c_str(), n, values.data(), lengths.data(), p.binary.data(), 1) == 1;
    }
    if (sent) answers.push_back(static_cast<int>(i));
    // Lets the steps that follow run even if this one or an earlier one fails. After the last step
    // it is not needed, as the final sync closes the trip.
    if (sent && step.syncAfter && i + 1 < steps.size()) {
      sent = PQpipelineSync(conn_) == 1;
      if (sent) answers.push_back(kSyncPoint);
    }
  }
  bool whole = sent && PQpipelineSync(conn_) == 1;
  std::vector<Result> preparations(steps.size());
  for (const int a : answers) {
    PGresult* r = PQgetResult(conn_);
    if (!r) {
      whole = false;  // no answer: the connection is gone
      break;
    }
    if (a == kSyncPoint) {  // a sync point's answer ends nothing more
      whole = whole && PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      PQclear(r);
      if (!whole) break;
      continue;
    }
    if (a >= 0) out[static_cast<std::size_t>(a)] = Result(r);
    else preparations[static_cast<std::size_t>(-1 - a)] = Result(r);
    while (PGresult* rest = PQgetResult(conn_)) PQclear(rest);  // up to the end of this statement's answer
  }
  // The final sync's answer has to be read before PQexitPipelineMode, which refuses while results
  // are outstanding.
  if (whole) {
    Result sync(PQgetResult(conn_));
    whole = sync.status() == PGRES_PIPELINE_SYNC;
  }
  if (PQexitPipelineMode(conn_) != 1 || !whole) broken_ = true;
  // A statement that could not be prepared answers with why.
  for (std::size_t i = 0; i < steps.size(); ++i)
    if (preparations[i].r && !preparations[i].ok()) {
      // The step's own answer says only that it was skipped, so the preparation's error takes its
      // place. The name is forgotten so that the next use prepares it again.
      out[i] = std::move(preparations[i]);
      statements_.erase(*steps[i].sql);
    }
  if (broken_)
    for (const std::string& sql : preparedNow) statements_.erase(sql);
  return out;
}

// Inside a transaction a failed statement would spoil everything done before it, so the write gets
// a savepoint. All three statements share one trip; if the write fails, the release is skipped and
// the first failure is returned.
Result Session::write(const std::string& sql, const Params& p) {
  if (!inTransaction_) return run(sql, p);
  static const std::string save = "SAVEPOINT w", release = "RELEASE SAVEPOINT w";
  std::vector<Result> r = runTogether({{&save, nullptr, true}, {&sql, &p}, {&release, nullptr, true}});
  for (Result& each : r) {
    if (each.ok()) continue;
    // Undoes the write alone and removes the savepoint, leaving the transaction usable.
    if (alive()) Result(PQexec(conn_, "ROLLBACK TO SAVEPOINT w; RELEASE SAVEPOINT w"));
    return std::move(each);
  }
  return std::move(r[1]);
}

Result Session::exec(const std::string& sql) {
  dropStream();
  noticeClosedWhileIdle();
  if (waiting() || !reads_.empty()) {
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
  ++trips_;
  return Result(PQexec(conn_, sql.c_str()));
}

// The order of the tests matters: a deferred write's failure explains the empty results after it,
// and without a usable connection there is no SQLSTATE to judge.
Status Session::failure(const Result& r, std::string_view what) const {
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
  // A lock wait that ran out, a deadlock, a serialization failure and a cancelled statement are
  // all reported as a held record.
  if (state == "55P03" || state == "40P01" || state == "40001" || state == "57014") return {kRecordHeld, detail};
  // 25006 is a write in a read-only transaction, which is what a session opened with readOnly_
  // gets.
  if (state == "42501" || state == "25006") return {kAccessDenied, detail};
  if (state.rfind("XX", 0) == 0) return {kFileDamaged, detail};
  // disk_full; out_of_memory and too_many_connections stay storage errors.
  if (state == "53100") return {kDiskFull, detail};
  return {kStorageError, detail};
}

void Session::keepIdentity(const std::string& base, Result exists, Result meta) {
  identities_[base] = {std::move(exists), std::move(meta)};
}

// Gives the kept answers once: they are moved out and erased, so a second open of the same tables
// reads the identity afresh.
bool Session::takeIdentity(const std::string& base, Result& exists, Result& meta) {
  const auto it = identities_.find(base);
  if (it == identities_.end()) return false;
  exists = std::move(it->second.first);
  meta = std::move(it->second.second);
  identities_.erase(it);
  return true;
}

// Equal counters mean this connection has already been told; connect() raises one of them, so a
// new connection is told again. The `false` in set_config makes the values last for the session,
// not just the transaction.
Status Session::tellStation(const std::string& host, const std::string& user) {
  noticeClosedWhileIdle();
  if (stationTold_ == connections_ && alive()) return {};
  if (!alive() && !inTransaction_)
    if (Status s = connect(0); !s.ok()) return s;
  // With the write itself, in its trip; if it fails, the write fails.
  sendWithNext("SELECT set_config('kamo.station_host', $1, false), set_config('kamo.station_user', $2, false)",
               Params().text(host).text(user));
  // Marked when queued, not when sent; runTogether sets it back to 0 if the trip carrying it has a
  // failure.
  stationTold_ = connections_;
  return {};
}

// Needed because the "options" keyword that connect() passes replaces the one in the origin's text
// instead of adding to it. Text that libpq cannot parse gives an empty string, and the connection
// attempt then reports the error.
std::string Session::originOptions() const {
  std::string found;
  if (PQconninfoOption* all = PQconninfoParse(conninfo_.c_str(), nullptr)) {
    for (PQconninfoOption* o = all; o->keyword; ++o)
      if (std::strcmp(o->keyword, "options") == 0 && o->val) found = o->val;
    PQconninfoFree(all);
  }
  return found;
}

}  // namespace store::engine::pg
