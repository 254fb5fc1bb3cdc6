// A fresh place for one test's data files on either engine: a temporary
// folder (SQLite), or a new database on the test run's own PostgreSQL server.
// Suites that must behave the same on both are parameterised by Engine.
#pragma once

#include <fcntl.h>
#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "pg_server.h"
#include "store/data_file.h"
#include "store/image_codec.h"
#include "store/key_codec.h"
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

  // The place of a school set up otherwise (a server school), for the
  // helpers below; nothing is made.
  School(Engine e, store::Origin origin) : engine_(e), origin_(std::move(origin)) {}

  Engine engine() const { return engine_; }
  // False when the PostgreSQL test server is not up; see ASSERT_SCHOOL.
  bool ready() const { return engine_ == Engine::Sqlite || !origin_.where.empty(); }
  const store::Origin& origin() const { return origin_; }
  // The data origin as kamo-datos takes it (--datos).
  const std::string& datos() const { return origin_.where; }

  // Runs SQL straight on a file's container, as a damaged file or another
  // program would leave it. "{records}", "{meta}", "{memos}" and "{changes}"
  // name the file's tables.
  // Returns "" or the engine's error.
  std::string exec(const store::FileDesc& f, std::string sql) const {
    names(f, sql);
    if (engine_ == Engine::Sqlite) {
      sqlite3* db = nullptr;
      std::string error;
      char* message = nullptr;
      if (sqlite3_open_v2(path(f).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK ||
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

  // The first column of the first row of a query on a file's container, as
  // text; "" when there is no row. Names as for exec().
  std::string value(const store::FileDesc& f, std::string sql) const {
    names(f, sql);
    std::string out;
    if (engine_ == Engine::Sqlite) {
      sqlite3* db = nullptr;
      sqlite3_stmt* q = nullptr;
      // Read-write, so that closing removes the log files as KAMO's stations do.
      if (sqlite3_open_v2(path(f).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK && sqlite3_step(q) == SQLITE_ROW &&
          sqlite3_column_text(q, 0))
        out = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
      sqlite3_finalize(q);
      sqlite3_close(db);
      return out;
    }
    PGconn* c = PQconnectdb(origin_.where.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) out = PQgetvalue(r, 0, 0);
    PQclear(r);
    PQfinish(c);
    return out;
  }

  // The first column of every row of a query on a file's container, as
  // text. Names as for exec().
  std::vector<std::string> column(const store::FileDesc& f, std::string sql) const {
    names(f, sql);
    std::vector<std::string> out;
    if (engine_ == Engine::Sqlite) {
      sqlite3* db = nullptr;
      sqlite3_stmt* q = nullptr;
      if (sqlite3_open_v2(path(f).c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK &&
          sqlite3_prepare_v2(db, sql.c_str(), -1, &q, nullptr) == SQLITE_OK)
        while (sqlite3_step(q) == SQLITE_ROW)
          out.emplace_back(sqlite3_column_text(q, 0) ? reinterpret_cast<const char*>(sqlite3_column_text(q, 0)) : "");
      sqlite3_finalize(q);
      sqlite3_close(db);
      return out;
    }
    PGconn* c = PQconnectdb(origin_.where.c_str());
    PGresult* r = PQexec(c, sql.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK)
      for (int i = 0; i < PQntuples(r); ++i) out.emplace_back(PQgetvalue(r, i, 0));
    PQclear(r);
    PQfinish(c);
    return out;
  }

  // Bytes as an SQL literal of the file's engine.
  std::string blobLiteral(const std::string& bytes) const {
    static const char* digits = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : bytes) hex += {digits[c >> 4], digits[c & 15]};
    return engine_ == Engine::Sqlite ? "x'" + hex + "'" : "'\\x" + hex + "'::bytea";
  }

  // Waits until a query on a file's container (names as for exec()) gives
  // `expected`: true; or until process `pid` ends: false, with its status.
  bool waitFor(const store::FileDesc& f, const std::string& sql, const std::string& expected, pid_t pid,
               int& status) const {
    while (value(f, sql) != expected)
      if (::waitpid(pid, &status, WNOHANG) == pid) return false;
    return true;
  }

  // On a server, waits (a minute at most) until no other connection to the
  // school's database is left: the server ends a killed process's
  // transaction once it finds its connection closed.
  void waitUntilAlone(const store::FileDesc& f) const {
    const std::string others =
        "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid()";
    for (int tries = 0; value(f, others) != "0" && tries < 60000; ++tries) ::usleep(1000);
  }

  // The packed image the container keeps for record `recno`; "" when there
  // is none.
  std::string storedImage(const store::FileDesc& f, std::int64_t recno) const {
    const std::string hex = value(f, (engine_ == Engine::Sqlite ? "SELECT hex(image)" : "SELECT encode(image, 'hex')") +
                                         std::string(" FROM {records} WHERE recno = ") + std::to_string(recno));
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
  }

  // Creates the file, empty, with its change log switched off: each record
  // image is then in the container once, where flipImageBit finds it.
  std::string withoutChangeLog(const store::FileDesc& f) const {
    store::DataFile file(f, origin_);
    if (store::Status s = file.create(); !s.ok()) return "create: " + s.describe();
    if (store::Status s = file.open(); !s.ok()) return "open: " + s.describe();
    if (store::Status s = file.setChangeLogging(false); !s.ok()) return "switch: " + s.describe();
    return {};
  }

  // Flips bit `bit` (bit bit%8, the lowest first, of byte bit/8) of the
  // stored image of record `recno`, as damage would: in a folder, in the
  // data file's bytes on disk, where the image must occur once (every station
  // must have closed the file, so that no log holds a newer copy of it); on
  // a server, with SQL. Returns "" or what went wrong.
  std::string flipImageBit(const store::FileDesc& f, std::int64_t recno, std::size_t bit) const {
    if (engine_ == Engine::Postgres)
      return exec(f, "UPDATE {records} SET image = set_bit(image, " + std::to_string(bit) + ", 1 - get_bit(image, " +
                         std::to_string(bit) + ")) WHERE recno = " + std::to_string(recno));
    const std::string image = storedImage(f, recno);
    if (image.empty() || bit >= image.size() * 8) return "no such image or bit";
    if (std::filesystem::exists(path(f) + "-wal")) return "the file has a log beside it";
    const std::string bytes = readBytes(path(f));
    const auto at = bytes.find(image);
    if (at == std::string::npos || bytes.find(image, at + 1) != std::string::npos)
      return "the image is not in the file exactly once";
    const auto offset = static_cast<off_t>(at + bit / 8);
    const char flipped = static_cast<char>(bytes[at + bit / 8] ^ (1 << (bit % 8)));
    const int fd = ::open(path(f).c_str(), O_WRONLY | O_CLOEXEC);
    const bool written = fd >= 0 && ::pwrite(fd, &flipped, 1, offset) == 1;
    if (fd >= 0) ::close(fd);
    return written ? "" : "cannot write the file";
  }

  // Makes the file one of format 4, as KAMO kept its files before keys in
  // Spanish alphabetical order: every key of every record written again as
  // the OEM bytes order encodes it, the key indexes made again around it (so
  // that values of the two orders never meet in a unique key on the way),
  // format 4 in the header (in a folder) or the meta table (on a server).
  // Returns "" or what went wrong.
  std::string makeFormat4(const store::FileDesc& f) const {
    const bool folder = engine_ == Engine::Sqlite;
    // In a folder the old values are wiped from the pages, so that an image
    // is in the file once for flipImageBit.
    std::string sql = folder ? "PRAGMA secure_delete = ON; BEGIN;" : "BEGIN;";
    // The indexes as the container declares them, dropped first.
    const std::vector<std::string> indexes =
        column(f, folder ? "SELECT sql FROM sqlite_master WHERE type = 'index' AND tbl_name = 'records' AND sql IS NOT NULL"
                         : "SELECT indexdef FROM pg_indexes WHERE tablename = '{records}' AND indexname ~ '_k[0-9]+$'");
    for (const std::string& name : column(f, folder ? "SELECT name FROM sqlite_master WHERE type = 'index' AND "
                                                      "tbl_name = 'records' AND sql IS NOT NULL"
                                                    : "SELECT indexname FROM pg_indexes WHERE tablename = '{records}' "
                                                      "AND indexname ~ '_k[0-9]+$'"))
      sql += " DROP INDEX " + name + ";";
    const std::vector<std::string> recnos = column(f, "SELECT recno FROM {records} ORDER BY recno");
    const std::vector<std::string> images =
        column(f, std::string(folder ? "SELECT hex(image)" : "SELECT encode(image, 'hex')") + " FROM {records} ORDER BY recno");
    if (recnos.size() != images.size()) return "the records changed while read";
    for (std::size_t r = 0; r < recnos.size(); ++r) {
      std::string packed, image;
      for (std::size_t i = 0; i + 1 < images[r].size(); i += 2)
        packed += static_cast<char>(std::stoi(images[r].substr(i, 2), nullptr, 16));
      if (!store::unpackImage(packed, f.recordSize, image)) return "record " + recnos[r] + " does not unpack";
      const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
      sql += " UPDATE {records} SET ";
      for (std::size_t k = 0; k < f.keys.size(); ++k) {
        std::string value;
        const bool present = !store::keyLeavesOut(f, f.keys[k], bytes);
        if (present) store::encodeKey(f, f.keys[k], bytes, value, -1, store::KeyOrder::OemBytes);
        sql += (k ? ", k" : "k") + std::to_string(k + 1) + " = " + (present ? blobLiteral(value) : "NULL");
      }
      sql += " WHERE recno = " + recnos[r] + ";";
    }
    for (const std::string& index : indexes) sql += " " + index + ";";
    sql += folder ? " PRAGMA user_version = 4; COMMIT;" : " UPDATE {meta} SET value = '4' WHERE name = 'format'; COMMIT;";
    return exec(f, sql);
  }

  // Makes the file one of format 3, as KAMO kept its files before memo sums:
  // a file of format 4 without text_sum, format 3 in the header or the meta
  // table.
  std::string makeFormat3(const store::FileDesc& f) const {
    if (std::string e = makeFormat4(f); !e.empty()) return e;
    if (engine_ == Engine::Sqlite) return exec(f, "ALTER TABLE {memos} DROP COLUMN text_sum; PRAGMA user_version = 3");
    return exec(f, "ALTER TABLE {memos} DROP COLUMN text_sum; UPDATE {meta} SET value = '3' WHERE name = 'format'");
  }

  // Makes the file one of format 2, as KAMO kept its files before the change
  // log: a file of format 3 without the log and its switch.
  std::string makeFormat2(const store::FileDesc& f) const {
    if (std::string e = makeFormat3(f); !e.empty()) return e;
    const std::string dropLog =
        "DROP TABLE {changes}; DELETE FROM {meta} WHERE name IN ('change_log', 'change_log_since'); ";
    if (engine_ == Engine::Sqlite) return exec(f, dropLog + "PRAGMA user_version = 2");
    return exec(f, dropLog + "UPDATE {meta} SET value = '2' WHERE name = 'format'");
  }

  // Makes the file one of format 1, as KAMO kept its files before record
  // sums: a file of format 2 without image_sum, format 1 in the header or the
  // meta table.
  std::string makeFormat1(const store::FileDesc& f) const {
    if (std::string e = makeFormat2(f); !e.empty()) return e;
    if (engine_ == Engine::Sqlite) return exec(f, "ALTER TABLE {records} DROP COLUMN image_sum; PRAGMA user_version = 1");
    return exec(f, "ALTER TABLE {records} DROP COLUMN image_sum; UPDATE {meta} SET value = '1' WHERE name = 'format'");
  }

  // The format the container says it has.
  std::string format(const store::FileDesc& f) const {
    return value(f, engine_ == Engine::Sqlite ? "PRAGMA user_version" : "SELECT value FROM {meta} WHERE name = 'format'");
  }

  // Where a file of a folder lies.
  std::string path(const store::FileDesc& f) const { return origin_.where + "/" + std::string(f.diskName); }

 private:
  void names(const store::FileDesc& f, std::string& sql) const {
    const std::string prefix = engine_ == Engine::Sqlite ? "" : lower(f.label) + "_";
    replaceAll(sql, "{records}", prefix + "records");
    replaceAll(sql, "{meta}", prefix + "meta");
    replaceAll(sql, "{memos}", prefix + "memos");
    replaceAll(sql, "{changes}", prefix + "changes");
  }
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
