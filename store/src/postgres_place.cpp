// A PostgreSQL data file in its database (PostgresPlace): opened (for
// writing, an older format brought up to date first), created empty or
// inside the transaction that fills it, removed when empty; its identity
// read and checked. The engine's entry point, postgresPlace, is here.
#include <charconv>
#include <map>
#include <string>
#include <vector>

#include "postgres_engine.h"
#include "store/origin.h"
#include "test_seam.h"

namespace store::engine::pg {

IdentityQuery::IdentityQuery(const Tables& t)
    : meta("SELECT name::text, value::text FROM " + t.meta), names(Params().text(t.meta).text(t.records)) {}

std::vector<Session::Step> IdentityQuery::steps() const {
  static const std::string kExists = "SELECT to_regclass($1) IS NOT NULL, to_regclass($2) IS NOT NULL";
  return {{&kExists, &names}, {&meta, nullptr, true, true}};
}

namespace {

// The identity's two answers judged (readIdentity).
Status judgeIdentity(Session& s, Result& exists, Result& r, const FileDesc& desc, const std::string& name,
                     bool checkKeys, int& format, bool* serverHistory) {
  if (!exists.ok()) return s.failure(exists, "abriendo " + name);
  const bool meta = exists.truth(0, 0), records = exists.truth(0, 1);
  if (!meta && !records) return {kFileNotFound, name};
  if (!meta) return {kNotADataFile, name + ": las tablas de la base de datos son de otro programa"};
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
  if (serverHistory) *serverHistory = m["history"] == "server";
  return checkIdentity(desc, {m["file"], m["record_size"], m["memo_size"], m["layout"], m["keys"], m["keys_valid"]},
                       name, checkKeys);
}

}  // namespace

// Both questions in one round trip (IdentityQuery).
Status readIdentity(Session& s, const FileDesc& desc, const Tables& t, const std::string& name, bool checkKeys,
                    int& format, bool* serverHistory) {
  const IdentityQuery q(t);
  std::vector<Result> answers = s.runTogether(q.steps());
  return judgeIdentity(s, answers[0], answers[1], desc, name, checkKeys, format, serverHistory);
}

// At an open: the identity read ahead on the session, if it was (a
// sign-in's), else read now.
static Status identityAtOpen(Session& s, const FileDesc& desc, const Tables& t, const std::string& name,
                             bool checkKeys, int& format, bool* serverHistory) {
  Result exists, meta;
  if (!s.takeIdentity(t.base, exists, meta)) return readIdentity(s, desc, t, name, checkKeys, format, serverHistory);
  return judgeIdentity(s, exists, meta, desc, name, checkKeys, format, serverHistory);
}

Status PostgresPlace::open(Access access, int recoverSeconds, bool checkKeys, std::unique_ptr<Connection>& out) {
  // The thread's files on this server share a connection (a handle that
  // reads is read-only on the server too, and shares one of its own); one
  // that another file's transaction holds is left to it. A write open may
  // have to upgrade the file first.
  std::shared_ptr<Session> s = sharedSession(conninfo_, name_, access != Access::Write);
  if (s->inTransaction_) s = s->sibling();
  if (!s->alive())
    if (Status st = s->connect(recoverSeconds); !st.ok()) return st;
  int format = 0;
  bool serverHistory = false;
  if (Status st = identityAtOpen(*s, desc_, t_, name_, checkKeys, format, &serverHistory); !st.ok()) return st;
  if (access == Access::Write) {
    // What a role may write is the server's to say, write by write: a
    // school's rights (store/server_rights.h) let a role change some
    // fields of some files and nothing else, and each refused write is
    // error 5 with the server's reason. So a write open asks nothing more
    // than a read; only an upgrade needs the owner.
    if (format != kFormatVersion)
      if (Status st = upgrade(*s, recoverSeconds, format); !st.ok()) return st;
  }
  out = connection(desc_, std::move(s), format, serverHistory);
  return {};
}

Status PostgresPlace::create() {
  Session s(conninfo_, name_);
  if (Status st = s.connect(0); !st.ok()) return st;
  Result b = s.exec("BEGIN");
  if (!b.ok()) return s.failure(b, "creando " + name_);
  if (Status st = createTables(s); !st.ok()) return rollbackWith(s, st);
  Result c = s.exec("COMMIT");
  if (!c.ok()) return s.failure(c, "creando " + name_);
  return {};
}

Status PostgresPlace::createAndBegin(int timeoutSeconds, std::unique_ptr<Connection>& out) {
  // A connection of its own, whose transaction the file's handle holds.
  auto s = std::make_shared<Session>(conninfo_, name_);
  if (Status st = s->connect(0); !st.ok()) return st;
  Result b = s->exec("BEGIN; SET LOCAL lock_timeout = " + std::to_string(timeoutSeconds * 1000));
  if (!b.ok()) return s->failure(b, "creando " + name_);
  // A lost connection must not run the rest outside the transaction.
  s->inTransaction_ = true;
  int format = 0;
  bool serverHistory = false;
  Status st = createTables(*s);
  if (st.ok()) st = readIdentity(*s, desc_, t_, name_, true, format, &serverHistory);
  if (!st.ok()) {
    s->inTransaction_ = false;
    return rollbackWith(*s, st);
  }
  out = connection(desc_, std::move(s), format, serverHistory);
  return {};
}

Status PostgresPlace::removeIfEmpty() {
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

Status PostgresPlace::publishBuilt(const std::string&) {
  return {kInvalidCommand, "en un servidor un archivo se crea dentro de la transacción que lo llena"};
}

Status PostgresPlace::replaceWith(const std::string&, bool, const std::string&) {
  return {kInvalidCommand, "un respaldo se restaura en una carpeta; en un servidor, cópielo con kamo-datos migrar "
                           "hacia una base de datos vacía"};
}

std::string PostgresPlace::describe() const { return "PostgreSQL, " + Origin::parse(conninfo_).describe(); }

}  // namespace store::engine::pg

namespace store::engine {

std::unique_ptr<Place> postgresPlace(const FileDesc& desc, const std::string& conninfo) {
  return std::make_unique<pg::PostgresPlace>(desc, conninfo);
}

void seam::forgetTlsRefusals() { pg::TlsRefusals::instance().forget(); }

}  // namespace store::engine
