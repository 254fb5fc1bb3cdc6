// The upgrade of a SQLite data file of an older format to this one, when it
// is opened for writing (sqlite_engine.h says what each format adds): in one
// write transaction, by one station, the format read again under the lock.
#include <cstdint>

#include "sqlite_engine.h"
#include "store/record_sum.h"

namespace store::engine::sqlite {

// Brings a file of an older format to this one, in one write transaction:
// the record sums (format 1: the column, every record's sum), the change
// log (formats 1 and 2), the memo sums (formats 1 to 3), every key in
// Spanish order (formats 1 to 4), the new format in the header. Another
// station may have done it since this one read the format, so it is read
// again under the write lock.
Status SqlitePlace::upgrade(sqlite3* db, int& format) {
  auto exec = [&](const char* sql) { return sqlite3_exec(db, sql, nullptr, nullptr, nullptr); };
  if (int rc = exec("BEGIN IMMEDIATE"); rc != SQLITE_OK) {
    if ((rc & 0xFF) == SQLITE_BUSY)
      return {kRecordHeld, diskName_ + ": otra estación está escribiendo; no se pudo actualizar el formato del archivo"};
    return statusOf(db, rc, diskName_);
  }
  Status s = readFormat(db, diskName_, format);
  if (s.ok() && format != kFormatVersion) s = upgradeSteps(db, format);
  if (s.ok()) {
    if (int rc = exec("COMMIT"); rc != SQLITE_OK) s = statusOf(db, rc, diskName_ + ": actualizando el formato");
  }
  if (!s.ok()) {
    exec("ROLLBACK");
    return s;
  }
  format = kFormatVersion;
  return {};
}

// The steps of upgrade() from `format`, inside its transaction.
Status SqlitePlace::upgradeSteps(sqlite3* db, int format) {
  auto step = [&](const std::string& sql) {
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
    return rc == SQLITE_OK ? Status() : statusOf(db, rc, diskName_ + ": actualizando el formato");
  };
  if (format == kFormatWithoutSums)
    if (Status s = addSums(db, "records", "image_sum", "image"); !s.ok()) return s;
  if (Status s = step(createLogSql(desc_)); !s.ok()) return s;
  if (format <= kFormatWithoutMemoSums)
    if (Status s = addSums(db, "memos", "text_sum", "text"); !s.ok()) return s;
  // Keys of other declarations, or marked invalid, are left to the rebuild
  // every open asks for until then (kKeysMustBeRebuilt), which computes them
  // all in this order.
  int read = 0;
  Status declared = format <= kFormatWithOemByteKeys ? readIdentity(db, desc_, diskName_, true, read) : Status();
  if (!declared.ok() && declared.code() != kKeysMustBeRebuilt) return declared;
  if (format <= kFormatWithOemByteKeys && declared.ok()) {
    std::string drop;
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) drop += "DROP INDEX IF EXISTS kidx" + std::to_string(i + 1) + ";";
    if (Status s = step(drop); !s.ok()) return s;
    if (Status s = writeKeys(
            db, [&](const Row& row, std::vector<KeyValue>& keys) { return keysOfRow(desc_, row, keys); }, true);
        !s.ok())
      return s;
  }
  return step("PRAGMA user_version=" + std::to_string(kFormatVersion));
}

// Gives `write` every row of `select` (recno, version, data, sum: a query
// after the record number ?1 in record-number order, a thousand rows at
// most), a batch at a time, each read whole before any of it is written: a
// table read while it is written may give a row again, and a damaged one
// (rows out of order) may never end. A row's sum has its salt taken off.
Status SqlitePlace::eachBatch(sqlite3* db, const std::string& select,
                              const std::function<Status(const std::vector<Row>&)>& write) {
  Once read;
  int rc = sqlite3_prepare_v2(db, select.c_str(), -1, &read.s, nullptr);
  if (rc != SQLITE_OK) return statusOf(db, rc, diskName_);
  std::vector<Row> rows;
  for (std::int64_t after = INT64_MIN;;) {
    rows.clear();
    sqlite3_reset(read.s);
    sqlite3_bind_int64(read.s, 1, after);
    while ((rc = sqlite3_step(read.s)) == SQLITE_ROW) {
      const std::int64_t recno = sqlite3_column_int64(read.s, 0);
      if (recno <= after || (!rows.empty() && recno <= rows.back().recno))
        return {kFileDamaged, diskName_ + ": los registros están fuera de orden (el archivo está dañado)"};
      std::optional<std::uint32_t> sum;
      if (sqlite3_column_type(read.s, 3) != SQLITE_NULL)
        sum = static_cast<std::uint32_t>(sqlite3_column_int64(read.s, 3)) ^ sumSalt(recno);
      rows.push_back({recno, sqlite3_column_int64(read.s, 1), columnBlob(read.s, 2), {}, sum, {}, {}});
    }
    if (rc != SQLITE_DONE) return statusOf(db, rc, diskName_);
    sqlite3_reset(read.s);
    if (rows.empty()) return {};
    if (Status s = write(rows); !s.ok()) return s;
    after = rows.back().recno;
  }
}

// A sum column added to `table` for its `data` column, and every row's sum
// computed (a column added to a table cannot be NOT NULL without a default).
Status SqlitePlace::addSums(sqlite3* db, const std::string& table, const std::string& column, const std::string& data) {
  const std::string what = diskName_ + ": actualizando el formato";
  if (int rc = sqlite3_exec(db, ("ALTER TABLE " + table + " ADD COLUMN " + column + " INTEGER NOT NULL DEFAULT 0").c_str(),
                            nullptr, nullptr, nullptr);
      rc != SQLITE_OK)
    return statusOf(db, rc, what);
  Once write;
  if (int rc = sqlite3_prepare_v2(db, ("UPDATE " + table + " SET " + column + "=?2 WHERE recno=?1").c_str(), -1,
                                  &write.s, nullptr);
      rc != SQLITE_OK)
    return statusOf(db, rc, what);
  return eachBatch(db, "SELECT recno, 0, " + data + ", NULL FROM " + table + " WHERE recno > ?1 ORDER BY recno LIMIT 1000",
                   [&](const std::vector<Row>& rows) -> Status {
                     for (const Row& row : rows) {
                       sqlite3_reset(write.s);
                       sqlite3_bind_int64(write.s, 1, row.recno);
                       sqlite3_bind_int64(write.s, 2, recordSum(row.recno, row.packed));
                       if (int rc = sqlite3_step(write.s); rc != SQLITE_DONE) return statusOf(db, rc, what);
                     }
                     return {};
                   });
}

}  // namespace store::engine::sqlite
