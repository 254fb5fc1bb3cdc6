// The administrator's guide (docs/servidor.md), run as written against the
// tests' own server: its SQL blocks as the server's administrator, its
// kamo-datos lines in-process, with only the server's address and the
// folders put in. Then the school it sets up is tried as the guide promises.
#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "datos_run.h"
#include "dictionary/records.h"
#include "school/school.h"
#include "school/status_rule.h"
#include "pg_server.h"
#include "server_school.h"
#include "store/data_file.h"
#include "store/server_sign_in.h"
#include "temp_dir.h"

namespace {

using kamo::testing::datos;
using kamo::testing::PgServer;
using kamo::testing::query;
using kamo::testing::TempDir;

struct Block {
  std::string kind;  // "sql" or "sh"
  std::vector<std::string> lines;
};

// The blocks the guide marks "<!-- guide: KIND -->", in order.
std::vector<Block> guideBlocks() {
  std::ifstream in(std::string(KAMO_SOURCE_DIR) + "/docs/servidor.md");
  std::vector<Block> blocks;
  std::string line, pending;
  bool inside = false;
  while (std::getline(in, line)) {
    if (line.rfind("<!-- guide: ", 0) == 0) {
      pending = line.substr(12, line.find(' ', 12) - 12);
    } else if (!inside && !pending.empty() && line.rfind("```", 0) == 0) {
      inside = true;
      blocks.push_back({pending, {}});
      pending.clear();
    } else if (inside && line.rfind("```", 0) == 0) {
      inside = false;
    } else if (inside && !line.empty()) {
      blocks.back().lines.push_back(line);
    }
  }
  return blocks;
}

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
  return s;
}

// A command line's words, as the shell splits them (the guide quotes only
// whole words).
std::vector<std::string> words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string w; in >> w;) {
    if (w.size() >= 2 && w.front() == '"' && w.back() == '"') w = w.substr(1, w.size() - 2);
    out.push_back(w);
  }
  return out;
}

// `rec`, bound to `f` (opened here, for writing), the first line of
// `subject`, with annual mark `cents` and the status the program gives it.
void markLineOf(store::DataFile& f, KAL_RECORD& rec, std::int32_t subject, std::int64_t cents) {
  f.bind(rec.image());
  ASSERT_TRUE(f.open().ok());
  ASSERT_TRUE(f.setKey(KAL.CLAVE_MATERIA).ok());
  do ASSERT_TRUE(f.next().ok());
  while (rec.COD_MATERIA.get() != subject);
  ASSERT_TRUE(rec.EVALUACION_ANUAL.set(store::Dec::fromCents(cents)).ok());
  kamo::school::ApplyStatusRule(rec.EVALUACION_ANUAL, rec.FINAL, rec.ETADO);
}

TEST(ServerGuide, EveryCommandRunsAsWrittenAndTheSchoolsItMakesHoldTheirPromises) {
  PgServer& server = PgServer::instance();
  if (!server.available()) GTEST_SKIP() << server.error();
  TempDir here;
  for (const char* school : {"escuela", "escuela2"}) {
    const auto demo = datos({"demo", (here.path() / school).string()});
    ASSERT_EQ(demo.status, 0) << demo.err;
  }
  std::filesystem::create_directories(here.path() / "respaldos");
  // "servidor" is the tests' server, which has no TLS; the folders are this
  // test's. Every connection the guide writes checks the server.
  const std::string address = "?host=" + server.folder().string() + "&port=" + std::to_string(server.port());
  const std::string checked = "?sslmode=verify-full&channel_binding=require";
  auto local = [&](std::string line) {
    line = replaced(line, "/ruta/de/la/", (here.path() / "").string());
    line = replaced(line, "/ruta/de/las/", (here.path() / "").string());
    line = replaced(line, "/respaldos/", (here.path() / "respaldos" / "").string());
    std::vector<std::string> w = words(line);
    for (std::string& word : w)
      if (word.rfind("postgresql://", 0) == 0) {
        EXPECT_NE(word.find(checked), std::string::npos) << word;
        word = replaced(replaced(word, checked, ""), "@servidor/", "@/") + address;
      }
    return w;
  };
  const std::vector<Block> blocks = guideBlocks();
  ASSERT_GE(blocks.size(), 8u) << "the guide's marked blocks were not found";
  std::string database = "postgres";  // psql's \c moves to another
  for (const Block& b : blocks)
    for (const std::string& line : b.lines) {
      if (b.kind == "sql" && line.rfind("\\c ", 0) == 0) {
        database = line.substr(3);
      } else if (b.kind == "sql") {
        const auto a = query(server.conninfo(database), line);
        EXPECT_TRUE(a.ok) << line << "\n" << a.error;
      } else {
        ASSERT_EQ(line.rfind("kamo-datos ", 0), 0u) << line;
        std::vector<std::string> w = local(line);
        w.erase(w.begin());
        const auto r = datos(w);
        EXPECT_EQ(r.status, 0) << line << "\n" << r.out << r.err;
      }
    }
  // The teachers' groups sign in with passwords only, as pg_hba.conf says.
  for (const char* group : {"escuela1_docentes", "escuela2_docentes"})
    ASSERT_TRUE(query(server.conninfo(), std::string("GRANT ") + kamo::testing::kSignsInWithPassword + " TO " + group).ok);
  auto as = [&](const std::string& role, const std::string& db) {
    return server.conninfo(db).substr(0, server.conninfo(db).rfind(" user=")) + " user=" + role;
  };
  // In each school Gómez signs in with the password of her slip (the
  // restored school kept it), saves a mark of her own subject, and nothing
  // else; the auditors verify the school.
  constexpr std::int32_t kGomez = 20123456;
  for (const auto& [school, slips] : {std::pair<std::string, std::string>{"escuela1", "claves-escuela1.pdf"},
                                      {"escuela2", "claves-escuela2.pdf"}}) {
    SCOPED_TRACE(school);
    const std::string password = kamo::testing::firstPasswords((here.path() / slips).string())[kGomez];
    ASSERT_FALSE(password.empty());
    const store::Origin pc = store::Origin::parse(server.conninfo(school).substr(0, server.conninfo(school).rfind(" user=")));
    const std::string role = kamo::school::teacherRole(pc, kGomez);
    store::SignedIn who;
    ASSERT_TRUE(store::signInToServer(pc, role, password, who).ok());
    EXPECT_EQ(who.name, "Gómez, María Inés");
    store::DataFile f(KALIBRETA, pc);
    KAL_RECORD rec;
    markLineOf(f, rec, 101, 900);  // her Historia
    EXPECT_TRUE(f.put().ok());
    EXPECT_EQ(f.erase().code(), store::kAccessDenied);
    f.close();
    store::signOutOfServers();
    const auto check = datos({"verificar", "--datos", as(school + "_auditores", school)});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
    // The group and the other school's teachers cannot even connect.
    EXPECT_FALSE(query(as(school + "_docentes", school), "SELECT 1").ok);
    // Nobody but the server's administrator leaves a large object there.
    for (const std::string& who : {school + "_auditores", school + "_duenio", role + " password=" + password})
      EXPECT_EQ(query(as(who, school), "SELECT lo_from_bytea(0, '\\x00')").sqlstate, "42501") << who;
  }
  // A teacher in psql lifts her own time limits and holds every line; the
  // guide's job, once her transaction is older than it allows, ends it, and
  // another teacher saves.
  std::string job;
  for (const Block& b : blocks)
    for (const std::string& line : b.lines)
      if (line.find("pg_terminate_backend") != std::string::npos) job = line;
  ASSERT_FALSE(job.empty()) << "the guide's job of ending long transactions was not found";
  const auto slips = kamo::testing::firstPasswords((here.path() / "claves-escuela1.pdf").string());
  const store::Origin pc = store::Origin::parse(server.conninfo("escuela1").substr(0, server.conninfo("escuela1").rfind(" user=")));
  PGconn* holder = PQconnectdb((as(kamo::school::teacherRole(pc, kGomez), "escuela1") + " password=" + slips.at(kGomez)).c_str());
  ASSERT_EQ(PQstatus(holder), CONNECTION_OK) << PQerrorMessage(holder);
  PGresult* held = PQexec(holder, "SET statement_timeout = 0; SET idle_in_transaction_session_timeout = 0; SET "
                                  "idle_session_timeout = 0; BEGIN; SELECT recno FROM kalibreta_records FOR UPDATE");
  ASSERT_EQ(PQresultStatus(held), PGRES_TUPLES_OK) << PQerrorMessage(holder);
  PQclear(held);
  constexpr std::int32_t kFernandez = 25987654;
  store::SignedIn who;
  ASSERT_TRUE(store::signInToServer(pc, kamo::school::teacherRole(pc, kFernandez), slips.at(kFernandez), who).ok());
  store::DataFile his(KALIBRETA, pc);
  KAL_RECORD line;
  markLineOf(his, line, 201, 800);  // his subject
  EXPECT_EQ(his.put().code(), store::kRecordHeld);
  const auto ended = query(server.conninfo("escuela1"), replaced(job, "interval '2 minutes'", "interval '0 seconds'"));
  EXPECT_TRUE(ended.ok) << ended.error;
  PGresult* after = PQexec(holder, "SELECT 1");
  EXPECT_NE(PQresultStatus(after), PGRES_TUPLES_OK);
  PQclear(after);
  PQfinish(holder);
  EXPECT_TRUE(his.put().ok());
  his.close();
  store::signOutOfServers();
  EXPECT_FALSE(query(as("escuela1_docente_20123456", "escuela2") + " password=x", "SELECT 1").ok);
  EXPECT_FALSE(query(as("escuela2_auditores", "escuela1"), "SELECT 1").ok);
}

}  // namespace
