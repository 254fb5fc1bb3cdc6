// Every key of a SQLite data file computed again from its records: the
// rebuild of the keys (rebuildKeys, for changed declarations or keys marked
// invalid) and the upgrade of a file whose keys are in an older order
// (sqlite_upgrade.cpp), both through writeKeys.
#include "failure_texts.h"
#include "sqlite_engine.h"

namespace store::engine::sqlite {

// Inside the caller's write transaction, which it rolls back on a failure:
// every record's keys computed by `keysOf` and written, then every key's
// index made. The caller has dropped the indexes first: values computed
// anew (in a new order, or of changed declarations) may meet old values of
// records still to be rewritten. `upgrading`: for the failures' words.
Status SqlitePlace::writeKeys(sqlite3* db, const KeysOf& keysOf, bool upgrading) {
  const std::string what = diskName_ + (upgrading ? ": actualizando el formato" : ": reconstruyendo las claves");
  std::string set;
  for (std::size_t i = 0; i < desc_.keys.size(); ++i) set += (i ? ", " : "") + keyColumn(i) + "=?" + std::to_string(i + 2);
  Once write;
  if (int rc = sqlite3_prepare_v2(db, ("UPDATE records SET " + set + " WHERE recno=?1").c_str(), -1, &write.s, nullptr);
      rc != SQLITE_OK)
    return statusOf(db, rc, what);
  std::vector<KeyValue> keys(desc_.keys.size());
  Status s = eachBatch(
      db, "SELECT recno, version, image, image_sum FROM records WHERE recno > ?1 ORDER BY recno LIMIT 1000",
      [&](const std::vector<Row>& rows) -> Status {
        for (const Row& row : rows) {
          if (const char* damage = keysOf(row, keys))
            return upgrading ? damagedInUpgrade(diskName_, row.recno, damage)
                             : Status(kFileDamaged, diskName_ + ": registro " + std::to_string(row.recno) +
                                                        " dañado: " + damage);
          sqlite3_reset(write.s);
          sqlite3_bind_int64(write.s, 1, row.recno);
          for (std::size_t i = 0; i < keys.size(); ++i) {
            if (keys[i].present) bindBlob(write.s, static_cast<int>(i) + 2, keys[i].value);
            else sqlite3_bind_null(write.s, static_cast<int>(i) + 2);
          }
          if (int rc = sqlite3_step(write.s); rc != SQLITE_DONE) return statusOf(db, rc, what);
        }
        return {};
      });
  if (!s.ok()) return s;
  for (std::size_t i = 0; i < desc_.keys.size(); ++i) {
    if (sqlite3_exec(db, createIndexSql(desc_, i).c_str(), nullptr, nullptr, nullptr) == SQLITE_OK) continue;
    const int rc = sqlite3_extended_errcode(db);
    if ((rc & 0xFF) != SQLITE_CONSTRAINT) return statusOf(db, rc, what);
    return upgrading ? duplicateInUpgrade(desc_, diskName_, i)
                     : Status(kDuplicateKey, std::string(desc_.keys[i].label) + ": " +
                                                 detail::sqliteFailure(rc, sqlite3_errmsg(db)));
  }
  return {};
}

Status SqlitePlace::rebuildKeys(const KeysOf& keysOf) {
  sqlite3* db = nullptr;
  int format = 0;
  if (Status s = openConnection(Access::Write, 0, false, &db, format); !s.ok()) return s;
  struct Closer {
    sqlite3* db;
    ~Closer() { closeDb(db); }
  } closer{db};
  auto exec = [&](const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr); };
  const std::string what = "reconstruyendo " + diskName_;
  if (const int rc = exec("BEGIN IMMEDIATE"); rc != SQLITE_OK)
    return diskFailure(rc) ? diskFailureStatus(rc, diskName_) : Status(kAccessDenied, diskName_ + ": " + detail::sqliteFailure(rc, sqlite3_errmsg(db)));
  // Start from a table with one key column per declared key, and no index:
  // the declarations may have changed since the file was made.
  std::string cols =
      "recno INTEGER PRIMARY KEY, version INTEGER NOT NULL, image BLOB NOT NULL, image_sum INTEGER NOT NULL";
  for (std::size_t i = 0; i < desc_.keys.size(); ++i) cols += ", " + keyColumn(i) + " BLOB";
  Status s;
  if (exec("CREATE TABLE records_new(" + cols + ") STRICT") != SQLITE_OK ||
      exec("INSERT INTO records_new(recno, version, image, image_sum) SELECT recno, version, image, image_sum FROM "
           "records") != SQLITE_OK ||
      exec("DROP TABLE records") != SQLITE_OK || exec("ALTER TABLE records_new RENAME TO records") != SQLITE_OK)
    s = statusOf(db, sqlite3_extended_errcode(db), what);
  if (s.ok()) s = writeKeys(db, keysOf, false);
  if (s.ok() && exec("UPDATE meta SET value='" + identityOf(desc_).keys + "' WHERE name='keys';"
                     "UPDATE meta SET value='1' WHERE name='keys_valid'; COMMIT") != SQLITE_OK)
    s = statusOf(db, sqlite3_extended_errcode(db), what);
  if (!s.ok()) exec("ROLLBACK");
  return s;
}

}  // namespace store::engine::sqlite
