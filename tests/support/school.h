// A fresh place for one test's data files on either engine: a temporary
// folder (SQLite), or a new database on the test run's own PostgreSQL server.
// Suites that must behave the same on both are parameterised by Engine.
#pragma once

#include <libpq-fe.h>
#include <sqlite3.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "pg_server.h"
#include "store/layout.h"
#include "store/origin.h"
#include "temp_dir.h"

namespace kamo::testing {

enum class Engine { Sqlite, Postgres };

inline std::string engineName(Engine e) { return e == Engine::Sqlite ? "SQLite" : "PostgreSQL"; }

// For INSTANTIATE_TEST_SUITE_P(..., kBothEngines, EngineNames).
inline const auto kBothEngines = ::testing::Values(Engine::Sqlite, Engine::Postgres);
struct EngineNames {
  std::string operator()(const ::testing::TestParamInfo<Engine>& info) const { return engineName(info.param); }
};

class School {
 public:
  explicit School(Engine e) : engine_(e) {
    if (e == Engine::Sqlite) {
      folder_ = std::make_unique<TempDir>();
      origin_ = store::Origin::folder(folder_->path().string());
    } else {
      PgServer& server = PgServer::instance();
      if (server.available()) origin_ = {store::Origin::Kind::Server, server.createDatabase()};
    }
  }

  Engine engine() const { return engine_; }
  // False when the PostgreSQL test server is not up; see ASSERT_SCHOOL.
  bool ready() const { return engine_ == Engine::Sqlite || !origin_.where.empty(); }
  const store::Origin& origin() const { return origin_; }
  // The data origin as kamo-datos takes it (--datos).
  const std::string& datos() const { return origin_.where; }

  // Runs SQL straight on a file's container, as a damaged file or another
  // program would leave it. "{records}" and "{meta}" name the file's tables.
  // Returns "" or the engine's error.
  std::string exec(const store::FileDesc& f, std::string sql) const {
    const std::string prefix = engine_ == Engine::Sqlite ? "" : lower(f.label) + "_";
    replaceAll(sql, "{records}", prefix + "records");
    replaceAll(sql, "{meta}", prefix + "meta");
    replaceAll(sql, "{memos}", prefix + "memos");
    if (engine_ == Engine::Sqlite) {
      sqlite3* db = nullptr;
      std::string error;
      const std::string path = origin_.where + "/" + std::string(f.diskName);
      char* message = nullptr;
      if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
          sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK)
        error = message ? message : sqlite3_errmsg(db);
      sqlite3_free(message);
      sqlite3_close(db);
      return error;
    }
    PGconn* c = PQconnectdb(origin_.where.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    const ExecStatusType st = PQresultStatus(r);
    std::string error = st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK ? "" : PQerrorMessage(c);
    PQclear(r);
    PQfinish(c);
    return error;
  }

 private:
  static std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  }
  static void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
  }

  Engine engine_;
  std::unique_ptr<TempDir> folder_;
  store::Origin origin_;
};

}  // namespace kamo::testing

// Fails the current test when its school could not be set up (the
// PostgreSQL test server is not up), with the reason.
#define ASSERT_SCHOOL(school) \
  ASSERT_TRUE((school).ready()) << "PostgreSQL test server: " << ::kamo::testing::PgServer::instance().error()
