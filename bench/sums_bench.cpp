// What the record sums cost, on the grade book of store_bench (100,000
// KALIBRETA records) in a folder: a full scan, an import (every record added
// in one transaction) and one save, each against the same operation with the
// sums switched off (store/testing/sums_switch.h: nothing computed, nothing checked;
// the column is still written). A last pair scans the same records in a file
// of format 1, which has no column of sums at all, opened read-only as such
// a file is read: what the column and the checks cost a reader together.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "dictionary/records.h"
#include "ratio_reporter.h"
#include "store/data_file.h"
#include "store/testing/sums_switch.h"
#include "store_side.h"
#include "work_dir.h"

namespace {

using kamo::bench::images;

using kamo::bench::workDir;

// One grade book in a file of its own, loaded with the sums on or off.
struct Book {
  std::string path;
  bool sums;
  store::DataFile file;
  KAL_RECORD rec;
  Book(const std::string& name, bool withSums)
      : path((workDir() / name).string()), sums(withSums), file(KALIBRETA, path) {
    file.bind(rec.image());
  }
  void load() {
    file.close();
    for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
    store::bench::recordSums(sums);
    kamo::bench::loadGradeBook(file, rec);
    store::bench::recordSums(true);
  }
};

Book& loaded(bool sums) {
  static Book* with = nullptr;
  static Book* without = nullptr;
  Book*& b = sums ? with : without;
  if (!b) {
    b = new Book(sums ? "sums.TPS" : "nosums.TPS", sums);
    b->load();
  }
  return *b;
}

// The grade book loaded with sums, `sql` run on its file, and opened
// read-only. Both files of the last pair end with VACUUM, so that their pages
// are laid out alike.
store::DataFile& readOnlyBook(const char* name, const char* sql, bool summed) {
  auto* book = new Book(name, true);
  book->load();
  book->file.close();
  sqlite3* db = nullptr;
  if (sqlite3_open(book->path.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
    std::abort();
  sqlite3_close(db);
  if (!book->file.open(store::kSharedReadOnly).ok() || book->file.checksRecordSums() != summed) std::abort();
  return book->file;
}

// As a file of format 1: the column dropped and the format set back, as
// KAMO kept files before the sums.
store::DataFile& formatOne() {
  static store::DataFile& f =
      readOnlyBook("format1.TPS", "ALTER TABLE records DROP COLUMN image_sum; PRAGMA user_version = 1; VACUUM", false);
  return f;
}

store::DataFile& formatTwo() {
  static store::DataFile& f = readOnlyBook("format2.TPS", "VACUUM", true);
  return f;
}

// Runs `body` with the sums on or off, and leaves them on.
template <typename Body>
void withSums(bool on, Body body) {
  store::bench::recordSums(on);
  body();
  store::bench::recordSums(true);
}

void Scan(benchmark::State& state, bool sums) {
  Book& b = loaded(sums);
  withSums(sums, [&] { kamo::bench::physicalScan(state, b.file); });
}
void Scan_ours(benchmark::State& state) { Scan(state, true); }
void Scan_baseline(benchmark::State& state) { Scan(state, false); }

void Import(benchmark::State& state, bool sums) {
  images();
  Book b(sums ? "import.TPS" : "import-nosums.TPS", sums);
  for (auto _ : state) b.load();
}
void Import_ours(benchmark::State& state) { Import(state, true); }
void Import_baseline(benchmark::State& state) { Import(state, false); }

void Save(benchmark::State& state, bool sums) {
  Book& b = loaded(sums);
  withSums(sums, [&] { kamo::bench::updateOne(state, b.file, b.rec); });
}
void Save_ours(benchmark::State& state) { Save(state, true); }
void Save_baseline(benchmark::State& state) { Save(state, false); }

void ScanAgainstFormat1_ours(benchmark::State& state) { kamo::bench::physicalScan(state, formatTwo()); }
void ScanAgainstFormat1_baseline(benchmark::State& state) { kamo::bench::physicalScan(state, formatOne()); }

}  // namespace

// The differences are small beside the machine's noise: many repetitions,
// run in random order, and their medians.
KAMO_PAIR(Scan, 15, 2);
KAMO_PAIR(Import, 7, 1);
KAMO_PAIR(Save, 15, 300);
KAMO_PAIR(ScanAgainstFormat1, 15, 2);

int main(int argc, char** argv) {
  kamo::bench::initializeInterleaved(argc, argv);
  kamo::bench::RatioReporter reporter(
      {{"Scan", 1.10}, {"Import", 1.10}, {"Save", 1.10}, {"ScanAgainstFormat1", 1.15}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  kamo::bench::finishWorkDir();
  return 0;
}
