// The PostgreSQL engine: one database holds one school; each data file is a
// set of tables named after the file (its label in lower case, "kalibreta").
// This header declares what the engine's files share; each holds one part:
//   postgres_session.h/.cpp  a connection to the server: statements, trips,
//                            reconnection, the server's errors
//   postgres_shared_sessions.cpp  the one connection a thread's files share
//                            on each server
//   postgres_connection.cpp  one open file: reads, writes, transactions
//   postgres_place.cpp       the file in its database: opened, created,
//                            removed; the file's identity
//   postgres_tables.cpp      the file's tables made, older formats brought
//                            to this one, every key computed again
//   postgres_guard.h/.cpp    the server's own guard of the records
//
// Tables:
//
//   <file>_meta     (name text PRIMARY KEY, value text NOT NULL): application
//                   "KAMO", format (5), file label, record size, memo size,
//                   layout fingerprint, keys fingerprint, keys_valid,
//                   change_log ('1' on, '0' off), change_log_since (the last
//                   entry when it was last switched on)
//   <file>_records  (recno bigint identity PRIMARY KEY, version bigint,
//                    image bytea, image_sum bigint, k1 bytea, ..., kN bytea):
//                   the OEM image run-length encoded; image_sum its CRC-32C
//                   salted with recno (store/record_sum.h); kI the record's
//                   encoded value in key I (store/key_codec.h, strings in
//                   Spanish alphabetical order), NULL when an OPT key leaves
//                   the record out
//   <file>_memos    (recno bigint PRIMARY KEY, text bytea, text_sum bigint):
//                   memo text in the OEM page without trailing spaces, and
//                   its CRC-32C salted as image_sum; no row for an empty memo
//   <file>_kI       index on records(kI, recno) WHERE kI IS NOT NULL; on (kI)
//                   alone and UNIQUE for keys without DUP. bytea compares byte
//                   by byte, so the key encoding keeps its order.
//   <file>_changes  (seq bigint identity PRIMARY KEY, at_ms bigint, recno
//                   bigint, kind smallint, image_before bytea, image_after
//                   bytea, host text, station_user text): the change log
//                   (store/change_log.h), images packed as in records. A
//                   write and its entry are one statement (the write in a
//                   data-modifying WITH, the entry inserted from what it
//                   returns, only while meta's change_log is '1'), so a save
//                   stays one round trip. Roles that may write the
//                   records need INSERT on it (an upgrade grants it to
//                   those that had UPDATE on the records).
//
// Format 4 is format 5 with keys whose strings are in the OEM bytes' order;
// format 3 is format 4 without text_sum; format 2 is format 3 without the
// changes table and its meta rows; format 1 is format 2 without image_sum. A
// read-write open upgrades any of them in one transaction under a lock of
// the meta table that only its owner can take, so a second station opening
// it at once waits and finds it done: each missing sum column is added,
// every sum computed and stored a thousand rows a statement, the log made
// (switched as the declaration says), every key computed again (indexes
// dropped and made again around it, a thousand records a statement), the
// format set to 5, and the school's rights kept on the server given again
// for the tables as they now are (postgres_file_rights.h). Only the tables' owner may change them; anyone else gets
// kAccessDenied (read-only) until the owner has opened the file once. Read
// only, format 1 is read without record sums, formats 1 and 2 without a log,
// formats 1 to 3 without memo sums and formats 1 to 4 in their keys' order.
// A later format is refused.
//
// Every statement is parameterised; table and index names are built only
// from the declaration's own labels. Stations conflict on rows, not on files:
// a write waits for another station's uncommitted change to the same record
// up to the lock timeout (2 seconds, or the transaction's own timeout).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine.h"
#include "postgres_session.h"

namespace store::engine::pg {

// The change log's table and switch, for a new file and an upgraded one.
std::string createLogSql(const FileDesc& desc, const Tables& t);
std::string createIndexSql(const FileDesc& desc, const Tables& t, std::size_t i);

// The two statements that read a file's identity, one after the other in
// a trip (a sync point after them): whether its tables exist, and its meta
// table's rows, asked for before knowing it exists (when it does not, that
// answer is an error, which stops nothing after the sync point).
struct IdentityQuery {
  explicit IdentityQuery(const Tables& t);
  std::vector<Session::Step> steps() const;
  std::string meta;
  Params names;
};

// The file's identity and format, or kFileNotFound when it has no tables
// here, or kNotADataFile when its tables are another program's.
Status readIdentity(Session& s, const FileDesc& desc, const Tables& t, const std::string& name, bool checkKeys,
                    int& format, bool* serverHistory = nullptr);

// One open file over the session `s` (of format `format`); `serverHistory`:
// the server writes the change log (postgres_guard.h). postgres_connection.cpp.
std::unique_ptr<Connection> connection(const FileDesc& desc, std::shared_ptr<Session> s, int format,
                                       bool serverHistory);

// The file in its database.
class PostgresPlace final : public Place {
 public:
  PostgresPlace(const FileDesc& desc, std::string conninfo)
      : desc_(desc), t_(desc), conninfo_(std::move(conninfo)), name_(desc.diskName) {}

  Status open(Access access, int recoverSeconds, bool checkKeys, std::unique_ptr<Connection>& out) override;
  Status create() override;
  Status createAndBegin(int timeoutSeconds, std::unique_ptr<Connection>& out) override;
  Status rebuildKeys(const KeysOf& keysOf) override;
  Status removeIfEmpty() override;
  Status publishBuilt(const std::string&) override;
  Status replaceWith(const std::string&, bool, const std::string&) override;
  std::string describe() const override;

 private:
  // The file's tables and identity, empty, inside the session's transaction;
  // kFileExists when they are there (postgres_tables.cpp).
  Status createTables(Session& s);
  // Brings a file of an older format to this one (postgres_tables.cpp).
  Status upgrade(Session& s, int recoverSeconds, int& format);
  Status upgradeTables(Session& s, int format);
  // The refusal of an upgrade to a role that does not own the tables.
  std::string notOwnersToUpgrade(int format) const;
  template <typename Refused>
  Status keysInSpanishOrder(Session& s, Refused refused);
  Status writeKeys(Session& s, const KeysOf& keysOf, bool upgrading);
  template <typename Refused>
  Status addSums(Session& s, Refused refused, const std::string& table, const std::string& column,
                 const std::string& data);

  static std::string quoted(const std::string& s) { return "'" + s + "'"; }  // labels: letters and digits only
  static Status rollbackWith(Session& s, Status st) {
    if (s.alive()) s.exec("ROLLBACK");
    return st;
  }

  const FileDesc& desc_;
  Tables t_;
  std::string conninfo_;
  std::string name_;
};

}  // namespace store::engine::pg
