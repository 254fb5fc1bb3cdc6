// Planned faults around the engine seam: every place a data file has is
// wrapped, and so is every connection it opens. Each wrapper passes the call
// on unless a fault is planned for it (fault_plan.h), in which case the call
// fails with the planned error before the engine is touched.
//
// Sequences read ahead in batches, so that one engine read serves many
// steps. A test that plans a read fault names the step it fails ("the
// second record"); while one is planned for a file, its sequences ask the
// engine for one row at a time, and each step is one read again.
#include <utility>

#include "engine.h"
#include "fault_plan.h"
#include "test_seam.h"

namespace store::faults {
namespace {

using engine::Change;
using engine::Connection;
using engine::KeyValue;
using engine::LogSwitch;
using engine::Place;
using engine::Row;

// Stands in for the connection it owns. Methods that can fail by plan ask take() once, before
// passing the call on, and a result of 0 lets the call through. On a planned fault the output
// parameters stay as the caller left them, so the status must be looked at first.
class FaultConnection : public Connection {
 public:
  FaultConnection(std::unique_ptr<Connection> inner, std::string diskName)
      : inner_(std::move(inner)), diskName_(std::move(diskName)) {}

  // Finds one row at most, so there is no batch limit to reduce as in the sequence reads below.
  Status first(int key, const std::string& value, Row& row, bool& found) override {
    if (int code = take(Op::Read, diskName_)) return fault(code);
    return inner_->first(key, value, row, found);
  }
  // take() runs before rows(): the limit is chosen by what is still planned once this read has
  // been let through.
  Status physical(bool forward, std::int64_t recno, int limit, std::deque<Row>& out) override {
    if (int code = take(Op::Read, diskName_)) return fault(code);
    return inner_->physical(forward, recno, rows(limit), out);
  }
  Status sameKey(int key, const std::string& value, std::int64_t recno, bool forward, int limit,
                 std::deque<Row>& out) override {
    if (int code = take(Op::Read, diskName_)) return fault(code);
    return inner_->sameKey(key, value, recno, forward, rows(limit), out);
  }
  Status beyondKey(int key, const std::string& from, const std::string& bound, bool forward, int limit,
                   std::deque<Row>& out) override {
    if (int code = take(Op::Read, diskName_)) return fault(code);
    return inner_->beyondKey(key, from, bound, forward, rows(limit), out);
  }
  // Asks for the same Op::Read under the same disk name as the other reads, so a plan is met by
  // whichever read comes, not by one particular method.
  Status keyBatch(int key, const std::string& value, std::int64_t recno, const std::string& bound, bool forward,
                  int limit, std::deque<Row>& out) override {
    if (int code = take(Op::Read, diskName_)) return fault(code);
    return inner_->keyBatch(key, value, recno, bound, forward, rows(limit), out);
  }
  Status record(std::int64_t recno, Row& row, bool& found) override {
    if (int code = take(Op::Read, diskName_)) return fault(code);
    return inner_->record(recno, row, found);
  }
  // Counting asks for Op::Read too, so a count made between two record reads can meet a fault
  // planned for reads.
  Status count(std::int64_t& n) override {
    if (int code = take(Op::Read, diskName_)) return fault(code);
    return inner_->count(n);
  }
  // What comes with a record already read (its key values, its memo), and
  // the log's entries: no fault of their own.
  Status changes(const ChangeQuery& q, std::int64_t afterSeq, int limit, std::vector<Change>& out) override {
    return inner_->changes(q, afterSeq, limit, out);
  }
  Status keyValue(int key, std::int64_t recno, std::string& value, bool& found) override {
    return inner_->keyValue(key, recno, value, found);
  }
  Status memo(std::int64_t recno, std::string& oem, std::optional<std::uint32_t>& sum) override {
    return inner_->memo(recno, oem, sum);
  }
  // What the file supports is answered by the inner connection, so the caller takes the same paths
  // with the wrapper as without it.
  bool summed() const override { return inner_->summed(); }
  bool memosSummed() const override { return inner_->memosSummed(); }
  KeyOrder keyOrder() const override { return inner_->keyOrder(); }
  bool beginsWhenItSends() const override { return inner_->beginsWhenItSends(); }
  void readAhead(std::int64_t recno) override { inner_->readAhead(recno); }
  Status formatNow(int& format) override { return inner_->formatNow(format); }
  bool logged() const override { return inner_->logged(); }
  // Has an operation of its own, so a plan for reads does not touch it. Setting the switch is
  // passed on without a fault.
  Status logSwitch(LogSwitch& out) override {
    if (int code = take(Op::LogSwitch, diskName_)) return fault(code);
    return inner_->logSwitch(out);
  }
  Status setLogSwitch(bool on, std::optional<std::int64_t> since) override { return inner_->setLogSwitch(on, since); }
  Status insertChangeAt(const Change& c) override { return inner_->insertChangeAt(c); }

  // The record, its keys, its memo and the change entry go to the engine in one call, so a fault
  // here stops them together. The matched flag is then not set and says nothing about the version.
  Status update(std::int64_t recno, std::int64_t version, const std::string& packed, std::uint32_t crc,
                const std::vector<int>& changed, const std::vector<KeyValue>& keys, const std::string* memo,
                bool& matched, const Change* change) override {
    if (int code = take(Op::Write, diskName_)) return fault(code);
    return inner_->update(recno, version, packed, crc, changed, keys, memo, matched, change);
  }
  // On a planned fault no record number is assigned to recno.
  Status insert(const std::string& packed, std::uint32_t crc, const std::vector<KeyValue>& keys,
                const std::string& memo, std::int64_t& recno, const Change* change) override {
    if (int code = take(Op::Write, diskName_)) return fault(code);
    return inner_->insert(packed, crc, keys, memo, recno, change);
  }
  Status remove(std::int64_t recno, std::int64_t version, bool& matched, const Change* change) override {
    if (int code = take(Op::Write, diskName_)) return fault(code);
    return inner_->remove(recno, version, matched, change);
  }
  Status insertAt(const Row& row, const std::vector<KeyValue>& keys, const std::string& memo) override {
    if (int code = take(Op::Write, diskName_)) return fault(code);
    return inner_->insertAt(row, keys, memo);
  }
  Status finishCopy() override { return inner_->finishCopy(); }

  // The four ways of beginning share Op::Begin. When one fails by plan, the inner connection was
  // never asked to begin, so this call leaves no transaction to roll back.
  Status begin(int timeoutSeconds) override {
    if (int code = take(Op::Begin, diskName_)) return fault(code);
    return inner_->begin(timeoutSeconds);
  }
  Status beginAnsweredAtCommit(int timeoutSeconds) override {
    if (int code = take(Op::Begin, diskName_)) return fault(code);
    return inner_->beginAnsweredAtCommit(timeoutSeconds);
  }
  Status beginLoad(int timeoutSeconds, bool unpublished) override {
    if (int code = take(Op::Begin, diskName_)) return fault(code);
    return inner_->beginLoad(timeoutSeconds, unpublished);
  }
  Status beginRead() override {
    if (int code = take(Op::Begin, diskName_)) return fault(code);
    return inner_->beginRead();
  }
  // Ending a transaction has no fault here, so one that met a planned write fault can still be
  // rolled back in the engine.
  Status commit() override { return inner_->commit(); }
  Status rollback() override { return inner_->rollback(); }

  Status checkStorage(std::vector<std::string>& problems) override { return inner_->checkStorage(problems); }
  // Passed on whole: a plan for Op::Read is not asked about the rows given to the callback.
  Status scan(const std::function<void(const Row& row, const std::vector<KeyValue>& keys)>& each) override {
    return inner_->scan(each);
  }

 private:
  // The detail is the disk name alone, the form SqlitePlace::open gives for a file that is not
  // found.
  Status fault(int code) const { return {code, diskName_}; }
  // With a limit of 1000 and no read fault planned, 1000 is passed on; with one planned, 1.
  // Otherwise a single take() would cover up to 1000 records, and a fault meant for the second
  // could not fall there.
  int rows(int limit) const { return planned(Op::Read, diskName_) ? 1 : limit; }

 public:
  // The inner connection settles its own batch size first, then the same rule applies, so the size
  // reported agrees with the limit the sequence reads pass on.
  int rowsPerBatch(int limit) const override { return rows(inner_->rowsPerBatch(limit)); }

 private:

  std::unique_ptr<Connection> inner_;
  // Both the name under which faults are looked up and the detail of the statuses they produce.
  std::string diskName_;
};

// Owns the real place and wraps the connections it hands out, which is how faults planned for
// reads, writes and begins reach them.
class FaultPlace : public Place {
 public:
  FaultPlace(std::unique_ptr<Place> inner, std::string diskName)
      : inner_(std::move(inner)), diskName_(std::move(diskName)) {}

  // The connection is received in a local first, so the caller never gets it unwrapped. If the
  // engine gives none, out is left alone and the engine's status is returned unchanged.
  Status open(engine::Access access, int recoverSeconds, bool checkKeys, std::unique_ptr<Connection>& out) override {
    if (int code = take(Op::Open, diskName_)) return {code, diskName_};
    std::unique_ptr<Connection> conn;
    Status s = inner_->open(access, recoverSeconds, checkKeys, conn);
    if (conn) out = std::make_unique<FaultConnection>(std::move(conn), diskName_);
    return s;
  }
  Status create() override {
    if (int code = take(Op::Create, diskName_)) return {code, diskName_};
    return inner_->create();
  }
  // Asks for Op::Create, although it also begins a transaction: a fault planned for Op::Begin is
  // not met here.
  Status createAndBegin(int timeoutSeconds, std::unique_ptr<Connection>& out) override {
    if (int code = take(Op::Create, diskName_)) return {code, diskName_};
    std::unique_ptr<Connection> conn;
    Status s = inner_->createAndBegin(timeoutSeconds, conn);
    if (conn) out = std::make_unique<FaultConnection>(std::move(conn), diskName_);
    return s;
  }
  // The fault comes before any key is touched. Once passed on, SqlitePlace works on a connection
  // it opens itself, so plans for Op::Read and Op::Write do not reach inside the rebuild.
  Status rebuildKeys(const KeysOf& keysOf) override {
    if (int code = take(Op::Rebuild, diskName_)) return {code, diskName_};
    return inner_->rebuildKeys(keysOf);
  }
  Status removeIfEmpty() override { return inner_->removeIfEmpty(); }
  Status publishBuilt(const std::string& builtPath) override { return inner_->publishBuilt(builtPath); }
  // SqlitePlace checks the backup through a place it makes itself, without this wrapper, so a plan
  // for Op::Open is not met by that check.
  Status replaceWith(const std::string& backupPath, bool onlyCheck, const std::string& keepAt) override {
    return inner_->replaceWith(backupPath, onlyCheck, keepAt);
  }
  std::string describe() const override { return inner_->describe(); }

 private:
  std::unique_ptr<Place> inner_;
  std::string diskName_;
};

// Wraps whether or not a fault is planned yet: plans are looked up at each call, so one made later
// still takes effect.
std::unique_ptr<Place> wrap(std::unique_ptr<Place> place, const std::string& diskName) {
  return std::make_unique<FaultPlace>(std::move(place), diskName);
}

// Here the planned number is an errno for the file-system step, not a status code as in the
// wrappers above; 0 lets the step go on.
int publishFault(engine::seam::PublishStep step, const std::string& diskName) {
  return take(step == engine::seam::PublishStep::Rename ? Op::Rename : Op::Link, diskName);
}

}  // namespace

// Must run before the first data file is made: a place made earlier was not wrapped, and no fault
// planned at this seam would reach it.
void installFaultSeam() {
  auto& hooks = engine::seam::hooks();
  hooks.wrapPlace = wrap;
  hooks.publishFault = publishFault;
  hooks.networkFolder = pretendsNetworkFolder;
}

}  // namespace store::faults
