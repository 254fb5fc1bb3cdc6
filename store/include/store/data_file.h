// One data file, kept by an engine (store/src/engine.h): a SQLite database in
// a folder, or a set of tables in a PostgreSQL database. Each engine keeps
// records as (record number, version, packed OEM image, one encoded value
// per key) and memos; everything else is done here, once for both.
//
// Invariants:
//  1. A handle is bound to one thread's record buffer (and memo buffer); every
//     read fills them, every write stores them. Handles are not shared between
//     threads; each thread opens its own.
//  2. Every write is checked against the version of the record as this handle
//     last read it: a record changed or deleted by anyone else since then is
//     not written (kRecordChanged). Change detection is always on.
//  3. A position is a record number: it names exactly one record.
//  4. Sequences never keep a statement open between calls; each remembers the
//     last (key value, record number) it returned and asks for the next batch
//     after it. Writes through the same handle drop the batch, so a sequence
//     always sees them.
//  5. A file that is not a KAMO container (wrong header, another program's
//     database) is refused and never written to. Damage inside a container is
//     reported by the engine's own errors (kFileDamaged) and by verify().
//  6. Every record carries a sum of its image (record_sum.h), and every read
//     of a record checks it (fetch, sequences either way, reget, copies,
//     rebuilds, verify): a record whose sum does not match is kFileDamaged,
//     never data. A file of format 1 (before the sums) is upgraded when it is
//     opened for writing; read-only it is read without the check.
//  7. Every write that changes a record's image (put, add, erase) appends one
//     entry to the file's change log (change_log.h), in the same atomic unit
//     as the write, while the file's log is switched on. A put that leaves
//     the image as this handle last read it appends nothing.
//
// Sequence state:   set*() ──> before a point ──next()/previous()──> on a record
//                                   ^                                    │
//                                   └──────── resetTo(position) ─────────┘
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/change_log.h"
#include "store/key_codec.h"
#include "store/layout.h"
#include "store/origin.h"
#include "store/status.h"

namespace store {

// The engine seam (store/src/engine.h), private to the store.
namespace engine {
class Place;
class Connection;
struct Change;
struct Row;
struct KeyValue;
struct RowBatch;
}  // namespace engine

// Open modes: access in the low nibble, sharing in the high one.
enum OpenMode : int {
  kReadOnly = 0x00,
  kWriteOnly = 0x01,
  kReadWrite = 0x02,
  kDenyNone = 0x40,
  kSharedReadWrite = kReadWrite | kDenyNone,  // 66
  kSharedReadOnly = kReadOnly | kDenyNone,    // 64
};

struct Position {
  std::int64_t recno = 0;  // 0: no record
  bool valid() const { return recno > 0; }
  bool operator==(const Position&) const = default;
};

// Where a sequence stands, for saving and restoring around other work.
struct SequenceState {
  int key = -1;            // -1: physical order
  bool active = false;
  std::string lo, hi;      // range of encoded key values; hi empty: none
  std::string fwdKey;      // next() reads after (fwdKey, fwdRecno)
  std::int64_t fwdRecno = 0;
  std::string backKey;     // previous() reads before (backKey, backRecno)
  std::int64_t backRecno = 0;
};

// A sequence and the current record together: what a caller needs back
// after other work used the same file. Restoring it makes writes go to the
// same record, still checked against the version read then.
struct SavedPosition {
  SequenceState sequence;
  std::int64_t recno = 0;
  std::int64_t version = 0;
  std::string image;  // OEM, as read
  std::string memo;   // OEM, trimmed
};

// What a rescue (DataFile::rescueFrom) could not copy.
struct RescueLoss {
  enum Kind {
    Record,  // the record numbered `recno` (or, where the container failed, whatever it held at that number)
    Memo,    // only its memo: the record was copied without one
    Rest,    // every record from `recno` on: the container could not be read past it
  };
  std::int64_t recno = 0;
  Kind kind = Record;
  Status why;  // the detail says why, without the file or the number
};

// What a rescue (DataFile::rescueFrom) did with the change log.
struct RescuedLog {
  std::int64_t copied = 0;      // entries copied
  std::int64_t unreadable = 0;  // entries the container could not give
  bool rest = false;            // nor any entry after them (where it ends could not be told)
  // Why the log's switch could not be read, or ok: the copy's log is then
  // switched on, and checked against the records only after the last entry
  // copied.
  Status switchUnread;
};

class DataFile {
 public:
  // The file at the default origin (store/origin.h): by default the
  // declaration's name on disk, in the current directory.
  explicit DataFile(const FileDesc& desc);
  // The file at `path` in a folder.
  DataFile(const FileDesc& desc, std::string path);
  // The file at an origin: a folder, or a server.
  DataFile(const FileDesc& desc, const Origin& origin);
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  const FileDesc& desc() const { return desc_; }
  // The file's path in its folder, or its place on the server (for messages).
  const std::string& path() const { return path_; }
  // How the engine keeps the file, for verify's report ("SQLite en ...").
  std::string engineDescription() const;

  // The buffers reads fill and writes store: the record (desc().recordSize
  // bytes, ANSI text) and, for a file with a memo, the memo (memo.size chars).
  void bind(unsigned char* record, char* memo = nullptr);
  unsigned char* record() const { return record_; }
  char* memo() const { return memo_; }

  // --- open and close -----------------------------------------------------
  // kFileNotFound, kAccessDenied (no write access for a read-write mode),
  // kFileAlreadyOpen, kNotADataFile, kFileDamaged, kWrongFile,
  // kKeysMustBeRebuilt, kInvalidOpenMode.
  // kNewerFormat for a file of a later format than this program's. A file of
  // an older format opened for writing is upgraded first, in one transaction
  // (one station does it; another opening it at once waits and finds it
  // done); the upgrade of keys to Spanish order fails with kFileDamaged on a
  // damaged record and with kDuplicateKey where a unique key's values differ
  // only in accents, and leaves the file as it was.
  Status open(int mode = kSharedReadWrite);
  // Opens the file read-only without writing anything to it or beside it,
  // not even what a read-only open may write for the other stations (folding
  // the log into the file, rolling back a stopped station's journal), and
  // without checking its keys: for reading what is left of a damaged file
  // (rescueFrom). Close KAMO on the other stations first.
  Status openUntouched();
  // Creates the missing file, empty, from the declaration; the file appears
  // complete or not at all. Never replaces an existing file: kFileExists,
  // also when another station creates it at the same moment. Refuses while a
  // log (-wal) or shared-memory (-shm) file of the same name remains:
  // kLogFileRemains.
  Status create();
  // Puts the file built at `builtPath` (a closed, sound file of this
  // declaration that no station knows, in the same folder) in this missing
  // file's place whole, under the rules of create(): never over a file that
  // appeared meanwhile (kFileExists; `builtPath` then stays). For a file
  // whose first records must appear with it, or not at all: an import into a
  // missing file. In a folder only (kInvalidCommand on a server).
  Status publishBuilt(const std::string& builtPath);
  // Creates the missing file as create() does, and opens it for writing
  // inside a transaction (as begin(timeoutSeconds)) that holds the creation
  // too: commit() publishes the file with the records added, and rollback(),
  // close() or a process killed meanwhile leave no file. On a server only
  // (kInvalidCommand in a folder: see publishBuilt).
  Status createAndBegin(int timeoutSeconds);
  void close();
  bool isOpen() const { return conn_ != nullptr; }
  int mode() const { return mode_; }
  // Whether reads check record sums: false for a file of format 1 opened
  // read-only, which has none yet.
  bool checksRecordSums() const;
  // Whether reads check memo sums: false for a file of format 3 or older
  // opened read-only.
  bool checksMemoSums() const;
  // The order of the file's keys: OemBytes for a file of format 4 or older
  // opened read-only, which is read in that order (fetches and ranges
  // encode their values so, and verify() checks the keys so) until a write
  // open rebuilds its keys in Spanish alphabetical order (key_codec.h).
  KeyOrder keyOrder() const;
  // Recomputes every key from the record images (and adopts the current key
  // declarations). Works whether or not this handle is open.
  Status rebuildKeys();

  // --- reading ------------------------------------------------------------
  // The first record in key order whose value equals the buffer's; kRecordNotFound.
  Status fetch(int key);
  Status setPhysical();                  // before the first record, by record number
  Status setKey(int key);                // before the first record in key order
  Status setKeyFrom(int key);            // before the first record at or after the buffer's value
  // Only records equal to the buffer in the key's first `parts` components,
  // from the first of them.
  Status setRange(int key, int parts);
  // kRecordNotAvailable at the end of the sequence.
  Status next();
  Status previous();
  Position position() const { return {currentRecno_}; }
  // Reads the record at `p` into the buffer and makes it current.
  Status reget(Position p);
  // Continues the current sequence's order from the record at `p`: next()
  // reads it first, previous() the one before it.
  Status resetTo(Position p);
  SequenceState saveSequence() const { return seq_; }
  void restoreSequence(const SequenceState& s);
  SavedPosition savePosition() const;
  void restorePosition(const SavedPosition& p);

  // --- writing ------------------------------------------------------------
  Status put();    // the buffer over the current record
  Status add();    // the buffer as a new record, which becomes current
  Status erase();  // deletes the current record
  // Strings to spaces, numbers and dates to zero, the memo to spaces.
  void clearBuffer();

  // "Recover=N": the next open waits up to N seconds for locks of other
  // stations. "QUICKSCAN=on" / "QUICKSCAN=off": larger read-ahead batches
  // for sequences.
  Status send(std::string_view command);

  // When a write inside a transaction says how it went: EachWrite, as it
  // returns; AtCommit, possibly only at the transaction's next statement or
  // at commit(), which then fail with the first write that did (kRecordChanged
  // naming its record, kRecordHeld, ...) and leave the transaction to be
  // rolled back. On a server, AtCommit sends the writes without waiting for
  // each answer: a whole recalculation in a few round trips.
  enum class WriteAnswers { EachWrite, AtCommit };
  // A transaction of this handle's writes; waits up to `timeoutSeconds` for
  // other stations' writes to end (kTransactionFailed).
  Status begin(int timeoutSeconds, WriteAnswers answers = WriteAnswers::EachWrite);
  // A write transaction for adding many records at once (an import), as
  // begin(). In a file that holds no record yet, the keys' orders may be
  // made only at commit(): reads inside the transaction still find every
  // record, in order, but slowly. An add that would duplicate a unique key
  // is refused and the load goes on; on a server, an add refused otherwise
  // leaves only rollback() (commit() refuses): its adds carry no savepoint
  // each, which would cost the server a subtransaction per record.
  // `unpublished`: the file is one being built
  // beside its place that no station knows yet (see publishBuilt), which
  // the load writes in place.
  Status beginLoad(int timeoutSeconds, bool unpublished = false);
  // A read transaction: every read until commit() or rollback() sees the file
  // as it was at this call, whatever other stations commit meanwhile.
  Status beginRead();
  Status commit();
  Status rollback();
  bool inTransaction() const { return inTransaction_; }
  // A hint that reget(p) follows soon: on a server the record is read in
  // the trip of the next statement sent on this file's connection, which
  // other files on the same server share (a window re-reading each list's
  // record pays one trip for all), and reget(p) with nothing sent in
  // between takes it. Reads nothing in a folder.
  void readAhead(Position p);
  // Whether a transaction begun with WriteAnswers::AtCommit holds nothing
  // until it sends something (on a server its BEGIN and its writes go with
  // its next read or its commit): one may stay begun while a person types.
  bool beginsWhenItSends() const;

  // Copies every record of `source` (open) into this file (open, empty, in
  // a transaction of this handle's): record numbers, versions, images and
  // memos come across byte for byte; keys are computed again.
  Status copyFrom(DataFile& source);
  // Copies every record of `source` (open, best with openUntouched) that can
  // still be read into this file (open, empty, in a transaction of this
  // handle's), as copyFrom does; what cannot be read is listed in `lost`
  // instead, and the copy goes on. A record whose sum or image is damaged is
  // left out; where the container itself fails in the middle of a sequence
  // (a damaged page), the copy goes on by record number, one at a time, until
  // it can read in sequence again, so the records after the damage are
  // copied too. Fails only for what is not damage (the target, a lost
  // connection). `copied`: the records copied. The change log comes too,
  // every entry that can be read, as the records do (`log` counts them);
  // where a record or an entry was lost, the copy's log starts being checked
  // against the records only after the last entry copied.
  Status rescueFrom(DataFile& source, std::vector<RescueLoss>& lost, std::int64_t& copied, RescuedLog* log = nullptr);
  // Removes this file (closed) when it holds no record; kFileExists when it
  // does. For a copy that failed.
  Status removeIfEmpty();
  // Puts the data file at `backupPath` (a sound file of this declaration) in
  // this one's place, in a folder, only while no station has it open
  // (kRecordHeld otherwise). This handle must be closed. `onlyCheck`: the
  // same checks, nothing replaced. `keepAt`: where the file replaced is kept
  // (a new path in the same folder or another), taken under the same lock
  // as the replacement, so that a wrong restore can be undone; when it
  // cannot be kept, nothing is replaced.
  Status replaceWith(const std::string& backupPath, bool onlyCheck = false, const std::string& keepAt = {});

  Status recordCount(std::int64_t& count);
  // A full check: the container's integrity, every record image and every
  // stored key against the records, and the change log against the records
  // (while it is on, the last entry of each record is its current image, and
  // a record whose last entry is an erase does not exist). Problems are
  // described in `problems`.
  Status verify(std::vector<std::string>& problems);

  // --- change log ------------------------------------------------------------
  // The entries matching `q`, oldest first, while `each` returns true. A
  // file without a log (of an older format, read-only) has none.
  Status readChanges(const ChangeQuery& q, const std::function<bool(const ChangeEntry&)>& each);
  // Switches this file's log, for every station from its next write on (the
  // handle open for writing).
  Status setChangeLogging(bool on);
  Status changeLogging(bool& on);

 private:
  enum class Load { None, AnsweredAtCommit, Shared, Unpublished };
  Status beginWrite(int timeoutSeconds, Load load);
  // The engine's open done: a fresh handle in `mode`, or none.
  Status opened(const Status& s, int mode);
  Status fillBatch(bool forward);
  Status step(bool forward);
  // What is wrong with a row as read (its sum, an image that does not unpack
  // into a record), or null; `image` gets the unpacked image.
  const char* damageOf(const engine::Row& row, std::string& image) const;
  Status damaged(std::int64_t recno, const char* what) const;
  // The memo of record `recno`, checked against its sum: kFileDamaged when
  // they disagree.
  Status readMemo(std::int64_t recno, std::string& memo) const;
  Status checkMemo(std::int64_t recno, const std::string& memo, const std::optional<std::uint32_t>& sum) const;
  Status loadRow(const engine::Row& row);
  Status buildImage(std::string& oemImage, std::string* oemMemo);
  void keyOf(int key, const std::string& oemImage, std::string& out, bool& present) const;
  Status keysInTheirOrder() const;
  Status keyRangeFromBuffer(int key, int parts, std::string& lo, std::string& hi);
  void dropBatch();
  Status refreshCurrent();
  // The log entry of a write: the station, the time, the images packed.
  engine::Change change(ChangeKind kind, std::int64_t recno, const std::string* beforeOem,
                        const std::string* afterPacked) const;
  Status verifyNow(std::vector<std::string>& problems);
  // Every record the container can give, in record-number order, each to
  // `each`, reading past the places it fails at (a damaged page, a bad
  // sector): those are listed in `lost`, and the walk goes on by record
  // number. Ends at the first failure of `each`, or of another kind.
  Status readPastDamage(const std::function<Status(engine::Row&)>& each, std::vector<RescueLoss>& lost);
  // The change log's part of rescueFrom: the entries and the switch;
  // `recordsLost`: some record could not be copied.
  Status rescueLog(DataFile& source, bool recordsLost, RescuedLog& out);
  Status verifyLog(const std::map<std::int64_t, std::optional<std::uint32_t>>& images,
                   std::vector<std::string>& problems);

  const FileDesc& desc_;
  std::string path_;
  std::string diskName_;  // file name without folder, for fault plans and messages
  std::unique_ptr<engine::Place> place_;
  std::unique_ptr<engine::Connection> conn_;
  unsigned char* record_ = nullptr;
  char* memo_ = nullptr;
  std::unique_ptr<unsigned char[]> ownRecord_;
  std::unique_ptr<char[]> ownMemo_;

  int mode_ = kSharedReadWrite;
  int recoverSeconds_ = 0;
  bool quickScan_ = false;
  bool inTransaction_ = false;
  // The record this transaction wrote last, and the version it left (put).
  std::int64_t heldRecno_ = 0;
  std::int64_t heldVersion_ = 0;

  // The current record, as last read or written by this handle.
  std::int64_t currentRecno_ = 0;
  std::int64_t currentVersion_ = 0;
  std::string currentImage_;  // OEM
  std::string currentMemo_;   // OEM, trimmed

  // Scratch space reused by every write.
  std::string packed_;
  std::vector<engine::KeyValue> keyBuffers_;  // complete where used: data_file.cpp

  SequenceState seq_;
  std::unique_ptr<engine::RowBatch> batch_;  // the rows read ahead
  bool batchForward_ = true;
  bool batchIsLast_ = false;  // the rows read ahead end the sequence
  int batchesRead_ = 0;       // in the current sequence
};

}  // namespace store
