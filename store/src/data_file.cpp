/*
 * Gives access, one record at a time, to a file of fixed-size records held in an SQLite file or on
 * a PostgreSQL server. A place object knows where the file lives and hands out a connection on
 * opening; the calls that read or write records need that connection. Records read are checked,
 * turned from OEM to ANSI text in the caller's buffers, and remembered by number, version and OEM
 * image. Writes go the other way, building image and keys from the buffers, and the remembered
 * number and version decide whether an update or delete still applies. Sequences keep the last
 * position given plus a batch of rows read ahead, so code that moves the sequence must drop the
 * batch too.
 */
#include "store/data_file.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "engine.h"
#include "data_file_parts.h"
#include "store/codepage.h"
#include "store/image_codec.h"
#include "store/key_codec.h"
#include "store/record_sum.h"

namespace store {
namespace {

using detail::kChangeBatch;
using detail::kQuickScanBatchRows;
using detail::sumOf;
using detail::sumsOn;
using detail::writable;

// Rows read ahead for a sequence: the first batch small, since a sequence
// may stop after a few records; the next ones large, and a range's first
// too, so that a grade list of a thousand students takes one round trip to
// a server.
constexpr int kBatchRows = 32;
constexpr int kLaterBatchRows = 1024;

std::string baseName(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// An empty folder or "." gives the bare name, a path relative to the working directory; "data" and
// "data/" both give "data/name".
std::string inFolder(const std::string& folder, std::string_view name) {
  if (folder.empty() || folder == ".") return std::string(name);
  return folder + (folder.back() == '/' ? "" : "/") + std::string(name);
}

// Key bound that sorts after every encoded value of the key (all values of a
// key have the same width).
std::string afterAll(std::size_t width) { return std::string(width + 1, '\xFF'); }

// The smallest value greater than every value starting with `prefix`, or
// empty when there is none.
std::string successor(std::string prefix) {
  // A trailing FF byte cannot be raised, so it is cut and the byte before it raised instead: 41 FF
  // becomes 42, while FF FF is cut down to nothing and gives the empty answer.
  while (!prefix.empty()) {
    // Plain char may be signed, and then a byte FF would compare as -1 and never equal 0xFF.
    auto& last = reinterpret_cast<unsigned char&>(prefix.back());
    if (last != 0xFF) {
      ++last;
      return prefix;
    }
    prefix.pop_back();
  }
  return {};
}

// This station, as its log entries name it: host name and system user.
struct Station {
  // Either stays empty when the system cannot tell it; the log entry is then written with the
  // blank.
  std::string host, user;
};

// Worked out at the first call and kept for the life of the process, so logging a write costs no
// system lookups after that.
const Station& station() {
  static const Station s = [] {
    Station st;
    // Zero-filled, and one byte less is offered to the call, so the name ends in a zero even if it
    // was cut short.
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0) st.host = host;
    // The effective user, the one whose rights the process runs with; the environment is asked
    // just when the password database gives no name.
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name) st.user = pw->pw_name;
    else if (const char* u = std::getenv("USER")) st.user = u;
    return st;
  }();
  return s;
}

// Wall-clock time of this machine: entries from stations whose clocks differ may carry times out
// of order.
std::int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// ---------------------------------------------------------------------------

DataFile::DataFile(const FileDesc& desc) : DataFile(desc, defaultOrigin()) {}

// Connects to nothing: conn_ stays empty until one of the open calls. The handle starts on buffers
// of its own, so record_ can be used before any bind.
DataFile::DataFile(const FileDesc& desc, std::string path) : desc_(desc), path_(std::move(path)) {
  diskName_ = baseName(path_);
  place_ = engine::placeFor(engine::sqlitePlace(desc_, path_), diskName_);
  batch_ = std::make_unique<engine::RowBatch>();
  ownRecord_ = std::make_unique<unsigned char[]>(desc_.recordSize);
  clearRecord(desc_, ownRecord_.get());
  record_ = ownRecord_.get();
  // Without a memo in the description memo_ stays null, which is why later code tests it. Blanks
  // are the empty state, since buildImage cuts trailing blanks.
  if (desc_.hasMemo()) {
    ownMemo_ = std::make_unique<char[]>(desc_.memo.size);
    std::memset(ownMemo_.get(), ' ', desc_.memo.size);
    memo_ = ownMemo_.get();
  }
}

// For a server the delegated constructor gets the bare disk name, which sets diskName_ as error
// messages and the place need it; the path and the SQLite place it made are then replaced by the
// server's description and place.
DataFile::DataFile(const FileDesc& desc, const Origin& origin)
    : DataFile(desc, origin.server() ? std::string(desc.diskName) : inFolder(origin.where, desc.diskName)) {
  if (origin.server()) {
    path_ = origin.describe() + " (" + std::string(desc.diskName) + ")";
    place_ = engine::placeFor(engine::postgresPlace(desc_, origin.where), diskName_);
  }
}

DataFile::~DataFile() { close(); }

// Null goes back to the handle's own buffer. Nothing is copied from the old buffer to the new, and
// a caller's buffers must hold recordSize and memo.size bytes and outlive their use here.
void DataFile::bind(unsigned char* record, char* memo) {
  record_ = record ? record : ownRecord_.get();
  memo_ = memo ? memo : ownMemo_.get();
}

std::string DataFile::engineDescription() const { return place_->describe(); }

// --- open, create, close ----------------------------------------------------

Status DataFile::open(int mode) {
  if (conn_) return {kFileAlreadyOpen, diskName_};
  // The low four bits carry the access and the next four the sharing: 0x42 splits into access 2
  // and sharing 0x40. Sharing other than none given or kDenyNone is refused.
  const int access = mode & 0x0F;
  const int share = mode & 0xF0;
  if (access > kReadWrite || (share != 0 && share != kDenyNone))
    return {kInvalidOpenMode, "modo " + std::to_string(mode)};
  const Status s = place_->open(access != kReadOnly ? engine::Access::Write : engine::Access::Read,
                                recoverSeconds_, true, conn_);
  // Cleared whether or not the open succeeded, so a Recover command counts for one open.
  recoverSeconds_ = 0;
  return opened(s, mode);
}

// Recorded as shared read-only, the mode that the writing methods test. Seconds left by a Recover
// command are neither used nor cleared here.
Status DataFile::openUntouched() {
  if (conn_) return {kFileAlreadyOpen, diskName_};
  return opened(place_->open(engine::Access::ReadUntouched, 0, false, conn_), kSharedReadOnly);
}

// The common end of every way of opening. A failed one must leave conn_ empty, because the other
// methods take a non-null conn_ to mean that the file is open.
Status DataFile::opened(const Status& s, int mode) {
  if (!s.ok()) {
    conn_.reset();
    return s;
  }
  mode_ = mode;
  currentRecno_ = 0;
  seq_ = {};
  dropBatch();
  return {};
}

bool DataFile::checksRecordSums() const { return conn_ && conn_->summed(); }
bool DataFile::beginsWhenItSends() const { return conn_ && conn_->beginsWhenItSends(); }

bool DataFile::checksMemoSums() const { return conn_ && conn_->memosSummed(); }

// A closed handle answers Spanish, having no file to ask.
KeyOrder DataFile::keyOrder() const { return conn_ ? conn_->keyOrder() : KeyOrder::Spanish; }

Status DataFile::create() {
  return place_->create();
}

// Comes back with the file open and a transaction already running: what follows is lost unless
// commit is called, since close rolls back.
Status DataFile::createAndBegin(int timeoutSeconds) {
  if (conn_) return {kFileAlreadyOpen, diskName_};
  if (Status s = opened(place_->createAndBegin(timeoutSeconds, conn_), kSharedReadWrite); !s.ok()) return s;
  inTransaction_ = true;
  return {};
}

Status DataFile::publishBuilt(const std::string& builtPath) {
  if (conn_) return {kFileAlreadyOpen, diskName_};
  return place_->publishBuilt(builtPath);
}

// May be called twice; the second call finds no connection and returns. The record buffers keep
// their contents.
void DataFile::close() {
  if (!conn_) return;
  conn_.reset();  // rolls back an open transaction
  inTransaction_ = false;
  heldRecno_ = 0;
  currentRecno_ = 0;
  seq_ = {};
  dropBatch();
  quickScan_ = false;
}

Status DataFile::rebuildKeys() {
  // The place goes through the rows and calls back for the keys of each, which are computed from
  // this handle's description. The batch is dropped even when this fails, as some keys may have
  // been replaced by then.
  Status s = place_->rebuildKeys([&](const engine::Row& row, std::vector<engine::KeyValue>& keys) {
    return engine::keysOfRow(desc_, row, keys);
  });
  // The batch read ahead may hold keys of the replaced declarations.
  dropBatch();
  return s;
}

// --- buffers and keys --------------------------------------------------------

void DataFile::clearBuffer() {
  clearRecord(desc_, record_);
  if (memo_) std::memset(memo_, ' ', desc_.memo.size);
}

// Works from an OEM image, not from the buffer, so put can ask for the keys of both the new and
// the remembered image. When the key leaves the record out, the value is empty and present is
// false.
void DataFile::keyOf(int key, const std::string& oemImage, std::string& out, bool& present) const {
  const KeyDesc& k = desc_.keys[key];
  const auto* image = reinterpret_cast<const unsigned char*>(oemImage.data());
  out.clear();
  present = !keyLeavesOut(desc_, k, image);
  if (present) encodeKey(desc_, k, image, out, -1, keyOrder());
}

// With oemMemo given, the image is meant for storing: characters the OEM page lacks are refused by
// field name. With null it just serves to encode search values, the check is skipped and the
// result cannot fail, which is why those callers ignore it.
Status DataFile::buildImage(std::string& oem, std::string* oemMemo) {
  oem.assign(reinterpret_cast<const char*>(record_), desc_.recordSize);
  for (const FieldDesc& f : desc_.fields) {
    if (f.type != FieldType::String) continue;
    char* p = oem.data() + f.offset;
    if (oemMemo) {
      // Looked for before converting, since the conversion works in place and would overwrite the
      // character that the message quotes.
      const std::size_t bad = cp::firstUnstorable(p, f.size);
      if (bad != f.size)
        return {kTextNotStorable, std::string(f.label) + ": el carácter «" +
                                      cp::ansiToUtf8(std::string(1, p[bad])) + "» no se puede guardar en el archivo"};
    }
    cp::ansiToOem(p, p, f.size);
  }
  if (oemMemo) {
    oemMemo->clear();
    if (memo_) {
      // Trailing blanks are not stored: "abc" in a field of 200 becomes 3 bytes and an all-blank
      // memo becomes empty. loadRow pads them back.
      std::size_t n = desc_.memo.size;
      while (n > 0 && memo_[n - 1] == ' ') --n;
      const std::size_t bad = cp::firstUnstorable(memo_, n);
      if (bad != n)
        return {kTextNotStorable, std::string(desc_.memo.label) + ": el carácter «" +
                                      cp::ansiToUtf8(std::string(1, memo_[bad])) + "» no se puede guardar en el archivo"};
      oemMemo->resize(n);
      cp::ansiToOem(memo_, oemMemo->data(), n);
    }
  }
  return {};
}

// The lower bound is the encoded leading components, the upper the first value beyond everything
// with that prefix: 41 42 gives 41 43. A prefix of FF bytes alone has no such value, and a bound
// longer than any key stands in.
Status DataFile::keyRangeFromBuffer(int key, int parts, std::string& lo, std::string& hi) {
  std::string image;
  (void)buildImage(image, nullptr);
  lo.clear();
  encodeKey(desc_, desc_.keys[key], reinterpret_cast<const unsigned char*>(image.data()), lo, parts, keyOrder());
  hi = successor(lo);
  if (hi.empty()) hi = afterAll(keyWidth(desc_, desc_.keys[key]));
  return {};
}

// --- reading ------------------------------------------------------------------

const char* DataFile::damageOf(const engine::Row& row, std::string& image) const {
  return engine::imageDamage(desc_, row, image);
}

Status DataFile::damaged(std::int64_t recno, const char* what) const {
  return {kFileDamaged, diskName_ + ": registro " + std::to_string(recno) + " dañado: " + what};
}

Status DataFile::readMemo(std::int64_t recno, std::string& memo) const {
  std::optional<std::uint32_t> sum;
  if (Status s = conn_->memo(recno, memo, sum); !s.ok()) return s;
  return checkMemo(recno, memo, sum);
}

// A memo stored without a sum passes, and so does any memo while sumsOn() answers no.
Status DataFile::checkMemo(std::int64_t recno, const std::string& memo, const std::optional<std::uint32_t>& sum) const {
  if (sum && sumsOn() && *sum != crc32c(memo))
    return {kFileDamaged, diskName_ + ": el memo del registro " + std::to_string(recno) +
                              " está dañado: su suma de comprobación no coincide con su contenido"};
  return {};
}

// Everything that can fail is done on local copies first, so a damaged row or memo leaves the
// buffers and the current record as they were.
Status DataFile::loadRow(const engine::Row& row) {
  std::string image;
  if (const char* what = damageOf(row, image)) return damaged(row.recno, what);
  std::string memo;
  // Some rows arrive with their memo; for the others it takes a second read by record number.
  if (desc_.hasMemo() && row.memo) {
    memo = *row.memo;
    if (Status s = checkMemo(row.recno, memo, row.memoSum); !s.ok()) return s;
  } else if (desc_.hasMemo()) {
    if (Status s = readMemo(row.recno, memo); !s.ok()) return s;
  }
  std::memcpy(record_, image.data(), desc_.recordSize);
  // Just the buffer is turned to ANSI. currentImage_ stays in OEM, the form put builds and
  // compares.
  recordOemToAnsi(desc_, record_);
  if (memo_) {
    // A short memo is padded with blanks: 3 bytes in a field of 8 get 5. A longer one is cut in
    // the buffer, while currentMemo_ keeps it whole.
    const std::size_t n = memo.size() < desc_.memo.size ? memo.size() : desc_.memo.size;
    cp::oemToAnsi(memo.data(), memo_, n);
    std::memset(memo_ + n, ' ', desc_.memo.size - n);
  }
  currentRecno_ = row.recno;
  currentVersion_ = row.version;
  currentImage_ = std::move(image);
  currentMemo_ = std::move(memo);
  return {};
}

// The search value comes from the fields the caller has set in the record buffer, which a hit then
// overwrites. The sequence does not move.
Status DataFile::fetch(int key) {
  if (!conn_) return {kFileNotOpen, diskName_};
  if (key < 0 || key >= static_cast<int>(desc_.keys.size())) return {kInvalidValue, "clave " + std::to_string(key)};
  std::string image, value;
  (void)buildImage(image, nullptr);
  bool present = false;
  keyOf(key, image, value, present);
  // A record that the key leaves out has no entry under it, so there is nothing to search for.
  if (!present) return {kRecordNotFound, std::string(desc_.keys[key].label)};
  engine::Row row;
  bool found = false;
  if (Status s = conn_->first(key, value, row, found); !s.ok()) return s;
  // Asked before looking at found: a miss may come from a value encoded in the old key order, and
  // must then be reported as a changed file, not as a missing record.
  if (Status s = keysInTheirOrder(); !s.ok()) return s;
  if (!found) return {kRecordNotFound, std::string(desc_.keys[key].label)};
  return loadRow(row);
}

Status DataFile::setPhysical() {
  if (!conn_) return {kFileNotOpen, diskName_};
  seq_ = {};
  // Key -1 marks the order of record numbers. The two limits lie outside the numbers in use, so
  // next begins at the lowest record and previous at the highest.
  seq_.key = -1;
  seq_.active = true;
  seq_.fwdRecno = 0;
  seq_.backRecno = INT64_MAX;
  dropBatch();
  batchesRead_ = 0;
  return {};
}

Status DataFile::setKey(int key) {
  if (!conn_) return {kFileNotOpen, diskName_};
  if (key < 0 || key >= static_cast<int>(desc_.keys.size())) return {kInvalidValue, "clave " + std::to_string(key)};
  seq_ = {};
  seq_.key = key;
  seq_.active = true;
  // An empty value sorts before every key and the FF bound after, so right after this call next
  // gives the first record and previous the last.
  seq_.fwdKey.clear();
  seq_.fwdRecno = 0;
  seq_.backKey = afterAll(keyWidth(desc_, desc_.keys[key]));
  seq_.backRecno = 0;
  dropBatch();
  batchesRead_ = 0;
  return {};
}

Status DataFile::setKeyFrom(int key) {
  if (Status s = setKey(key); !s.ok()) return s;
  std::string image;
  (void)buildImage(image, nullptr);
  std::string value;
  encodeKey(desc_, desc_.keys[key], reinterpret_cast<const unsigned char*>(image.data()), value, -1, keyOrder());
  // Both directions start at the buffer's value with record number 0. Since real numbers are
  // higher, next begins with the records that have this very value, and previous with those below
  // it.
  seq_.fwdKey = value;
  seq_.fwdRecno = 0;
  seq_.backKey = value;
  seq_.backRecno = 0;
  return {};
}

Status DataFile::setRange(int key, int parts) {
  if (Status s = setKey(key); !s.ok()) return s;
  // Checked after setKey, so a refused count leaves the sequence set on the whole key. Zero
  // components means the same, without an error.
  if (parts < 0 || parts > desc_.keys[key].partCount) return {kInvalidValue, "componentes " + std::to_string(parts)};
  if (parts == 0) return {};
  (void)keyRangeFromBuffer(key, parts, seq_.lo, seq_.hi);
  // Going forward starts at the lower bound and going back at the upper; the opposite bound stops
  // each.
  seq_.fwdKey = seq_.lo;
  seq_.fwdRecno = 0;
  seq_.backKey = seq_.hi;
  seq_.backRecno = 0;
  return {};
}

// The next rows of the sequence. A batch with fewer rows than it could
// hold is the last: the sequence ends after it without asking again.
Status DataFile::fillBatch(bool forward) {
  // A range holds only what it holds: it is read whole at once.
  const bool large = quickScan_ || batchesRead_ > 0 || !seq_.hi.empty();
  // An unbounded sequence thus asks for 32 rows first and for at least 1024 from the second batch
  // on.
  const int limit = large ? std::max(kQuickScanBatchRows, kLaterBatchRows) : kBatchRows;
  // The connection may hold fewer rows than asked. If it took 500 of 1024, a batch of 500 is full
  // and must not pass for the last, which a comparison with the limit would make it.
  const int most = conn_->rowsPerBatch(limit);
  batchForward_ = forward;
  ++batchesRead_;
  Status s = seq_.key < 0 ? conn_->physical(forward, forward ? seq_.fwdRecno : seq_.backRecno, limit, *batch_)
                          // After the last (value, record number) returned: the rest of the
                          // records that share the value, then those beyond it.
                          : conn_->keyBatch(seq_.key, forward ? seq_.fwdKey : seq_.backKey,
                                            forward ? seq_.fwdRecno : seq_.backRecno, forward ? seq_.hi : seq_.lo,
                                            forward, limit, *batch_);
  if (!s.ok()) return s;
  batchIsLast_ = static_cast<int>(batch_->size()) < most;
  return seq_.key < 0 ? Status() : keysInTheirOrder();
}

// A file read in the order of its older keys (KeyOrder::OemBytes) may have
// had them put in Spanish order by another station's write open since this
// handle opened it: values this handle encodes then miss, and sequences
// stray. Asked after each read by key, so that one the container answered
// before that upgrade stands (its snapshot is no later than this one's).
Status DataFile::keysInTheirOrder() const {
  // Spares handles already in the new order a query after each read.
  if (conn_->keyOrder() == KeyOrder::Spanish) return {};
  int format = 0;
  if (Status s = conn_->formatNow(format); !s.ok()) return s;
  if (engine::keyOrderOf(format) == conn_->keyOrder()) return {};
  return {kRecordChanged, diskName_ + ": otra estación pasó sus claves al orden alfabético español mientras estaba "
                                      "abierto aquí; ciérrelo y vuelva a abrirlo"};
}

Status DataFile::next() { return step(true); }
Status DataFile::previous() { return step(false); }

// One record on in the sequence's order, or one back: from the rows read
// ahead in that direction, reading the next batch when they run out. A
// batch read the other way is dropped first, since it lies behind.
Status DataFile::step(bool forward) {
  if (!conn_) return {kFileNotOpen, diskName_};
  if (!seq_.active) return {kRecordNotAvailable, diskName_};
  if (batchForward_ != forward) dropBatch();
  // The flag belongs to the batch just used up. After a turn dropBatch has cleared it, so the
  // other direction asks the container again.
  if (batch_->empty() && batchIsLast_) return {kRecordNotAvailable, diskName_};
  if (batch_->empty())
    if (Status s = fillBatch(forward); !s.ok()) {
      // The position has not moved yet, so the same step can be tried again.
      dropBatch();
      return s;
    }
  if (batch_->empty()) return {kRecordNotAvailable, diskName_};
  engine::Row row = std::move(batch_->front());
  batch_->pop_front();
  // Both directions now start from this row: after record 5, next looks above 5 and previous below
  // it. Set before loadRow, so that a damaged record is reported once and the next step goes past
  // it.
  seq_.fwdKey = seq_.backKey = row.key;
  seq_.fwdRecno = seq_.backRecno = row.recno;
  return loadRow(row);
}

// The flag must go with the rows: an empty batch still marked as last would read as the end of the
// sequence.
void DataFile::dropBatch() {
  batch_->clear();
  batchIsLast_ = false;
}

void DataFile::readAhead(Position p) {
  if (conn_ && p.valid()) conn_->readAhead(p.recno);
}

// Makes the record current by its number alone; the sequence stays where it was.
Status DataFile::reget(Position p) {
  if (!conn_) return {kFileNotOpen, diskName_};
  engine::Row row;
  bool found = false;
  if (Status s = conn_->record(p.recno, row, found); !s.ok()) return s;
  if (!found) return {kRecordNotFound, "registro " + std::to_string(p.recno)};
  return loadRow(row);
}

Status DataFile::resetTo(Position p) {
  if (!conn_) return {kFileNotOpen, diskName_};
  if (!seq_.active) return {kRecordNotAvailable, diskName_};
  std::string key;
  if (seq_.key >= 0) {
    bool found = false;
    if (Status s = conn_->keyValue(seq_.key, p.recno, key, found); !s.ok()) return s;
    // A record that the key leaves out has no place in this order. In physical order no such check
    // is made.
    if (!found) return {kRecordNotFound, "registro " + std::to_string(p.recno)};
  }
  seq_.fwdKey = seq_.backKey = key;
  // For record 7, forward starts after 6 and gives 7 again, while backward starts below 7 and
  // gives the one before. The record itself is not loaded.
  seq_.fwdRecno = p.recno - 1;
  seq_.backRecno = p.recno;
  dropBatch();
  batchesRead_ = 0;
  return {};
}

void DataFile::restoreSequence(const SequenceState& s) {
  seq_ = s;
  dropBatch();
  batchesRead_ = 0;
}

// Holds neither the buffers' contents nor the rows read ahead: a caller who needs the buffer back
// must keep it, and the rows are read again after restoring.
SavedPosition DataFile::savePosition() const {
  return {seq_, currentRecno_, currentVersion_, currentImage_, currentMemo_};
}

void DataFile::restorePosition(const SavedPosition& p) {
  restoreSequence(p.sequence);
  currentRecno_ = p.recno;
  currentVersion_ = p.version;
  currentImage_ = p.image;
  currentMemo_ = p.memo;
}

// --- writing --------------------------------------------------------------------

Status DataFile::put() {
  if (!conn_) return {kFileNotOpen, diskName_};
  // Zero when nothing was read or added since opening, after an erase, and when a rollback undid
  // the add.
  if (!currentRecno_) return {kNoCurrentRecord, diskName_};
  if (Status s = writable(mode_, diskName_); !s.ok()) return s;
  std::string image, memo;
  if (Status s = buildImage(image, &memo); !s.ok()) return s;
  // Kept between writes so that the strings reuse their memory; keyOf clears each before filling
  // it.
  std::vector<engine::KeyValue>& keys = keyBuffers_;
  keys.resize(desc_.keys.size());
  std::vector<int> changed;
  std::string old;
  for (std::size_t i = 0; i < desc_.keys.size(); ++i) {
    bool oldPresent = false;
    keyOf(static_cast<int>(i), image, keys[i].value, keys[i].present);
    // The old values are encoded again from the remembered image instead of being read from the
    // file. A key counts as changed too when the record enters or leaves it.
    keyOf(static_cast<int>(i), currentImage_, old, oldPresent);
    if (keys[i].present != oldPresent || keys[i].value != old) changed.push_back(static_cast<int>(i));
  }
  packImage(image, packed_);
  const bool memoChanged = desc_.hasMemo() && memo != currentMemo_;
  // The image this transaction wrote over the record last, once more: the
  // first write holds the record until the transaction ends (its row on a
  // server, the file in a folder), and checked its version, so the same
  // write again could neither fail where that one did not nor change a
  // thing. It is not sent (an editor writes the line at each of a key
  // press's events). Outside a transaction no write is skipped: an image
  // equal to the one read may be over a line another station changed.
  if (inTransaction_ && heldRecno_ == currentRecno_ && heldVersion_ == currentVersion_ && !memoChanged &&
      image == currentImage_)
    return {};
  // The image as this handle last read it is the stored one (the version
  // check below makes sure): an equal image is rewritten, not logged.
  const bool imageChanged = image != currentImage_;
  // A put that alters nothing but the memo therefore adds no log entry.
  const engine::Change c = imageChanged ? change(ChangeKind::Put, currentRecno_, &currentImage_, &packed_)
                                        : engine::Change();
  bool matched = false;
  if (Status s = conn_->update(currentRecno_, currentVersion_, packed_, sumOf(packed_), changed, keys,
                               memoChanged ? &memo : nullptr, matched, imageChanged ? &c : nullptr);
      !s.ok())
    return s;
  // Another station has rewritten or erased the record since it was read. The remembered version
  // is left alone, so the caller must read the record again before a put can succeed.
  if (!matched) return {kRecordChanged, diskName_ + ": registro " + std::to_string(currentRecno_)};
  // Follows the stored version, which must go up by one with each update; out of step, this
  // handle's next put would be refused as changed.
  ++currentVersion_;
  if (inTransaction_) {
    heldRecno_ = currentRecno_;
    heldVersion_ = currentVersion_;
  }
  currentImage_ = std::move(image);
  currentMemo_ = std::move(memo);
  // A record rewritten keeps its number, and its place in a key whose value
  // did not change: the sequence goes on with the rows read ahead, unless
  // they hold this record.
  if ((seq_.key >= 0 && std::find(changed.begin(), changed.end(), seq_.key) != changed.end()) ||
      std::any_of(batch_->begin(), batch_->end(), [&](const engine::Row& r) { return r.recno == currentRecno_; }))
    dropBatch();
  return {};
}

// An add passes just the image after, an erase just the one before, a put both. The image before
// comes in plain OEM form and is packed here; the one after is packed already.
engine::Change DataFile::change(ChangeKind kind, std::int64_t recno, const std::string* beforeOem,
                                const std::string* afterPacked) const {
  engine::Change c;
  c.atMs = nowMs();
  c.recno = recno;
  c.kind = kind;
  if (beforeOem) packImage(*beforeOem, c.before.emplace());
  if (afterPacked) c.after = *afterPacked;
  c.host = station().host;
  c.user = station().user;
  return c;
}

Status DataFile::add() {
  if (!conn_) return {kFileNotOpen, diskName_};
  if (Status s = writable(mode_, diskName_); !s.ok()) return s;
  std::string image, memo;
  if (Status s = buildImage(image, &memo); !s.ok()) return s;
  std::vector<engine::KeyValue>& keys = keyBuffers_;
  keys.resize(desc_.keys.size());
  for (std::size_t i = 0; i < desc_.keys.size(); ++i) keyOf(static_cast<int>(i), image, keys[i].value, keys[i].present);
  packImage(image, packed_);
  std::int64_t recno = 0;
  // The record number is not known until the insert assigns it, hence the 0.
  const engine::Change c = change(ChangeKind::Add, 0, nullptr, &packed_);
  if (Status s = conn_->insert(packed_, sumOf(packed_), keys, memo, recno, &c); !s.ok()) return s;
  currentRecno_ = recno;
  // Must equal the version the engine gives a new row, or the first put after an add would not
  // match.
  currentVersion_ = 1;
  currentImage_ = std::move(image);
  currentMemo_ = std::move(memo);
  // The new record may belong among the rows read ahead; the position of the sequence stays.
  dropBatch();
  return {};
}

Status DataFile::erase() {
  if (!conn_) return {kFileNotOpen, diskName_};
  if (!currentRecno_) return {kNoCurrentRecord, diskName_};
  if (Status s = writable(mode_, diskName_); !s.ok()) return s;
  bool matched = false;
  const engine::Change c = change(ChangeKind::Erase, currentRecno_, &currentImage_, nullptr);
  if (Status s = conn_->remove(currentRecno_, currentVersion_, matched, &c); !s.ok()) return s;
  if (!matched) return {kRecordChanged, diskName_ + ": registro " + std::to_string(currentRecno_)};
  // A further put or erase then answers that there is no current record. The buffer keeps the
  // erased data, so add can store it again.
  currentRecno_ = 0;
  dropBatch();
  return {};
}

// --- commands and transactions ---------------------------------------------------

Status DataFile::send(std::string_view command) {
  // Commands match by prefix, whatever the case of their letters.
  auto startsWith = [&](std::string_view prefix) {
    if (command.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(command[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
        return false;
    return true;
  };
  if (startsWith("Recover=")) {
    const std::string_view n = command.substr(8);
    int seconds = 0;
    auto [ptr, ec] = std::from_chars(n.data(), n.data() + n.size(), seconds);
    // The whole remainder must be a number: "Recover=30" is taken, while "Recover=30s", "Recover="
    // and "Recover=-1" are refused.
    if (ec != std::errc() || ptr != n.data() + n.size() || seconds < 0)
      return {kInvalidCommand, std::string(command)};
    recoverSeconds_ = seconds;
    return {};
  }
  if (startsWith("QUICKSCAN=")) {
    std::string v(command.substr(10));
    for (char& c : v) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (v != "on" && v != "off") return {kInvalidCommand, std::string(command)};
    // Takes effect with the next batch; rows already read ahead are still used.
    quickScan_ = v == "on";
    return {};
  }
  return {kInvalidCommand, std::string(command)};
}

Status DataFile::begin(int timeoutSeconds, WriteAnswers answers) {
  return beginWrite(timeoutSeconds, answers == WriteAnswers::AtCommit ? Load::AnsweredAtCommit : Load::None);
}

Status DataFile::beginLoad(int timeoutSeconds, bool unpublished) {
  return beginWrite(timeoutSeconds, unpublished ? Load::Unpublished : Load::Shared);
}

Status DataFile::beginWrite(int timeoutSeconds, Load load) {
  if (!conn_) return {kFileNotOpen, diskName_};
  if (inTransaction_) return {kTransactionFailed, diskName_ + ": ya hay una transacción en curso"};
  Status s = load == Load::None               ? conn_->begin(timeoutSeconds)
             : load == Load::AnsweredAtCommit ? conn_->beginAnsweredAtCommit(timeoutSeconds)
                                              : conn_->beginLoad(timeoutSeconds, load == Load::Unpublished);
  if (!s.ok()) {
    if (s.code() == kTransactionFailed) return {kTransactionFailed, diskName_ + ": " + s.detail()};
    return s;
  }
  inTransaction_ = true;
  // put may leave out a repeated write just for a record written in the same transaction, so each
  // one starts with none held.
  heldRecno_ = 0;
  return {};
}

Status DataFile::beginRead() {
  if (!conn_) return {kFileNotOpen, diskName_};
  if (inTransaction_) return {kTransactionFailed, diskName_ + ": ya hay una transacción en curso"};
  if (Status s = conn_->beginRead(); !s.ok()) return s;
  // The same flag serves reading and writing, so commit or rollback ends this one too, and no
  // other can begin inside it.
  inTransaction_ = true;
  // Those rows were read before the transaction; mixed with rows read inside it they would not
  // show one state of the file.
  dropBatch();
  return {};
}

Status DataFile::commit() {
  if (!inTransaction_ || !conn_) return {kTransactionFailed, diskName_ + ": no hay transacción en curso"};
  // On failure the transaction still counts as open, leaving the caller free to roll back.
  if (Status s = conn_->commit(); !s.ok()) return s;
  inTransaction_ = false;
  heldRecno_ = 0;
  return {};
}

Status DataFile::refreshCurrent() {
  // After a rollback the current record is what the file holds again; the
  // buffer keeps what the caller put in it.
  if (!currentRecno_) return {};
  engine::Row row;
  bool found = false;
  if (Status s = conn_->record(currentRecno_, row, found); !s.ok()) return s;
  if (!found) {
    currentRecno_ = 0;  // the record does not exist any more (an add rolled back)
    return {};
  }
  // Puts undone by the rollback had raised the remembered version: read at 3 and written twice it
  // stood at 5, and the file says 3 again. Without this the next put would not match.
  currentVersion_ = row.version;
  if (const char* what = damageOf(row, currentImage_)) {
    // No stored image is known now, so nothing half-decoded is left for a later put to compare
    // with.
    currentImage_.clear();
    return damaged(row.recno, what);
  }
  if (desc_.hasMemo()) return readMemo(currentRecno_, currentMemo_);
  return {};
}

Status DataFile::rollback() {
  if (!inTransaction_ || !conn_) return {kTransactionFailed, diskName_ + ": no hay transacción en curso"};
  Status s = conn_->rollback();
  // Unlike in commit, the transaction counts as over even if the call failed.
  inTransaction_ = false;
  heldRecno_ = 0;
  // Rows read ahead during the transaction may show changes that no longer exist.
  dropBatch();
  if (!s.ok()) return s;
  return refreshCurrent();
}

Status DataFile::removeIfEmpty() {
  if (conn_) return {kFileAlreadyOpen, diskName_};
  return place_->removeIfEmpty();
}

Status DataFile::replaceWith(const std::string& backupPath, bool onlyCheck, const std::string& keepAt) {
  if (conn_) return {kFileAlreadyOpen, diskName_};
  return place_->replaceWith(backupPath, onlyCheck, keepAt);
}

// --- counts and checks -------------------------------------------------------------

Status DataFile::recordCount(std::int64_t& count) {
  if (!conn_) return {kFileNotOpen, diskName_};
  return conn_->count(count);
}

// --- change log --------------------------------------------------------------------

Status DataFile::readChanges(const ChangeQuery& q, const std::function<bool(const ChangeEntry&)>& each) {
  if (!conn_) return {kFileNotOpen, diskName_};
  // A file that keeps no log gives success and no entries.
  if (!conn_->logged()) return {};
  std::vector<engine::Change> entries;
  // Each batch asks for entries after the last number seen, so the walk needs no open cursor; an
  // empty batch ends it.
  std::int64_t afterSeq = 0;
  // One entry is reused for every call, so the callback must copy what it wants to keep.
  ChangeEntry e;
  for (;;) {
    entries.clear();
    if (Status s = conn_->changes(q, afterSeq, kChangeBatch, entries); !s.ok()) return s;
    if (entries.empty()) return {};
    for (engine::Change& c : entries) {
      afterSeq = c.seq;
      e.seq = c.seq;
      e.atMs = c.atMs;
      e.recno = c.recno;
      e.kind = c.kind;
      // Adds have no image before and erases none after; without clearing, the previous entry's
      // image would show in its place.
      e.before.clear();
      e.after.clear();
      if ((c.before && !unpackImage(*c.before, desc_.recordSize, e.before)) ||
          (c.after && !unpackImage(*c.after, desc_.recordSize, e.after)))
        return {kFileDamaged, diskName_ + ": historial, entrada " + std::to_string(c.seq) + " dañada"};
      e.host = std::move(c.host);
      e.user = std::move(c.user);
      e.byServer = c.byServer;
      e.reportedHost = std::move(c.reportedHost);
      e.reportedUser = std::move(c.reportedUser);
      e.person = std::move(c.person);
      // A false answer from the callback ends the reading early, and that is a success.
      if (!each(e)) return {};
    }
  }
}

Status DataFile::setChangeLogging(bool on) {
  if (!conn_) return {kFileNotOpen, diskName_};
  if (Status s = writable(mode_, diskName_); !s.ok()) return s;
  return conn_->setLogSwitch(on, std::nullopt);
}

Status DataFile::changeLogging(bool& on) {
  if (!conn_) return {kFileNotOpen, diskName_};
  engine::LogSwitch sw;
  Status s = conn_->logSwitch(sw);
  // Assigned even when the query failed, so the status must be looked at before the value.
  on = sw.on;
  return s;
}

}  // namespace store
