// A school on the tests' own PostgreSQL server as a school's administrator
// sets one up: its database owned by a role of its own, a teachers' and an
// auditors' role named after it (roles are the server's, so two schools never
// share one), the demo school copied in and kamo-datos permisos run.
#pragma once

#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "datos_run.h"
#include "pdf_pages.h"
#include "pg_server.h"
#include "store/origin.h"

namespace kamo::testing {

// The first column of the first row, or the error.
struct Answer {
  bool ok = false;
  std::string value, error, sqlstate;
};

inline Answer query(const std::string& conninfo, const std::string& sql) {
  Answer a;
  PGconn* c = PQconnectdb(conninfo.c_str());
  if (PQstatus(c) != CONNECTION_OK) {
    a.error = PQerrorMessage(c);
    PQfinish(c);
    return a;
  }
  PGresult* r = PQexec(c, sql.c_str());
  const ExecStatusType st = PQresultStatus(r);
  a.ok = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK;
  if (st == PGRES_TUPLES_OK && PQntuples(r) > 0) a.value = PQgetvalue(r, 0, 0);
  if (!a.ok) {
    a.error = PQresultErrorMessage(r);
    const char* s = PQresultErrorField(r, PG_DIAG_SQLSTATE);
    a.sqlstate = s ? s : "";
  }
  PQclear(r);
  PQfinish(c);
  return a;
}

inline std::string hex(const std::string& bytes) {
  static const char* d = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {d[c >> 4], d[c & 15]};
  return out;
}

class ServerSchool {
 public:
  explicit ServerSchool(int idleSeconds = 30) {
    PgServer& server = PgServer::instance();
    if (!server.available()) return;
    superuser_ = server.createDatabase();
    name_ = superuser_.substr(superuser_.find("dbname=") + 7);
    name_ = name_.substr(0, name_.find(' '));
    const Answer made = query(server.conninfo(),
                              "CREATE ROLE " + owner() + " LOGIN; CREATE ROLE " + teachers() + " LOGIN; CREATE ROLE " +
                                  auditors() + " LOGIN; ALTER DATABASE " + name_ + " OWNER TO " + owner() +
                                  "; ALTER ROLE " + teachers() + " IN DATABASE " + name_ +
                                  " SET idle_in_transaction_session_timeout = '" + std::to_string(idleSeconds) +
                                  "s'; ALTER ROLE " + teachers() + " IN DATABASE " + name_ +
                                  " SET lock_timeout = '5s'");
    EXPECT_TRUE(made.ok) << made.error;
    const auto demo = datos({"demo", as(owner())});
    EXPECT_EQ(demo.status, 0) << demo.err;
    const auto granted = datos({"permisos", "--datos", as(owner()), "--docentes", teachers(), "--auditores",
                                auditors(), "--inactividad", std::to_string(idleSeconds)});
    EXPECT_EQ(granted.status, 0) << granted.err;
    said_ = granted.out;
  }
  bool ready() const { return !superuser_.empty(); }
  std::string owner() const { return name_ + "_duenio"; }
  std::string teachers() const { return name_ + "_docentes"; }
  std::string auditors() const { return name_ + "_auditores"; }
  // The school's connection as `role`.
  std::string as(const std::string& role) const { return superuser_.substr(0, superuser_.rfind(" user=")) + " user=" + role; }
  const std::string& superuser() const { return superuser_; }
  const std::string& said() const { return said_; }
  // The school as a teacher's PC names it when each teacher signs in: no
  // role, no password.
  store::Origin pc() const { return store::Origin::parse(superuser_.substr(0, superuser_.rfind(" user="))); }

  // One role per teacher, as the guide sets them up: the server's
  // administrator lets the owner make roles and bound their temporary
  // files, and makes the teachers' group sign in with passwords (pg_hba);
  // the owner runs kamo-datos docentes, which writes the slips at `slips`.
  // What docentes said.
  DatosResult enrolTeachers(const std::string& slips, const std::vector<std::string>& more = {}) const {
    const Answer admin = query(PgServer::instance().conninfo(), "ALTER ROLE " + owner() + " CREATEROLE; GRANT SET ON "
                                                                    "PARAMETER temp_file_limit TO " + owner() +
                                                                    "; GRANT " + kSignsInWithPassword + " TO " +
                                                                    teachers());
    EXPECT_TRUE(admin.ok) << admin.error;
    std::vector<std::string> words = {"docentes",   "--datos",  as(owner()), "--docentes", teachers(),
                                      "--auditores", auditors(), "--hacia",    slips};
    words.insert(words.end(), more.begin(), more.end());
    return datos(words);
  }

  // Every row of every table of the three files, as the server holds them.
  std::string contents() const {
    std::string all;
    for (const char* f : {"kamaterias", "kaaprende", "kalibreta"})
      for (const char* t : {"_meta", "_records", "_memos", "_changes"}) {
        const std::string table = std::string(f) + t;
        all += table + ":" + query(superuser_, "SELECT md5(coalesce(string_agg(x::text, '|' ORDER BY x::text), '')) FROM " +
                                                   table + " x").value + "\n";
      }
    return all;
  }

 private:
  std::string superuser_, name_, said_;
};

// The first password of each D.N.I., read from the slips as a teacher
// reads them.
inline std::map<std::int32_t, std::string> firstPasswords(const std::string& slips) {
  std::map<std::int32_t, std::string> out;
  for (int page = 1; page <= pdfPageCount(slips); ++page) {
    const std::string text = pdfPageText(slips, page);
    std::smatch dni, password;
    EXPECT_TRUE(std::regex_search(text, dni, std::regex(R"(D\.N\.I\.: (\d+))"))) << text;
    EXPECT_TRUE(std::regex_search(text, password, std::regex(R"(Contraseña primera:\s*(\S+))"))) << text;
    if (!dni.empty() && !password.empty()) out[std::stoi(dni[1])] = password[1];
  }
  return out;
}

#define ASSERT_SERVER(s) \
  if (!(s).ready()) GTEST_SKIP() << kamo::testing::PgServer::instance().error()


}  // namespace kamo::testing
