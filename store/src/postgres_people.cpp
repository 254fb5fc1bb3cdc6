// enrolPeople (store/server_people.h) on PostgreSQL, and the table it keeps.
#include "postgres_people.h"

#include <libpq-fe.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <set>

#include "postgres_session.h"
#include "store/key_codec.h"
#include "store/server_people.h"

namespace store {
namespace engine::pg {

// Enrols a school's people as PostgreSQL roles in a single transaction, so the roles, the group
// and the table of people change together or not at all. enrolPeople opens the session and hands
// it to Enrolling::run, which checks the request, prepares the group, installs the SQL built here,
// brings each listed person up to date and then disables those no longer listed. The group must
// come before this SQL, whose grants name it. Each change is appended to the caller's list as it
// is made, before the commit, so the list counts only when the returned status is ok.
std::string peopleSql(const std::string& s, const std::string& writers) {
  return "CREATE TABLE IF NOT EXISTS " + s + ".kamo_people (role name PRIMARY KEY, number bigint NOT NULL UNIQUE, "
         "name text NOT NULL, own_key bytea NOT NULL, must_change boolean NOT NULL DEFAULT true, "
         "active boolean NOT NULL DEFAULT true); "
         "REVOKE ALL ON " + s + ".kamo_people FROM PUBLIC; "
         "CREATE OR REPLACE VIEW " + s + ".kamo_me WITH (security_barrier) AS SELECT role, number, name, own_key, "
         "must_change FROM " + s + ".kamo_people WHERE role = current_user AND active; "
         "REVOKE ALL ON " + s + ".kamo_me FROM PUBLIC; GRANT SELECT ON " + s + ".kamo_me TO " + writers + "; "
         "CREATE OR REPLACE FUNCTION " + s + ".kamo_new_password(verifier text) RETURNS void LANGUAGE plpgsql "
         "SECURITY DEFINER SET search_path = pg_catalog, pg_temp AS $f$ BEGIN "
         "IF verifier IS NULL OR verifier !~ '^SCRAM-SHA-256\\$[0-9]+:[A-Za-z0-9+/=]+\\$[A-Za-z0-9+/=]+:[A-Za-z0-9+/=]+$' "
         "THEN RAISE EXCEPTION USING ERRCODE = '22023', MESSAGE = 'la contraseña nueva llega al servidor solo como "
         "verificador SCRAM, nunca en claro'; END IF; "
         "IF NOT EXISTS (SELECT 1 FROM " + s + ".kamo_people WHERE role = session_user AND active) THEN "
         "RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'solo una persona inscripta cambia así su contraseña'; "
         "END IF; "
         "EXECUTE format('ALTER ROLE %I PASSWORD %L VALID UNTIL %L', session_user, verifier, 'infinity'); "
         "UPDATE " + s + ".kamo_people SET must_change = false WHERE role = session_user; END $f$; "
         "REVOKE ALL ON FUNCTION " + s + ".kamo_new_password(text) FROM PUBLIC; "
         "GRANT EXECUTE ON FUNCTION " + s + ".kamo_new_password(text) TO " + writers + "; ";
}

}  // namespace engine::pg

namespace {

using engine::pg::Params;
using engine::pg::Result;
using engine::pg::Session;

// A first password: 12 letters and digits that are not read one for
// another (no 0/O, 1/l/I), in groups of four; about 69 bits.
std::string firstPassword() {
  // 23 small letters, 24 capitals and 8 digits make 55 characters, about 5.78 bits each.
  static const char kAlphabet[] = "abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
  std::random_device random;  // the system's own source (getrandom)
  // Both ends of the distribution are included, hence the minus one: indexes run from 0 to 54 and
  // never reach the terminating zero.
  std::uniform_int_distribution<std::size_t> pick(0, std::strlen(kAlphabet) - 1);
  std::string out;
  for (int i = 0; i < 12; ++i) {
    // Dashes go in before the characters at 4 and 8, giving 14 characters in the shape
    // abcd-efgh-jkmn. They are part of the password, since the verifier is computed from this same
    // string.
    if (i > 0 && i % 4 == 0) out += '-';
    out += kAlphabet[pick(random)];
  }
  return out;
}

// One enrolment over an open session. The helpers rely on the members that run fills in first, so
// run is the only entry.
class Enrolling {
 public:
  Enrolling(Session& s, std::vector<Enrolled>& done) : s_(s), done_(done) {}

  // All that can be judged from the request alone is refused before BEGIN, when there is nothing
  // to undo. After it, a failing helper just returns its status and run does the rollback.
  Status run(const Enrolment& e) {
    if (e.ownFile == nullptr) return {kInvalidValue, "falta el archivo de las claves propias"};
    ownKey_ = e.ownFile->findKey(e.ownKey);
    // person() writes the number into a single four-byte field, so the key must have exactly one
    // component, and that of type Long.
    if (ownKey_ < 0 || e.ownFile->keys[static_cast<std::size_t>(ownKey_)].partCount != 1 ||
        e.ownFile->fields[e.ownFile->keys[static_cast<std::size_t>(ownKey_)].parts[0].field].type != FieldType::Long)
      return {kInvalidValue, e.ownKey + " no es una clave de un número entero"};
    std::set<std::int64_t> numbers;
    std::set<std::string> roles;
    for (const Person& p : e.people) {
      if (!numbers.insert(p.number).second)
        return {kInvalidValue, "el número " + std::to_string(p.number) + " aparece en dos personas"};
      roles.insert(p.role);
    }
    // A role in `again` must also be among the people, because only listed people reach
    // givePassword; a mistyped one would otherwise pass unnoticed.
    for (const std::string& r : e.again)
      if (!roles.count(r)) return {kInvalidValue, "no hay nadie con el rol «" + r + "» para darle otra contraseña"};

    // SET LOCAL lasts only until the transaction ends. A lock held elsewhere makes the work fail
    // after 10 seconds (10000 ms) instead of waiting on, and the notices of IF NOT EXISTS are
    // silenced.
    if (Status st = step("BEGIN; SET LOCAL lock_timeout = 10000; SET LOCAL client_min_messages = error"); !st.ok())
      return st;
    // The name comes back already quoted, so it is joined into the later statements as it is.
    Result names = s_.exec("SELECT quote_ident(current_schema())");
    if (!names.ok()) return rollback(s_.failure(names, "leyendo la base de datos"));
    schema_ = names.text(0, 0);
    if (Status st = group(e.group); !st.ok()) return rollback(st);
    if (Status st = step(engine::pg::peopleSql(schema_, s_.identifier(e.group))); !st.ok()) return rollback(st);
    // The server's clock decides the expiry, once for everybody: now() stays fixed throughout a
    // transaction. The first text goes back into VALID UNTIL, the second is for people to read;
    // with 7 days, a run on 03/05 at 08:30 gives 10/05 at 08:30.
    Result until = s_.run("SELECT (now() + make_interval(days => $1::int))::text, "
                          "to_char(now() + make_interval(days => $1::int), 'DD/MM/YYYY HH24:MI')",
                          Params().number(e.days));
    if (!until.ok()) return rollback(s_.failure(until, "leyendo la hora del servidor"));
    untilSql_ = until.text(0, 0);
    untilSaid_ = until.text(0, 1);
    for (const Person& p : e.people)
      if (Status st = person(e, p); !st.ok()) return rollback(st);
    if (Status st = disableOthers(roles); !st.ok()) return rollback(st);
    // The caller gets the list, first passwords included, while everything can still be undone.
    // The server keeps only verifiers, so a list that could not be delivered here would leave
    // passwords nobody knows; a failure rolls back instead.
    if (e.beforeCommit)
      if (Status st = e.beforeCommit(done_); !st.ok()) return rollback(st);
    Result c = s_.exec("COMMIT");
    // COMMIT on a transaction that has already failed raises no error: the server answers with the
    // command tag ROLLBACK. Only the tag proves that the changes were kept.
    if (!c.ok() || std::string(PQcmdStatus(c.r)) != "COMMIT") return s_.failure(c, "confirmando las personas");
    return {};
  }

 private:

  Status step(const std::string& sql) {
    Result r = s_.exec(sql);
    if (r.ok()) return {};
    s_.inTransaction_ = true;
    if (r.sqlstate() == "42501") {
      Result who = s_.exec("SELECT current_user");
      const std::string me = who.ok() && who.rows() ? who.text(0, 0) : "el dueño";
      return {kAccessDenied, "el dueño de las tablas no puede crear ni cambiar roles: que el administrador del "
                             "servidor le dé CREATEROLE una vez (ALTER ROLE " + me + " CREATEROLE) (" +
                                 engine::pg::firstLine(PQresultErrorField(r.r, PG_DIAG_MESSAGE_PRIMARY)) + ")"};
    }
    return s_.failure(r, "inscribiendo a las personas");
  }

  Status rollback(Status st) { return s_.rollback(std::move(st)); }

  // The group exists, may not log in, and is nobody's to abuse.
  Status group(const std::string& name) {
    if (name.empty()) return {kInvalidValue, "falta el grupo de los docentes"};
    // The third column asks whether the group is a member of the current user, not the reverse.
    // Such a group would pass the owner's rights on to every person granted it.
    Result r = s_.run("SELECT rolsuper, rolcanlogin, pg_has_role(rolname, current_user, 'MEMBER') FROM pg_roles "
                      "WHERE rolname = $1",
                      Params().text(name));
    if (!r.ok()) return s_.failure(r, "leyendo los roles");
    if (r.rows() == 0) {
      if (Status st = step("CREATE ROLE " + s_.identifier(name) + " NOLOGIN"); !st.ok()) return st;
      done_.push_back({Enrolled::Change::Made, name, "", "", ""});
      return {};
    }
    if (r.truth(0, 0)) return {kInvalidValue, "el rol «" + name + "» es superusuario: use otro"};
    if (r.truth(0, 2)) return {kInvalidValue, "el rol «" + name + "» es el dueño de las tablas o miembro suyo: use otro"};
    if (r.truth(0, 1)) {
      // A school that shared one login among its stations: the role becomes
      // the group, and its password stops working everywhere at once.
      if (Status st = step("ALTER ROLE " + s_.identifier(name) + " NOLOGIN PASSWORD NULL"); !st.ok()) return st;
      done_.push_back({Enrolled::Change::GroupClosed, name, "", "", ""});
    }
    return {};
  }

  // A new first password for `role`, sent as a verifier.
  Status givePassword(const std::string& role, Enrolled& out) {
    const std::string password = firstPassword();
    // libpq computes the verifier on this side, so the clear password is never in the SQL. Naming
    // the algorithm also spares it asking the server which one to use.
    char* verifier = PQencryptPasswordConn(s_.conn(), password.c_str(), role.c_str(), "scram-sha-256");
    if (!verifier) return {kInvalidValue, "no se pudo cifrar la contraseña: " + engine::pg::firstLine(PQerrorMessage(s_.conn()))};
    const std::string v = verifier;
    PQfreemem(verifier);
    // LOGIN is given here, together with the password, as new roles are created NOLOGIN. The
    // UPDATE needs the person's row to exist already, which is why person() inserts it first.
    if (Status st = step("ALTER ROLE " + s_.identifier(role) + " LOGIN PASSWORD " + s_.literal(v) + " VALID UNTIL " +
                         s_.literal(untilSql_) + "; UPDATE " + schema_ + ".kamo_people SET must_change = true, "
                         "active = true WHERE role = " + s_.literal(role));
        !st.ok())
      return st;
    out.password = password;
    out.validUntil = untilSaid_;
    return {};
  }

  Status person(const Enrolment& e, const Person& p) {
    if (p.role.empty() || p.role == e.group) return {kInvalidValue, "el rol «" + p.role + "» no sirve para una persona"};
    // The LEFT JOIN tells three cases apart: no row means no such role, a null k.active means a
    // role the table does not know, and otherwise the person is known, active or not.
    Result r = s_.run("SELECT r.rolsuper, r.rolcanlogin, pg_has_role(r.rolname, current_user, 'MEMBER'), "
                      "k.active, k.name, pg_has_role(r.rolname, $2, 'MEMBER') FROM pg_roles r LEFT JOIN " + schema_ +
                      ".kamo_people k ON k.role = r.rolname WHERE r.rolname = $1",
                      Params().text(p.role).text(e.group));
    if (!r.ok()) return s_.failure(r, "leyendo el rol " + p.role);
    // The value of the owned key that is this person's.
    const KeyDesc& key = e.ownFile->keys[static_cast<std::size_t>(ownKey_)];
    std::string image(e.ownFile->recordSize, '\0');
    clearRecord(*e.ownFile, reinterpret_cast<unsigned char*>(image.data()));
    const std::uint32_t n = static_cast<std::uint32_t>(p.number);
    // Lowest byte first, as the record stores it: 258 becomes 02 01 00 00. encodeKey then gives
    // the same bytes as for a real record holding that number.
    for (int i = 0; i < 4; ++i)
      image[e.ownFile->fields[key.parts[0].field].offset + static_cast<std::size_t>(i)] = static_cast<char>(n >> (8 * i));
    std::string ownKey;
    encodeKey(*e.ownFile, key, reinterpret_cast<const unsigned char*>(image.data()), ownKey);
    Enrolled out{Enrolled::Change::Kept, p.role, p.name, "", ""};
    const bool exists = r.rows() > 0, known = exists && !r.null(0, 3);
    const bool again = std::find(e.again.begin(), e.again.end(), p.role) != e.again.end();
    // A person of this school whose role the table does not know: a restored
    // copy of the database. Role and password stay theirs.
    const bool adopted = exists && !known && r.truth(0, 1) && r.truth(0, 5);
    if (exists && (r.truth(0, 0) || r.truth(0, 2)))
      return {kInvalidValue, "el rol «" + p.role + "» es superusuario o del dueño: no puede ser el de una persona"};
    if (!exists) {
      if (Status st = step("CREATE ROLE " + s_.identifier(p.role) + " NOLOGIN"); !st.ok()) return st;
      out.change = Enrolled::Change::Made;
    } else if (!known && !adopted) {
      // Unlike an adopted role, this one lacks either login or membership of the group, so
      // whatever password it had is replaced.
      out.change = Enrolled::Change::Made;  // a role of the same name, made by hand: now a person's
    } else if (known && (!r.truth(0, 3) || !r.truth(0, 1))) {
      out.change = Enrolled::Change::Enabled;
    } else if (again) {
      out.change = Enrolled::Change::GivenAgain;
    }
    // On conflict only the number, name and key are refreshed; must_change and active stay, so a
    // person who is merely kept goes on with the same password. An adopted person starts with
    // must_change false, because their password is already their own.
    if (Status st = step("GRANT " + s_.identifier(e.group) + " TO " + s_.identifier(p.role) + "; INSERT INTO " + schema_ +
                         ".kamo_people (role, number, name, own_key, must_change) VALUES (" + s_.literal(p.role) +
                         ", " + std::to_string(p.number) + ", " + s_.literal(p.name) + ", '\\x" +
                         engine::pg::hexOf(ownKey) + "'::bytea, " + (adopted ? "false" : "true") +
                         ") ON CONFLICT (role) DO UPDATE SET number = EXCLUDED.number, name = EXCLUDED.name, "
                         "own_key = EXCLUDED.own_key");
        !st.ok())
      return st;
    // Every change other than Kept brings a new password, which also switches login on and marks
    // the row active.
    if (out.change != Enrolled::Change::Kept)
      if (Status st = givePassword(p.role, out); !st.ok()) return st;
    done_.push_back(out);
    return {};
  }

  // Whoever the table has and the list does not: may no longer sign in.
  Status disableOthers(const std::set<std::string>& roles) {
    // Only active rows are read, so somebody disabled earlier is not reported again. An empty list
    // of people disables everyone.
    Result r = s_.exec("SELECT role, name FROM " + schema_ + ".kamo_people WHERE active ORDER BY role");
    if (!r.ok()) return s_.failure(r, "leyendo las personas");
    for (int i = 0; i < r.rows(); ++i) {
      const std::string role = r.text(i, 0);
      if (roles.count(role)) continue;
      // The row stays, marked inactive. If the person is listed again later, person() finds them
      // known but inactive and enables them with a new first password.
      if (Status st = step("ALTER ROLE " + s_.identifier(role) + " NOLOGIN; UPDATE " + schema_ +
                           ".kamo_people SET active = false WHERE role = " + s_.literal(role));
          !st.ok())
        return st;
      done_.push_back({Enrolled::Change::Disabled, role, r.text(i, 1), "", ""});
    }
    return {};
  }

  Session& s_;
  std::vector<Enrolled>& done_;
  std::string schema_, untilSql_, untilSaid_;
  int ownKey_ = -1;
};

}  // namespace

Status enrolPeople(const Origin& origin, const Enrolment& enrolment, std::vector<Enrolled>& done) {
  // Roles exist only on a server, so any other origin is refused before a connection is tried.
  if (!origin.server()) return {kInvalidCommand, "las personas con rol propio son de un servidor PostgreSQL"};
  Session s(origin.where, origin.describe());
  if (Status st = s.connect(0); !st.ok()) return st;
  return Enrolling(s, done).run(enrolment);
}

}  // namespace store
