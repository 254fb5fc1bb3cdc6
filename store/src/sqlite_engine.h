// The SQLite engine: one SQLite database per data file, at the file's name on
// disk in a folder. This header declares what the engine's files share;
// each file holds one part of the engine:
//   sqlite_engine.cpp      SQLite's results as the store's errors, the wait
//                          for another station's lock, the file's identity
//   sqlite_connection.cpp  one open file: reads, writes, transactions
//   sqlite_open.cpp        how a file is opened (read, untouched, for writing;
//                          a network folder)
//   sqlite_upgrade.cpp     older formats brought to this one
//   sqlite_keys.cpp        every key computed again (rebuild, upgrade)
//   sqlite_create.cpp      a new file put in place, a built one published,
//                          an empty one removed
//   sqlite_restore.cpp     a backup put in a file's place
// What is judged of a file before SQLite touches it, and how a new file is
// put in place, is sqlite_folder.h.
//
// Container (format 5):
//   header   application_id 0x4B414D4F ("KAMO"), user_version: the format
//            (5), WAL journal (the rollback journal in a network folder; see
//            below)
//   meta     (name TEXT PRIMARY KEY, value ANY) STRICT: file label, record size,
//            memo size, layout fingerprint, keys fingerprint, keys_valid,
//            change_log ('1' on, '0' off), change_log_since (the last entry
//            when it was last switched on)
//   records  (recno INTEGER PRIMARY KEY, version INTEGER NOT NULL,
//             image BLOB NOT NULL, image_sum INTEGER NOT NULL,
//             k1 BLOB, ..., kN BLOB) STRICT
//            image is the record image in the OEM page, run-length encoded;
//            image_sum its CRC-32C salted with recno (store/record_sum.h);
//            kI is the record's encoded value in key I (store/key_codec.h,
//            strings in Spanish alphabetical order), or NULL when an OPT key
//            leaves the record out
//   memos    (recno INTEGER PRIMARY KEY, text BLOB NOT NULL, text_sum INTEGER
//             NOT NULL) STRICT: memo text in the OEM page without trailing
//            spaces, and its CRC-32C salted with recno as image_sum is; no
//            row for an empty memo
//   indexes  kidxI ON records(kI) WHERE kI IS NOT NULL, UNIQUE for keys
//            without DUP; SQLite appends the rowid, so equal values follow
//            record numbers
//   changes  (seq INTEGER PRIMARY KEY, at_ms INTEGER NOT NULL, recno INTEGER
//             NOT NULL, kind INTEGER NOT NULL, image_before BLOB, image_after
//             BLOB, host TEXT NOT NULL, station_user TEXT NOT NULL) STRICT:
//            the change log (store/change_log.h), images packed as in
//            records; written by the same transaction (or savepoint) as the
//            record, only while meta's change_log is '1'
//
// Format 4 is format 5 with keys whose strings are in the OEM bytes' order;
// format 3 is format 4 without text_sum; format 2 is format 3 without the
// changes table and its meta rows; format 1 is format 2 without image_sum
// (user_version 1). A read-write open upgrades any of them, in one write
// transaction: each missing sum column is added (at the end of the row) and
// every sum computed, the log made (switched as the declaration says), every
// key computed again from its record (the indexes dropped and made again
// around it), user_version set to 5; a station that opens it at the same
// moment waits for the write lock and finds it done. Read only, format 1 is
// read without record sums, formats 1 and 2 without a log, formats 1 to 3
// without memo sums and formats 1 to 4 in their keys' order. A later format
// is refused.
//
// Several processes: WAL, synchronous=FULL, a 2-second busy wait, write
// transactions BEGIN IMMEDIATE.
//
// A network folder (NFS, SMB): the stations are other PCs and share no
// memory, which WAL needs (the -shm file is mapped by every station). There
// the file uses the rollback journal (journal_mode=DELETE) and the file
// system's locks only: a file created there is made so, and a file in WAL
// mode brought there is switched at open, which needs every other station to
// have closed it. Back in a local folder, a read-write open switches it to WAL
// again.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine.h"
#include "sqlite_folder.h"

namespace store::engine::sqlite {

inline constexpr int kDefaultBusyMs = 2000;

inline std::string keyColumn(std::size_t i) { return "k" + std::to_string(i + 1); }

// The wait for other stations' locks on `db`, in milliseconds (see
// sqlite_engine.cpp); closeDb forgets it with the connection.
void setBusyTimeout(sqlite3* db, int ms);
int closeDb(sqlite3* db);

// Small RAII holder for statements used once.
struct Once {
  sqlite3_stmt* s = nullptr;
  ~Once() { sqlite3_finalize(s); }
};

void bindBlob(sqlite3_stmt* s, int i, const std::string& v);
std::string columnBlob(sqlite3_stmt* s, int i);

// Whether SQLite's result is the disk's failure (a read, write, sync, lock or
// truncation the system refused, or no space left): the file itself may be
// sound, and the message says what the disk did.
bool diskFailure(int rc);
Status diskFailureStatus(int rc, std::string_view what);
// A SQLite result as the store's error number.
Status statusOf(sqlite3* db, int rc, std::string_view what);

std::string createIndexSql(const FileDesc& desc, std::size_t i);
// The change log's table and switch, for a new file and an upgraded one.
std::string createLogSql(const FileDesc& desc);

// The format the header says the file has (user_version), checked.
Status readFormat(sqlite3* db, const std::string& name, int& format);
// The file's identity (meta) checked against `desc`, and its format.
Status readIdentity(sqlite3* db, const FileDesc& desc, const std::string& name, bool checkKeys, int& format);

// One open file over `db` (of format `format`), which it closes
// (sqlite_connection.cpp).
std::unique_ptr<Connection> connection(const FileDesc& desc, sqlite3* db, int format);

// The file in its folder.
class SqlitePlace final : public Place {
 public:
  SqlitePlace(const FileDesc& desc, std::string path)
      : desc_(desc), path_(std::move(path)), diskName_(baseName(path_)) {}

  Status open(Access access, int recoverSeconds, bool checkKeys, std::unique_ptr<Connection>& out) override;
  Status create() override;
  Status createAndBegin(int, std::unique_ptr<Connection>&) override;
  Status rebuildKeys(const KeysOf& keysOf) override;
  Status replaceWith(const std::string& backupPath, bool onlyCheck, const std::string& keepAt) override;
  Status publishBuilt(const std::string& builtPath) override;
  Status removeIfEmpty() override;
  std::string describe() const override;

 private:
  // `format`: the file's format once open (kFormatVersion after an upgrade).
  Status openConnection(Access access, int recoverSeconds, bool checkKeys, sqlite3** out, int& format);
  Status leaveWalMode(sqlite3* db);
  Status upgrade(sqlite3* db, int& format);
  Status upgradeSteps(sqlite3* db, int format);
  Status eachBatch(sqlite3* db, const std::string& select, const std::function<Status(const std::vector<Row>&)>& write);
  Status addSums(sqlite3* db, const std::string& table, const std::string& column, const std::string& data);
  Status writeKeys(sqlite3* db, const KeysOf& keysOf, bool upgrading);

  const FileDesc& desc_;
  std::string path_;
  std::string diskName_;
};

}  // namespace store::engine::sqlite
