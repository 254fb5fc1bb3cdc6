// The seam between a data file and the engine that keeps it. DataFile holds
// everything that does not depend on the engine: buffers and code pages,
// record images and their packing, key values, change detection, positions,
// sequences read in batches, and the meaning of every error. An engine keeps
// rows of (record number, version, packed image, one encoded value per key)
// and memos, answers the few queries below, and maps its own failures to the
// store's error numbers (status.h).
//
// Record sums: an engine keeps beside each image the sum DataFile computes
// for it (record_sum.h), salted with the record number: it is handed the
// image's CRC on every write and salts it itself (in SQL where the server
// picks the record number), and hands back on every read the CRC it kept for
// the row's own record number (Row::sum), which DataFile compares with the
// image. A file of format 1 has no sums: read-only, it is read without them;
// opened for writing, it is upgraded first (the engines' open).
//
// Change log: an engine keeps beside the records a table of entries (one
// per write that changed a record's image, change_log.h), written by the
// same atomic unit as the record when DataFile hands a Change to update,
// insert or remove. Whether entries are kept is a switch in the container's
// meta, read by the write itself, so that switching it takes effect for
// every station at once; while it is off the write appends nothing. A file
// of format 2 has no log: read-only it shows none; opened for writing it is
// upgraded first.
//
// Keys: an engine keeps each record's encoded value in every key
// (key_codec.h) and compares them byte by byte. A file of format 4 or older
// holds them in the OEM bytes' order: read-only it is read in that order
// (Connection::keyOrder), DataFile encoding the values it looks for the same
// way; opened for writing, every key is computed again in the upgrade.
//
// Engines: SQLite (sqlite_engine.h and the sqlite_*.cpp files, one database
// file per data file in a folder) and PostgreSQL (postgres_engine.h and the
// postgres_*.cpp files, a set of tables per data file in one database).
//
// Transactions of a Connection. DataFile (data_file.h) enters and leaves
// each mode through the calls below; the notes under the drawing name the
// Connection's (or Place's) call each one makes. DataFile refuses a begin
// inside a transaction (kTransactionFailed); inTransaction() says whether
// one is open.
//
//                          closed
//     open(), openUntouched() |  ^  close(): the Connection goes, and with
//     (Place::open)           |  |  it whatever transaction was open
//                             v  |
//          +------------------------------------------+
//          |                   NONE                   |
//          +------------------------------------------+
//             |            |             |          |
//    begin(t) |  begin(t,  |  beginLoad  | beginRead()
//             |  AtCommit) |  (t, u)     |          |
//             v            v             v          v
//          WRITE     WRITE AT COMMIT    LOAD       READ
//           |  ^           |             |          |
//           +--|-----------+-------------+----------+--> commit() done, or
//              |                                         rollback(): NONE
//   closed ----+ createAndBegin(t) (server only)
//
// A commit() that fails leaves the mode as it was: rollback() or close().
//
//  1. NONE. Each write is atomic alone: one statement (on PostgreSQL a
//     record's log entry goes in its statement), or, for a record with its
//     memo (in SQLite also with its log entry), a transaction of its own;
//     SQLite's takes the write lock at once (BEGIN IMMEDIATE).
//  2. WRITE: begin(t) (WriteAnswers::EachWrite); Connection::begin. Waits
//     up to t seconds for another station's lock (SQLite: for the write lock
//     at BEGIN IMMEDIATE, else kTransactionFailed; PostgreSQL: at each
//     statement, lock_timeout). On PostgreSQL the BEGIN goes in the trip of
//     the transaction's first statement (Session::sendWithNext). Each write
//     is answered as it returns; one that fails is undone alone (a
//     savepoint, or a statement atomic by itself) and the transaction goes
//     on. (SQLite adds without a savepoint: an add that fails after its row
//     was written takes the row back, and if that fails too only a rollback
//     is left.)
//  3. WRITE AT COMMIT: begin(t, WriteAnswers::AtCommit);
//     Connection::beginAnsweredAtCommit. In SQLite the same as WRITE. On
//     PostgreSQL a put without a memo is queued (Session::deferWrite), not
//     sent, and update() reports it matched. The queued writes go in the
//     trip of the transaction's next statement, or with its COMMIT
//     (Session::runWithDeferred), each as one statement
//       WITH w AS (UPDATE <file>_records ... WHERE recno = $2 AND
//                  version = $3 RETURNING recno)
//            [, l AS (INSERT INTO <file>_changes ... FROM w)]
//       SELECT 1 / count(*) FROM w
//     A record another station changed or erased since this handle read it
//     updates no row, and the statement divides by zero: SQLSTATE 22012,
//     after which the server runs nothing more of that trip, COMMIT
//     included. The write's own check (PostgresConnection::update) turns
//     22012 into kRecordChanged naming the record ("<file>: registro N");
//     any other failure is read as an answered write's. The first failure
//     stays with the session: every later statement answers with it,
//     commit() returns it (having rolled back on the server), and the
//     DataFile stays in its transaction until rollback() or close().
//  4. LOAD: beginLoad(t, unpublished); Connection::beginLoad. A WRITE for
//     many adds. SQLite: in a file without records the indexes of keys with
//     DUP are made only at commit, and an unpublished file (publishBuilt)
//     is written on the rollback journal. PostgreSQL: adds carry no
//     savepoint; one that would duplicate a unique key is refused and the
//     load goes on, any other failed add leaves only rollback() (commit()
//     refuses).
//  5. READ: beginRead(); Connection::beginRead. One snapshot until commit()
//     or rollback() (PostgreSQL: REPEATABLE READ READ ONLY, and sequences
//     read forward in large batches come as one streamed query).
//  6. createAndBegin(t): Place::createAndBegin, from a closed DataFile, on a
//     server only (in a folder kInvalidCommand: publishBuilt instead). The
//     tables are made inside the transaction, which is then a WRITE:
//     commit() publishes the file with its first records, and rollback(),
//     close() or a lost connection leave no file.
//  7. Leaving: commit() done, or rollback() (after which DataFile reads its
//     current record again), is NONE. close() destroys the Connection, which
//     rolls back what is open. On PostgreSQL a transaction that sent nothing
//     (its BEGIN still waiting) ends without a trip.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/change_log.h"
#include "store/data_file.h"
#include "store/key_codec.h"
#include "store/layout.h"
#include "store/status.h"

namespace store::engine {

// The identity every container carries, whatever the engine. Format 2 added
// the record sums, format 3 the change log, format 4 the memo sums, format 5
// keys in Spanish alphabetical order; an older file is upgraded when it is
// opened for writing (in one transaction, by one station), and a newer one
// is refused (kNewerFormat).
inline constexpr int kFormatVersion = 5;
inline constexpr int kFormatWithOemByteKeys = 4;
inline constexpr int kFormatWithoutMemoSums = 3;
inline constexpr int kFormatWithoutLog = 2;
inline constexpr int kFormatWithoutSums = 1;

// A record as an engine keeps it.
struct Row {
  std::int64_t recno = 0;
  std::int64_t version = 0;
  std::string packed;  // the OEM image, run-length encoded (image_codec.h)
  std::string key;     // the sequence key's value, when read in key order
  // The CRC-32C of `packed` as the container keeps it for this record
  // number (record_sum.h); none in a file of format 1.
  std::optional<std::uint32_t> sum;
  // The record's memo and its CRC as kept (as `sum`), when the engine read
  // them with the row (an empty memo: ""); none when DataFile must ask
  // Connection::memo.
  std::optional<std::string> memo;
  std::optional<std::uint32_t> memoSum;
};

// Rows read ahead for a sequence, in the order it returns them.
struct RowBatch : std::deque<Row> {};

// A record's value in one key: absent when an OPT key leaves the record out.
struct KeyValue {
  bool present = false;
  std::string value;
};

// One entry of the change log as an engine keeps it: the images packed as
// the records are (image_codec.h). On a write, `seq` is chosen by the engine
// and `recno` of an add too.
struct Change {
  std::int64_t seq = 0;
  std::int64_t atMs = 0;
  std::int64_t recno = 0;
  ChangeKind kind = ChangeKind::Put;
  std::optional<std::string> before, after;  // none before an add, after an erase
  std::string host, user;
  bool byServer = false;                  // see ChangeEntry
  std::string reportedHost, reportedUser;
  std::string person;                     // see ChangeEntry
};

// The log's switch as kept in the container: on, and the last entry written
// before it was last switched on (entries up to it may be out of step with
// the records, which were written meanwhile without entries).
struct LogSwitch {
  bool on = false;
  std::int64_t since = 0;
};

// One open data file.
class Connection {
 public:
  virtual ~Connection() = default;

  // --- reading ---------------------------------------------------------------
  // The first record (by record number) whose value in `key` is `value`.
  virtual Status first(int key, const std::string& value, Row& row, bool& found) = 0;
  // Records after (forward) or before `recno`, in record-number order.
  virtual Status physical(bool forward, std::int64_t recno, int limit, std::deque<Row>& out) = 0;
  // Records whose value in `key` is `value`, after (forward) or before `recno`.
  virtual Status sameKey(int key, const std::string& value, std::int64_t recno, bool forward, int limit,
                         std::deque<Row>& out) = 0;
  // Records in key order beyond `from`: forward, value > from and, when
  // `bound` is not empty, value < bound; backward, value < from and
  // value >= bound. Equal values follow record numbers.
  virtual Status beyondKey(int key, const std::string& from, const std::string& bound, bool forward, int limit,
                           std::deque<Row>& out) = 0;
  // The next `limit` records in key order after (value, recno): those equal
  // to `value` after `recno`, then those beyond it within `bound` (as for
  // beyondKey). By default the two queries above; an engine that can walk
  // its index from a (value, record number) pair does it in one.
  virtual Status keyBatch(int key, const std::string& value, std::int64_t recno, const std::string& bound,
                          bool forward, int limit, std::deque<Row>& out) {
    const std::size_t before = out.size();
    if (Status s = sameKey(key, value, recno, forward, limit, out); !s.ok()) return s;
    const int rest = limit - static_cast<int>(out.size() - before);
    return rest > 0 ? beyondKey(key, value, bound, forward, rest, out) : Status();
  }
  // The most rows a batch asked for `limit` rows gives (physical, sameKey,
  // beyondKey, keyBatch): fewer than that means the sequence ends there.
  virtual int rowsPerBatch(int limit) const { return limit; }
  virtual Status record(std::int64_t recno, Row& row, bool& found) = 0;
  // A hint: record(recno) follows soon. An engine may read it with the next
  // statement it sends (of any file on its connection), so that record()
  // of it, with nothing sent in between, costs no trip of its own.
  virtual void readAhead(std::int64_t recno) { (void)recno; }
  // The record's stored value in `key`; `found` false when there is no such
  // record or the key leaves it out.
  virtual Status keyValue(int key, std::int64_t recno, std::string& value, bool& found) = 0;
  // The record's memo, and the CRC-32C of it as the container keeps it (the
  // salt taken off, as Row::sum), or none for a file without memo sums (one
  // of format 3 or older, opened read-only) or an empty memo.
  virtual Status memo(std::int64_t recno, std::string& oem, std::optional<std::uint32_t>& sum) = 0;
  virtual Status count(std::int64_t& n) = 0;
  // Whether the rows carry sums (a file of format 2; one of format 1 opened
  // read-only does not).
  virtual bool summed() const = 0;
  // Whether the memos carry sums (format 4).
  virtual bool memosSummed() const = 0;
  // The order of the stored keys' string components: OemBytes in a file of
  // format 4 or older opened read-only.
  virtual KeyOrder keyOrder() const = 0;
  // The format the container says it has now: another station may have
  // upgraded a file since this connection opened it read-only.
  virtual Status formatNow(int& format) = 0;

  // --- the change log ---------------------------------------------------------
  // Whether the file has a log (format 3; one of format 2 opened read-only
  // has none, and reads as an empty log, switched off).
  virtual bool logged() const = 0;
  // Entries matching `q` after `afterSeq`, in order, at most `limit`.
  virtual Status changes(const ChangeQuery& q, std::int64_t afterSeq, int limit, std::vector<Change>& out) = 0;
  virtual Status logSwitch(LogSwitch& out) = 0;
  // `since` absent: the last entry now (switching on).
  virtual Status setLogSwitch(bool on, std::optional<std::int64_t> since) = 0;
  // Adds an entry with its own sequence number (a copy from another origin).
  virtual Status insertChangeAt(const Change& c) = 0;

  // --- writing: each is atomic, inside the current transaction or alone ------
  // `change`, when given, is appended to the log (if it is switched on) by
  // the same atomic unit as the write; an add's gets its record number.
  // Rewrites record `recno` when its version is still `version`, adding one to
  // the version; `matched` false when it is not (changed or deleted by
  // another station). Only the keys in `changed` are rewritten; `memo` null
  // leaves the memo as it is. `crc` is the CRC-32C of `packed`, kept salted.
  virtual Status update(std::int64_t recno, std::int64_t version, const std::string& packed, std::uint32_t crc,
                        const std::vector<int>& changed, const std::vector<KeyValue>& keys, const std::string* memo,
                        bool& matched, const Change* change = nullptr) = 0;
  // Adds a record (version 1); an empty memo adds none.
  virtual Status insert(const std::string& packed, std::uint32_t crc, const std::vector<KeyValue>& keys,
                        const std::string& memo, std::int64_t& recno, const Change* change = nullptr) = 0;
  virtual Status remove(std::int64_t recno, std::int64_t version, bool& matched, const Change* change = nullptr) = 0;
  // Adds a record with the given record number, version and image, and
  // `row.sum` as its image's CRC (a copy from another origin); after the
  // last one, finishCopy() makes later adds number on from the highest.
  virtual Status insertAt(const Row& row, const std::vector<KeyValue>& keys, const std::string& memo) = 0;
  virtual Status finishCopy() = 0;

  // --- transactions --------------------------------------------------------------
  // A write transaction; waits up to `timeoutSeconds` for other stations'
  // writes (kTransactionFailed).
  virtual Status begin(int timeoutSeconds) = 0;
  // A write transaction whose writes may be answered at its commit instead
  // of one by one (DataFile::begin with WriteAnswers::AtCommit): an engine
  // may send them without waiting, and report the first that failed from
  // the next statement or from commit().
  virtual Status beginAnsweredAtCommit(int timeoutSeconds) { return begin(timeoutSeconds); }
  // A write transaction for adding many records (DataFile::beginLoad): as
  // begin(), but an engine may make the keys' orders only at commit.
  virtual Status beginLoad(int timeoutSeconds, bool unpublished) {
    (void)unpublished;
    return begin(timeoutSeconds);
  }
  // Whether beginAnsweredAtCommit holds nothing until the transaction
  // sends a statement (DataFile::beginsWhenItSends).
  virtual bool beginsWhenItSends() const { return false; }
  // A read transaction: one snapshot until commit or rollback.
  virtual Status beginRead() = 0;
  virtual Status commit() = 0;
  virtual Status rollback() = 0;

  // --- checks ------------------------------------------------------------------
  // The engine's own integrity check; what it finds goes to `problems`.
  virtual Status checkStorage(std::vector<std::string>& problems) = 0;
  // Every record in record-number order with its stored key values.
  virtual Status scan(const std::function<void(const Row& row, const std::vector<KeyValue>& keys)>& each) = 0;
};

// How a file is opened. Read: as any station reads, which may still write
// what keeps the file whole for the others (the last station to close folds
// the log into the file; a stopped station's journal is rolled back).
// ReadUntouched: for reading a damaged file, nothing at all is written to it
// or beside it. Write: for writing; a file of format 1 is upgraded first.
enum class Access { Read, ReadUntouched, Write };

// Where one data file lives on an engine.
class Place {
 public:
  virtual ~Place() = default;
  // kFileNotFound, kAccessDenied, kNotADataFile, kFileDamaged, kWrongFile,
  // kNewerFormat, kKeysMustBeRebuilt (when `checkKeys`), kStorageError.
  // `recoverSeconds` above 0: wait that long for other stations' locks while
  // opening.
  virtual Status open(Access access, int recoverSeconds, bool checkKeys, std::unique_ptr<Connection>& out) = 0;
  // The file, empty; kFileExists when one is there (also when another
  // station creates it at the same moment).
  virtual Status create() = 0;
  // The file created inside a write transaction that `out` holds open, so
  // that its commit publishes the file and its first records together, and
  // a rollback (or a connection lost) leaves nothing. kFileExists as create;
  // kInvalidCommand where the engine cannot (a folder builds the file
  // beside its place instead, see publishBuilt).
  virtual Status createAndBegin(int timeoutSeconds, std::unique_ptr<Connection>& out) = 0;
  // See DataFile::publishBuilt.
  virtual Status publishBuilt(const std::string& builtPath) = 0;
  // Recomputes every key with `keysOf` and adopts the declared keys, in one
  // transaction; a duplicate in a unique key is kDuplicateKey, a record
  // `keysOf` finds damaged (its sum or its image) is kFileDamaged. `keysOf`
  // returns null, or what is damaged in the record.
  using KeysOf = std::function<const char*(const Row& row, std::vector<KeyValue>& keys)>;
  virtual Status rebuildKeys(const KeysOf& keysOf) = 0;
  // Removes the file when it holds no record (kFileExists when it does): a
  // copy that failed leaves no half-made file behind.
  virtual Status removeIfEmpty() = 0;
  // Puts the data file at `backupPath` (a file of the same declaration, in a
  // folder) in this one's place, only while no station has this one open
  // (kRecordHeld otherwise). `onlyCheck`: checks the backup and that no
  // station has the file open, and replaces nothing. `keepAt`: see
  // DataFile::replaceWith.
  virtual Status replaceWith(const std::string& backupPath, bool onlyCheck, const std::string& keepAt) = 0;
  // What --verificar says of the place beside its records ("WAL", ...).
  virtual std::string describe() const = 0;
};

std::unique_ptr<Place> sqlitePlace(const FileDesc& desc, const std::string& path);
std::unique_ptr<Place> postgresPlace(const FileDesc& desc, const std::string& conninfo);

// The place of a data file as DataFile uses it: the engine's own, or, in a
// test build, the same wrapped by the test seam (test_seam.h). `diskName`
// names the file in messages and in planned faults.
std::unique_ptr<Place> placeFor(std::unique_ptr<Place> engines, const std::string& diskName);

// The meta rows every container holds: its identity.
struct Identity {
  std::string file, recordSize, memoSize, layout, keys, keysValid;
};
Identity identityOf(const FileDesc& desc);
// kWrongFile or kKeysMustBeRebuilt when `stored` is not this declaration's.
Status checkIdentity(const FileDesc& desc, const Identity& stored, const std::string& name, bool checkKeys);
// The format a container says it has, checked: kFormatVersion, or an older
// one (from kFormatWithoutSums); kNewerFormat for a later one, kNotADataFile
// for none.
Status checkFormat(std::int64_t format, const std::string& name);
inline KeyOrder keyOrderOf(int format) { return format > kFormatWithOemByteKeys ? KeyOrder::Spanish : KeyOrder::OemBytes; }

// What is damaged in a row as read (its sum, when it has one, against its
// image; then the image unpacked into `image`), or null.
const char* imageDamage(const FileDesc& desc, const Row& row, std::string& image);
// A record's keys in this program's order, from its row as the container
// keeps it, for a rebuild of the keys or the upgrade of a file of format 4
// or older: checked with imageDamage first (keys computed from a damaged
// image would hide the damage). Null, or what is damaged in the record.
const char* keysOfRow(const FileDesc& desc, const Row& row, std::vector<KeyValue>& keys);
// The failure of an upgrade on a record keysOfRow found damaged.
Status damagedInUpgrade(const std::string& name, std::int64_t recno, const char* what);
// The failure of an upgrade on key `key`, unique, which two records' values
// share in Spanish order (they differ only in accents).
Status duplicateInUpgrade(const FileDesc& desc, const std::string& name, std::size_t key);

}  // namespace store::engine
