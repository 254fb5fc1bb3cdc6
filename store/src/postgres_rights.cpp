// grantServerRights (store/server_rights.h) on PostgreSQL. Everything in one
// transaction, so a school is never left with half its rights: the database
// (only the two roles may connect, nobody else may create anything in the
// schema), every file's tables (privileges taken back, then granted exactly:
// SELECT to both roles, SELECT on the change log to the readers, UPDATE of
// the version, image, sum and affected key columns to the writers), the
// guards of store/src/postgres_guard.h, what was given kept on the server
// (store/src/postgres_file_rights.h), and the roles' session limits.
// Those limits are per role and database (ALTER ROLE ... IN DATABASE), which
// the server lets only a role with CREATEROLE set: when the owner may not,
// the rest is granted and the detail gives the administrator the exact
// statements to run, once.
#include <libpq-fe.h>

#include <algorithm>

#include "engine.h"
#include "postgres_file_rights.h"
#include "postgres_people.h"
#include "postgres_session.h"
#include "store/server_rights.h"

namespace store {
namespace {

using engine::pg::Params;
using engine::pg::Result;
using engine::pg::Session;
using engine::pg::Tables;

class Granting {
 public:
  Granting(Session& s, std::vector<std::string>& granted) : s_(s), granted_(granted) {}

  Status run(const ServerRoles& roles, const std::vector<FileRights>& files) {
    if (Status st = checkRole(roles.writers, "docentes"); !st.ok()) return st;
    if (!roles.readers.empty()) {
      if (Status st = checkRole(roles.readers, "auditores"); !st.ok()) return st;
      if (roles.readers == roles.writers)
        return {kInvalidValue, "los docentes y los auditores deben ser roles distintos"};
    }
    Result group = s_.run("SELECT NOT rolcanlogin FROM pg_roles WHERE rolname = $1", Params().text(roles.writers));
    if (!group.ok()) return s_.failure(group, "leyendo los roles");
    perPerson_ = group.truth(0, 0);
    Result names = s_.exec("SELECT quote_ident(current_schema()), quote_ident(current_database()), current_database()");
    if (!names.ok()) return s_.failure(names, "leyendo la base de datos");
    schema_ = names.text(0, 0);
    database_ = names.text(0, 1);
    const std::string databaseName = names.text(0, 2);
    writers_ = s_.identifier(roles.writers);
    readers_ = roles.readers.empty() ? std::string() : s_.identifier(roles.readers);
    const std::string both = writers_ + (readers_.empty() ? "" : ", " + readers_);
    const std::string bothSaid = roles.writers + (roles.readers.empty() ? "" : " y " + roles.readers);

    if (Status st = step("BEGIN; SET LOCAL lock_timeout = 10000; SET LOCAL client_min_messages = error"); !st.ok())
      return st;
    if (Status st = step("REVOKE ALL ON DATABASE " + database_ + " FROM PUBLIC, " + both + "; GRANT CONNECT ON DATABASE " +
                         database_ + " TO " + both + "; REVOKE CREATE ON SCHEMA " + schema_ + " FROM PUBLIC, " + both +
                         "; GRANT USAGE ON SCHEMA " + schema_ + " TO " + both);
        !st.ok())
      return rollback(st);
    granted_.push_back("base de datos " + databaseName + ": solo " + bothSaid +
                       " (además del dueño) pueden conectarse; nadie más puede crear objetos en ella");
    if (Status st = step(engine::pg::guardFunctionsSql(schema_) + engine::pg::peopleSql(schema_, writers_) +
                         engine::pg::keptRightsTableSql(schema_));
        !st.ok())
      return rollback(st);
    if (perPerson_)
      granted_.push_back(roles.writers + " es el grupo de los docentes: cada uno entra con su propio rol y su "
                         "contraseña (kamo-datos docentes), y el historial lo nombra");
    for (const FileRights& f : files)
      if (Status st = grantFile(f, roles); !st.ok()) return rollback(st);
    std::string adminSql;
    if (Status st = perPerson_ ? personLimits(roles, databaseName, adminSql) : limits(roles, databaseName, adminSql);
        !st.ok())
      return rollback(st);
    if (!roles.readers.empty())
      if (Status st = readersSettings(roles, adminSql); !st.ok()) return rollback(st);
    Result c = s_.exec("COMMIT");
    if (!c.ok() || std::string(PQcmdStatus(c.r)) != "COMMIT") return s_.failure(c, "confirmando los permisos");
    if (!adminSql.empty())
      return {kAccessDenied, "los permisos y las guardas quedaron instalados, pero el dueño no puede fijar los límites "
                             "de sesión de " + roles.writers + " (hace falta CREATEROLE). Que el administrador del "
                             "servidor ejecute, una vez, en esta base de datos: " + adminSql};
    return {};
  }

 private:
  Status step(const std::string& sql) {
    Result r = s_.exec(sql);
    if (r.ok()) return {};
    s_.inTransaction_ = true;  // a lost connection is not run on outside it
    if (r.sqlstate() == "42501")
      return {kAccessDenied, "solo el dueño de la base de datos y de sus tablas puede dar los permisos: " +
                                 engine::pg::firstLine(PQresultErrorField(r.r, PG_DIAG_MESSAGE_PRIMARY))};
    return s_.failure(r, "dando los permisos");
  }

  Status rollback(Status st) { return s_.rollback(std::move(st)); }

  Status checkRole(const std::string& role, const char* what) {
    if (role.empty()) return {kInvalidValue, std::string("falta el rol de los ") + what};
    Result r = s_.run("SELECT rolsuper, pg_has_role(rolname, current_user, 'MEMBER') FROM pg_roles WHERE rolname = $1",
                      Params().text(role));
    if (!r.ok()) return s_.failure(r, "leyendo los roles");
    if (r.rows() == 0)
      return {kInvalidValue, "el rol «" + role + "» (" + what + ") no existe en el servidor: que el administrador lo "
                             "cree primero (CREATE ROLE ... LOGIN)"};
    if (r.truth(0, 0)) return {kInvalidValue, "el rol «" + role + "» (" + what + ") es superusuario: use otro"};
    if (r.truth(0, 1))
      return {kInvalidValue, "el rol «" + role + "» (" + what + ") es el dueño de las tablas o miembro suyo: use otro"};
    return {};
  }

  Status grantFile(const FileRights& f, const ServerRoles& roles) {
    const FileDesc& desc = *f.file;
    const Tables t(desc);
    Result format = s_.exec("SELECT value FROM " + schema_ + "." + t.meta + " WHERE name = 'format'");
    if (!format.ok() || format.rows() == 0 || format.text(0, 0) != std::to_string(engine::kFormatVersion)) {
      if (!format.ok() && format.sqlstate() != "42P01") return s_.failure(format, "leyendo " + std::string(desc.diskName));
      return {kFileNotFound, std::string(desc.diskName) + " no está en el servidor con el formato actual: cópielo con "
                                                          "migrar (o ábralo una vez como dueño) antes de dar permisos"};
    }
    engine::pg::KeptRights kept{roles.writers, roles.readers, f.changeable, f.rules, {}, f.ownKey};
    for (const LinkRule& link : f.links) {
      kept.links.emplace_back();
      if (Status st = engine::pg::linkFactsOf(desc, link, kept.links.back()); !st.ok()) return st;
    }
    // The tables' owner, whom the guards let through: read here, so a later
    // change of owner needs permisos again (until then the guards refuse the
    // new owner's writes, which says so).
    Result owner = s_.run("SELECT quote_literal(pg_get_userbyid(relowner)) FROM pg_class WHERE oid = to_regclass($1)",
                          Params().text(schema_ + "." + t.records));
    if (!owner.ok() || owner.rows() == 0) return s_.failure(owner, "leyendo el dueño de " + std::string(desc.diskName));
    std::string sql;
    if (Status st = engine::pg::fileRightsSql(s_, desc, schema_, owner.text(0, 0), perPerson_, kept, sql); !st.ok())
      return st;
    if (Status st = step(sql); !st.ok()) return st;
    const std::string name(desc.label);
    granted_.push_back(name + ": " +
                       (readers_.empty() ? roles.writers + " lee" : roles.writers + " y " + roles.readers + " leen") +
                       " los registros");
    if (f.changeable.empty())
      granted_.push_back(name + ": " + roles.writers + " no cambia nada");
    else {
      std::string list;
      for (std::size_t i = 0; i < f.changeable.size(); ++i)
        list += (i == 0 ? "" : i + 1 == f.changeable.size() ? " y " : ", ") + f.changeable[i];
      granted_.push_back(name + ": " + roles.writers + " cambia solo " + list +
                         " de registros que ya existen; no agrega, borra ni renumera registros");
    }
    if (!readers_.empty()) granted_.push_back(name + ": " + roles.readers + " lee el historial; no escribe nada");
    if (!f.ownKey.empty() && perPerson_)
      granted_.push_back(name + ": cada docente lee solo sus propios registros (" + f.ownKey + "), y nunca los datos "
                         "de ingreso de otro");
    for (const ValueRule& rule : f.rules) granted_.push_back(name + ": regla del servidor: " + rule.why);
    for (const LinkRule& link : f.links) granted_.push_back(name + ": regla del servidor: " + link.why);
    if (!f.changeable.empty())
      granted_.push_back(name + ": el servidor rechaza caracteres de control en los textos que cambian los docentes");
    granted_.push_back(name + ": el servidor verifica cada cambio (imagen, claves y suma) y escribe el historial");
    return {};
  }

  // The writers' limits in this database, unless they already hold.
  Status limits(const ServerRoles& roles, const std::string& databaseName, std::string& adminSql) {
    const std::vector<std::string> wanted = {
        "idle_in_transaction_session_timeout=" + std::to_string(roles.idleSeconds) + "s",
        "lock_timeout=" + std::to_string(roles.lockSeconds) + "s"};
    Result r = s_.run("SELECT coalesce((SELECT setconfig FROM pg_db_role_setting WHERE setdatabase = (SELECT oid FROM "
                      "pg_database WHERE datname = current_database()) AND setrole = (SELECT oid FROM pg_roles WHERE "
                      "rolname = $1)), '{}') @> $2::text[]",
                      Params().text(roles.writers).text("{" + wanted[0] + "," + wanted[1] + "}"));
    if (!r.ok()) return s_.failure(r, "leyendo los límites de " + roles.writers);
    const std::string said = roles.writers + ": el servidor corta una sesión inactiva en una transacción a los " +
                             std::to_string(roles.idleSeconds) + " s y espera un bloqueo hasta " +
                             std::to_string(roles.lockSeconds) + " s (en " + databaseName + ")";
    if (r.truth(0, 0)) {
      granted_.push_back(said);
      return {};
    }
    const std::string sql = "ALTER ROLE " + writers_ + " IN DATABASE " + database_ +
                            " SET idle_in_transaction_session_timeout = '" + std::to_string(roles.idleSeconds) +
                            "s'; ALTER ROLE " + writers_ + " IN DATABASE " + database_ + " SET lock_timeout = '" +
                            std::to_string(roles.lockSeconds) + "s';";
    return setLimits(sql, said, "fijando los límites de " + roles.writers, adminSql);
  }

  // Runs `sql` (the limits' statements) and says `said`; when the owner may
  // not (no CREATEROLE), leaves `sql` in `adminSql` for the administrator.
  Status setLimits(const std::string& sql, const std::string& said, const std::string& what, std::string& adminSql) {
    Result a = s_.exec("SAVEPOINT limits; " + sql);
    if (a.ok()) {
      s_.exec("RELEASE SAVEPOINT limits");
      granted_.push_back(said);
      return {};
    }
    if (a.sqlstate() != "42501") return s_.failure(a, what);
    Result back = s_.exec("ROLLBACK TO SAVEPOINT limits");
    if (!back.ok()) return s_.failure(back, what);
    adminSql += sql;
    return {};
  }

  // With people: each person's own role gets the limits in this database, a
  // connection limit, and no other setting. A setting a person gave their
  // own role (ALTER ROLE ... SET, which the server lets anyone do to
  // themselves), or anyone else did, is taken away and said: it could slow
  // or stop only that person's sessions, but nobody should find it there.
  Status personLimits(const ServerRoles& roles, const std::string& databaseName, std::string& adminSql) {
    const std::vector<std::string> wanted = {
        "idle_in_transaction_session_timeout=" + std::to_string(roles.idleSeconds) + "s",
        "lock_timeout=" + std::to_string(roles.lockSeconds) + "s",
        "statement_timeout=" + std::to_string(roles.statementSeconds) + "s",
        "idle_session_timeout=" + std::to_string(roles.idleSessionMinutes) + "min",
        "temp_file_limit=" + std::to_string(roles.tempFileMegabytes) + "MB"};
    Result people = s_.exec("SELECT k.role, coalesce(array_to_string((SELECT setconfig FROM pg_db_role_setting WHERE "
                            "setrole = r.oid AND setdatabase = (SELECT oid FROM pg_database WHERE datname = "
                            "current_database())), E'\\n'), ''), coalesce(array_to_string((SELECT setconfig FROM "
                            "pg_db_role_setting WHERE setrole = r.oid AND setdatabase = 0), E'\\n'), ''), "
                            "r.rolconnlimit FROM " + schema_ + ".kamo_people k JOIN pg_roles r ON r.rolname = k.role "
                            "WHERE k.active ORDER BY k.role");
    if (!people.ok()) return s_.failure(people, "leyendo los límites de los docentes");
    std::string sql;
    for (int i = 0; i < people.rows(); ++i) {
      const std::string role = people.text(i, 0), who = s_.identifier(role);
      std::vector<std::string> here, stray;
      for (int column : {1, 2}) {
        std::string all = people.text(i, column);
        for (std::size_t from = 0; from < all.size();) {
          const std::size_t end = std::min(all.find('\n', from), all.size());
          const std::string one = all.substr(from, end - from);
          if (column == 1 && std::find(wanted.begin(), wanted.end(), one) != wanted.end()) here.push_back(one);
          else stray.push_back(one);
          from = end + 1;
        }
      }
      for (const std::string& one : stray)
        granted_.push_back(role + ": se quitó «" + one + "», que KAMO no puso en el rol");
      if (!stray.empty() || here.size() != wanted.size()) {
        sql += "ALTER ROLE " + who + " RESET ALL; ALTER ROLE " + who + " IN DATABASE " + database_ + " RESET ALL; ";
        for (const std::string& one : wanted) {
          const std::size_t eq = one.find('=');
          sql += "ALTER ROLE " + who + " IN DATABASE " + database_ + " SET " + one.substr(0, eq) + " = '" +
                 one.substr(eq + 1) + "'; ";
        }
      }
      if (people.text(i, 3) != std::to_string(roles.connections))
        sql += "ALTER ROLE " + who + " CONNECTION LIMIT " + std::to_string(roles.connections) + "; ";
    }
    const std::string said = "cada docente: a lo sumo " + std::to_string(roles.connections) +
                             " conexiones; el servidor corta una sesión inactiva en una transacción a los " +
                             std::to_string(roles.idleSeconds) + " s y una orden a los " +
                             std::to_string(roles.statementSeconds) + " s, cierra una sesión inactiva a los " +
                             std::to_string(roles.idleSessionMinutes) + " min, espera un bloqueo hasta " +
                             std::to_string(roles.lockSeconds) + " s y da hasta " +
                             std::to_string(roles.tempFileMegabytes) + " MB de archivos temporales (en " +
                             databaseName + ")";
    if (sql.empty()) {
      granted_.push_back(said);
      return {};
    }
    return setLimits(sql, said, "fijando los límites de los docentes", adminSql);
  }

  // The readers' role holds no setting of its own: one an auditor gave it
  // (ALTER ROLE ... SET, as anyone may on their own role) or anyone else
  // did is taken away and said.
  Status readersSettings(const ServerRoles& roles, std::string& adminSql) {
    Result r = s_.run("SELECT s.setting FROM pg_db_role_setting d JOIN pg_roles r ON r.oid = d.setrole, "
                      "unnest(d.setconfig) s(setting) WHERE r.rolname = $1 AND d.setdatabase IN (0, (SELECT oid FROM "
                      "pg_database WHERE datname = current_database())) ORDER BY 1",
                      Params().text(roles.readers));
    if (!r.ok()) return s_.failure(r, "leyendo la configuración de " + roles.readers);
    if (r.rows() == 0) return {};
    for (int i = 0; i < r.rows(); ++i)
      granted_.push_back(roles.readers + ": se quitó «" + r.text(i, 0) + "», que KAMO no puso en el rol");
    return setLimits("ALTER ROLE " + readers_ + " RESET ALL; ALTER ROLE " + readers_ + " IN DATABASE " + database_ +
                         " RESET ALL; ",
                     roles.readers + ": sin configuración propia", "quitando la configuración de " + roles.readers,
                     adminSql);
  }

  Session& s_;
  std::vector<std::string>& granted_;
  std::string schema_, database_, writers_, readers_;
  bool perPerson_ = false;  // the writers are a group of people with roles of their own
};

}  // namespace

Status grantServerRights(const Origin& origin, const ServerRoles& roles, const std::vector<FileRights>& files,
                         std::vector<std::string>& granted) {
  if (!origin.server())
    return {kInvalidCommand, "los permisos son de un servidor PostgreSQL; en una carpeta los da el sistema de archivos"};
  Session s(origin.where, origin.describe());
  if (Status st = s.connect(0); !st.ok()) return st;
  return Granting(s, granted).run(roles, files);
}

}  // namespace store
