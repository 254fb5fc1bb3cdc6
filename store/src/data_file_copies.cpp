// DataFile's copies: every record of another file brought across whole
// (copyFrom, for migrar and backups), or what can still be read of a damaged
// one (rescueFrom).
#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>

#include "data_file_parts.h"
#include "engine.h"
#include "store/data_file.h"
#include "store/image_codec.h"

namespace store {
namespace {

using detail::kChangeBatch;
using detail::kQuickScanBatchRows;
using detail::sumOf;
using detail::unreadable;
using detail::writable;

// Consecutive record numbers a rescue tries one by one, past a failure of
// the container, without reading a record, before it gives the rest up:
// more than one damaged page holds.
constexpr int kBlindTries = 1024;

}  // namespace

Status DataFile::copyFrom(DataFile& source) {
  if (!conn_ || !source.conn_) return {kFileNotOpen, diskName_};
  if (Status s = writable(mode_, diskName_); !s.ok()) return s;
  if (&source.desc_ != &desc_) return {kWrongFile, diskName_};
  std::deque<engine::Row> rows;
  std::string image, memo;
  std::vector<engine::KeyValue> keys(desc_.keys.size());
  std::int64_t after = 0;
  for (;;) {
    rows.clear();
    if (Status s = source.conn_->physical(true, after, kQuickScanBatchRows, rows); !s.ok()) return s;
    if (rows.empty()) break;
    for (engine::Row& row : rows) {
      after = row.recno;
      if (const char* what = source.damageOf(row, image)) return source.damaged(row.recno, what);
      for (std::size_t i = 0; i < desc_.keys.size(); ++i)
        keyOf(static_cast<int>(i), image, keys[i].value, keys[i].present);
      if (desc_.hasMemo())
        if (Status s = source.readMemo(row.recno, memo); !s.ok()) return s;
      row.sum = sumOf(row.packed);  // a file of format 1 gets its sums here
      if (Status s = conn_->insertAt(row, keys, desc_.hasMemo() ? memo : std::string()); !s.ok()) return s;
    }
  }
  dropBatch();
  // The log comes across as it is, entry by entry, with its switch; a file
  // without one (an older format read as it is) leaves the copy's own.
  if (source.conn_->logged() && conn_->logged()) {
    std::vector<engine::Change> entries;
    std::int64_t afterSeq = 0;
    for (;;) {
      entries.clear();
      if (Status s = source.conn_->changes({}, afterSeq, kChangeBatch, entries); !s.ok()) return s;
      if (entries.empty()) break;
      for (const engine::Change& c : entries) {
        afterSeq = c.seq;
        if (Status s = conn_->insertChangeAt(c); !s.ok()) return s;
      }
    }
    engine::LogSwitch sw;
    if (Status s = source.conn_->logSwitch(sw); !s.ok()) return s;
    if (Status s = conn_->setLogSwitch(sw.on, sw.since); !s.ok()) return s;
  }
  return conn_->finishCopy();
}

Status DataFile::rescueFrom(DataFile& source, std::vector<RescueLoss>& lost, std::int64_t& copied, RescuedLog* log) {
  copied = 0;
  if (!conn_ || !source.conn_) return {kFileNotOpen, diskName_};
  if (Status s = writable(mode_, diskName_); !s.ok()) return s;
  if (&source.desc_ != &desc_) return {kWrongFile, diskName_};
  std::string image, memo;
  std::vector<engine::KeyValue> keys(desc_.keys.size());
  // One record, read whole: its damage, or its memo's, is listed and the
  // copy goes on; only a failure of the target (or a lost connection) ends it.
  auto copy = [&](engine::Row& row) -> Status {
    if (const char* what = source.damageOf(row, image)) {
      lost.push_back({row.recno, RescueLoss::Record, {kFileDamaged, what}});
      return {};
    }
    for (std::size_t i = 0; i < desc_.keys.size(); ++i)
      keyOf(static_cast<int>(i), image, keys[i].value, keys[i].present);
    memo.clear();
    if (desc_.hasMemo())
      if (Status s = source.readMemo(row.recno, memo); !s.ok()) {
        if (!unreadable(s)) return s;
        lost.push_back({row.recno, RescueLoss::Memo, s});
        memo.clear();
      }
    row.sum = sumOf(row.packed);
    if (Status s = conn_->insertAt(row, keys, memo); !s.ok()) {
      // A record of format 1, damaged where no sum could tell, may repeat
      // another's unique key.
      if (s.code() != kDuplicateKey) return s;
      lost.push_back({row.recno, RescueLoss::Record, s});
      return {};
    }
    ++copied;
    return {};
  };

  if (Status s = source.readPastDamage(copy, lost); !s.ok()) return s;
  dropBatch();
  RescuedLog entries;
  if (Status s = rescueLog(source, !lost.empty(), entries); !s.ok()) return s;
  if (log) *log = entries;
  return conn_->finishCopy();
}

Status DataFile::readPastDamage(const std::function<Status(engine::Row&)>& each, std::vector<RescueLoss>& lost) {
  std::deque<engine::Row> rows;
  std::int64_t after = 0;         // every record number up to here is done
  std::int64_t last = 0;          // the highest record number, once the sequence broke (0: unknown)
  bool lookedForLast = false;
  // The tries one number at a time since a record was last read: those that
  // failed, and how many gave nothing at all. A damaged file may say its
  // highest number is far beyond its records (or not say it): past
  // kBlindTries such tries in a row, the rest is given up as unreadable
  // rather than walked number by number.
  std::vector<RescueLoss> blind;
  std::int64_t missFrom = 0;
  int misses = 0;
  auto readAgain = [&] {
    lost.insert(lost.end(), blind.begin(), blind.end());
    blind.clear();
    misses = 0;
  };
  for (;;) {
    rows.clear();
    const Status s = conn_->physical(true, after, kQuickScanBatchRows, rows);
    // What came before a failure is as good as any batch. Numbers only go up,
    // so a page that gives rows of wrong numbers cannot send the walk back.
    const bool advanced =
        std::any_of(rows.begin(), rows.end(), [&](const engine::Row& row) { return row.recno > after; });
    if (advanced) readAgain();
    for (engine::Row& row : rows) {
      if (row.recno <= after) continue;
      after = row.recno;
      if (Status c = each(row); !c.ok()) return c;
    }
    if (s.ok() && rows.empty()) break;
    if (s.ok() && advanced) continue;
    if (!s.ok() && !unreadable(s)) return s;
    // The container failed on the way past `after`, or gave only rows the
    // walk has passed: the next record number by itself, then the sequence
    // again from there.
    if (!lookedForLast) {
      lookedForLast = true;
      std::deque<engine::Row> tail;
      if (conn_->physical(false, INT64_MAX, 1, tail).ok() && !tail.empty()) last = tail.front().recno;
    }
    if (last > 0 && after >= last) break;
    const std::int64_t recno = after + 1;
    after = recno;
    engine::Row row;
    bool found = false;
    const Status one = conn_->record(recno, row, found);
    if (one.ok() && found) {
      readAgain();
      if (Status c = each(row); !c.ok()) return c;
      continue;
    }
    if (!one.ok() && !unreadable(one)) return one;
    if (misses++ == 0) missFrom = recno;
    if (!one.ok()) blind.push_back({recno, RescueLoss::Record, {one.code(), "no se pudo leer (" + one.detail() + ")"}});
    if (misses >= kBlindTries) {
      const Status why = blind.empty() ? Status(kFileDamaged, "no se pudo leer") : blind.front().why;
      lost.push_back({blind.empty() ? missFrom : blind.front().recno, RescueLoss::Rest, why});
      blind.clear();
      return {};
    }
  }
  lost.insert(lost.end(), blind.begin(), blind.end());
  return {};
}

// Every entry the source's log can give, then its switch. Entries of
// records that were lost, and those beside entries that were, no longer
// match the records: the copy's log is then checked only after the last
// entry copied, and so it is when the source's switch cannot be read (the
// copy's is switched on, and the caller says why).
Status DataFile::rescueLog(DataFile& source, bool recordsLost, RescuedLog& out) {
  if (!source.conn_->logged() || !conn_->logged()) return {};
  std::vector<engine::Change> entries;
  std::int64_t afterSeq = 0;
  std::int64_t lastCopied = 0;
  // After a batch fails, entries are read one at a time: the one that fails
  // is then skipped (numbers go up by one), until a batch reads again.
  bool oneByOne = false;
  int skipped = 0;  // in a row
  for (;;) {
    entries.clear();
    const Status s = source.conn_->changes({}, afterSeq, oneByOne ? 1 : kChangeBatch, entries);
    for (const engine::Change& c : entries) {
      if (c.seq <= afterSeq) continue;
      afterSeq = c.seq;
      if (Status w = conn_->insertChangeAt(c); !w.ok()) return w;
      lastCopied = c.seq;
      ++out.copied;
    }
    if (s.ok()) {
      if (entries.empty()) break;
      oneByOne = false;
      skipped = 0;
      continue;
    }
    if (!unreadable(s)) return s;
    if (!oneByOne) {
      oneByOne = true;
      continue;
    }
    ++afterSeq;
    ++out.unreadable;
    if (++skipped >= kBlindTries) {
      out.rest = true;
      break;
    }
  }
  engine::LogSwitch sw;
  if (Status s = source.conn_->logSwitch(sw); !s.ok()) {
    out.switchUnread = s;
    sw = {true, lastCopied};
  }
  std::int64_t since = sw.since;
  if (recordsLost || out.unreadable > 0 || out.rest) since = std::max(since, lastCopied);
  return conn_->setLogSwitch(sw.on, since);
}

}  // namespace store
