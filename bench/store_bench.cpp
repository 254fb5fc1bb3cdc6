// The store against plain SQLite on a grade book of 100,000 KALIBRETA records
// (2,500 subjects of 40 students). The baseline is what a developer would
// write instead: an ordinary table with one typed column per field and one
// ordinary index per key. Both sides use WAL with synchronous=FULL.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "grade_book.h"
#include "ratio_reporter.h"
#include "store/data_file.h"
#include "store_side.h"
#include "work_dir.h"

namespace {

using kamo::bench::images;
using kamo::bench::kRecords;
using kamo::bench::kStudents;
using kamo::bench::kSubjects;
using kamo::bench::removeDataFile;
using kamo::bench::randomNro;

using kamo::bench::workDir;

// --- the data, prepared once for both sides ----------------------------------------

// --- our store ---------------------------------------------------------------------------

struct Ours {
  std::string path;
  store::DataFile file;
  KAL_RECORD rec;
  // Members are built in the order they are declared: path before the file that uses it, and rec
  // before this body binds its image to the file.
  explicit Ours(std::string p) : path(std::move(p)), file(KALIBRETA, path) { file.bind(rec.image()); }
};

// The old file is deleted before the load, so a caller that loads again closes it first, as
// BulkLoad_ours does.
void loadOurs(Ours& o) {
  removeDataFile(o.path);
  kamo::bench::loadGradeBook(o.file, o.rec);
}

// Loaded on the first call and then shared by the benchmarks that read or update, so they depend
// on what earlier ones left in it. The object is never deleted.
Ours& loadedOurs() {
  static Ours* o = [] {
    auto* p = new Ours((workDir() / "KALIBRETA.TPS").string());
    loadOurs(*p);
    return p;
  }();
  return *o;
}

// --- plain SQLite --------------------------------------------------------------------------

using kamo::bench::PlainValues;

struct Plain {
  sqlite3* db = nullptr;
  std::string path;
  // A row as the program would hold it: integers (decimals in hundredths,
  // dates as day numbers) and texts.
  std::vector<std::int64_t> ints = std::vector<std::int64_t>(KALIBRETA.fields.size());
  // Both vectors have a slot for every field: field i uses texts[i] if it is a String and ints[i]
  // otherwise, and its other slot stays unused.
  std::vector<std::string> texts = std::vector<std::string>(KALIBRETA.fields.size());

  explicit Plain(std::string p) : path(std::move(p)) {}
  void exec(const std::string& sql) const {
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
  }
  // The caller owns the statement and must finalize it; a connection with unfinalized statements
  // refuses sqlite3_close.
  sqlite3_stmt* prepare(const std::string& sql) const {
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK) std::abort();
    return s;
  }
  // Column i must be field i, so this serves SELECT * on a table whose columns follow
  // KALIBRETA.fields. Values are copied out because SQLite's text pointers do not outlive the next
  // step or reset.
  void readRow(sqlite3_stmt* s) {
    for (std::size_t i = 0; i < KALIBRETA.fields.size(); ++i) {
      if (KALIBRETA.fields[i].type == store::FieldType::String)
        texts[i].assign(reinterpret_cast<const char*>(sqlite3_column_text(s, static_cast<int>(i))),
                        static_cast<std::size_t>(sqlite3_column_bytes(s, static_cast<int>(i))));
      else
        ints[i] = sqlite3_column_int64(s, static_cast<int>(i));
    }
  }
};

// The plain row values of each record, in UTF-8 as a developer would store them.
const std::vector<PlainValues>& plainValues() {
  static std::vector<PlainValues> all = [] {
    std::vector<PlainValues> v;
    v.reserve(kRecords);
    for (const KAL_RECORD& r : images()) v.push_back(kamo::bench::plainValuesOf(r));
    return v;
  }();
  return all;
}

// Starts from an empty database each time. The connection of an earlier load is closed before its
// file is deleted; on the first call db is null and there is nothing to close.
void loadPlain(Plain& p) {
  if (p.db) sqlite3_close(p.db);
  removeDataFile(p.path);
  if (sqlite3_open(p.path.c_str(), &p.db) != SQLITE_OK) std::abort();
  sqlite3_busy_timeout(p.db, 2000);
  // With FULL in WAL mode, SQLite syncs the log at every commit, so the number of transactions
  // weighs heavily on the times.
  p.exec("PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL;");
  p.exec(kamo::bench::plainTableSql("libreta"));
  std::string marks;
  // One placeholder per field, separated by commas: three fields would give "?, ?, ?".
  for (std::size_t i = 0; i < KALIBRETA.fields.size(); ++i) marks += i ? ", ?" : "?";
  sqlite3_stmt* ins = p.prepare("INSERT INTO libreta VALUES(" + marks + ")");
  // All the rows go in one transaction, which costs one commit instead of one for each row.
  p.exec("BEGIN IMMEDIATE");
  for (const PlainValues& v : plainValues()) {
    // A statement that has been stepped must be reset before it takes new values. Parameters count
    // from 1 and fields from 0, hence the + 1 below. SQLITE_STATIC makes no copy of the texts,
    // which is valid because plainValues() keeps them for the whole run.
    sqlite3_reset(ins);
    for (std::size_t i = 0; i < KALIBRETA.fields.size(); ++i) {
      if (KALIBRETA.fields[i].type == store::FieldType::String)
        sqlite3_bind_text(ins, static_cast<int>(i) + 1, v.texts[i].data(), static_cast<int>(v.texts[i].size()),
                          SQLITE_STATIC);
      else
        sqlite3_bind_int64(ins, static_cast<int>(i) + 1, v.ints[i]);
    }
    if (sqlite3_step(ins) != SQLITE_DONE) std::abort();
  }
  p.exec("COMMIT");
  // Without this, the sqlite3_close at the start of the next load would fail as busy.
  sqlite3_finalize(ins);
}

Plain& loadedPlain() {
  static Plain* p = [] {
    auto* q = new Plain((workDir() / "plain.db").string());
    loadPlain(*q);
    return q;
  }();
  return *p;
}

// --- benchmarks ------------------------------------------------------------------------------

void BulkLoad_ours(benchmark::State& state) {
  // Builds the records before the loop, so that the time is that of the load alone.
  images();
  Ours o((workDir() / "bulk.TPS").string());
  for (auto _ : state) {
    o.file.close();
    loadOurs(o);
  }
}

void BulkLoad_baseline(benchmark::State& state) {
  // Converts the rows ahead of the loop for the same reason; each iteration then closes, deletes,
  // creates and fills the database.
  plainValues();
  Plain p((workDir() / "bulk.db").string());
  for (auto _ : state) loadPlain(p);
  sqlite3_close(p.db);
}

void KeyedFetch_ours(benchmark::State& state) {
  Ours& o = loadedOurs();
  kamo::bench::keyedFetch(state, o.file, o.rec);
}

void KeyedFetch_baseline(benchmark::State& state) {
  Plain& p = loadedPlain();
  // Prepared once, so the loop pays for binding, stepping and reading but not for parsing the SQL.
  sqlite3_stmt* s = p.prepare("SELECT * FROM libreta WHERE nro_registro=?");
  std::mt19937 rng(7);
  for (auto _ : state) {
    sqlite3_reset(s);
    sqlite3_bind_int(s, 1, randomNro(rng));
    // Every number drawn must exist: a miss stops the run instead of being timed as a fetch.
    if (sqlite3_step(s) != SQLITE_ROW) std::abort();
    p.readRow(s);
    benchmark::DoNotOptimize(p.ints);
  }
  sqlite3_finalize(s);
}

void SubjectLines_ours(benchmark::State& state) {
  Ours& o = loadedOurs();
  kamo::bench::subjectLines(state, o.file, o.rec);
}

void SubjectLines_baseline(benchmark::State& state) {
  Plain& p = loadedPlain();
  // The WHERE fixes cod_materia, so in effect the lines come ordered by alumno.
  sqlite3_stmt* s = p.prepare("SELECT * FROM libreta WHERE cod_materia=? ORDER BY cod_materia, alumno");
  std::mt19937 rng(11);
  for (auto _ : state) {
    sqlite3_reset(s);
    // Subjects are numbered from 1: a remainder of 0 gives subject 1, and kSubjects - 1 gives the
    // last.
    sqlite3_bind_int(s, 1, static_cast<int>(rng() % kSubjects + 1));
    int n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      p.readRow(s);
      ++n;
    }
    // Reading to the end and counting proves that the whole subject was fetched.
    if (n != kStudents) std::abort();
  }
  sqlite3_finalize(s);
}

void UpdateOne_ours(benchmark::State& state) {
  Ours& o = loadedOurs();
  kamo::bench::updateOne(state, o.file, o.rec);
}

void UpdateOne_baseline(benchmark::State& state) {
  // No BEGIN surrounds the update, so each step is a transaction of its own and includes its
  // commit to disk.
  Plain& p = loadedPlain();
  sqlite3_stmt* s =
      p.prepare("UPDATE libreta SET evaluacion_anual=?, final=?, etado=?, operador=? WHERE nro_registro=?");
  std::mt19937 rng(13);
  for (auto _ : state) {
    const std::int32_t nro = randomNro(rng);
    // Hundredths from 700 to 999: a draw of 1234 leaves 34, so 734, or 7.34. The annual and final
    // marks get the same value.
    const auto mark = 700 + static_cast<std::int64_t>(rng() % 300);
    sqlite3_reset(s);
    sqlite3_bind_int64(s, 1, mark);
    sqlite3_bind_int64(s, 2, mark);
    sqlite3_bind_text(s, 3, "APRUEBA", -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 4, "Otra docente", -1, SQLITE_STATIC);
    sqlite3_bind_int(s, 5, nro);
    if (sqlite3_step(s) != SQLITE_DONE) std::abort();
  }
  sqlite3_finalize(s);
}

void PhysicalScan_ours(benchmark::State& state) { kamo::bench::physicalScan(state, loadedOurs().file); }

void PhysicalScan_baseline(benchmark::State& state) {
  Plain& p = loadedPlain();
  // There is no WHERE or ORDER BY, so every row is read without a sort. UpdateOne_baseline changes
  // values but not the number of rows, so the count below still holds after it.
  sqlite3_stmt* s = p.prepare("SELECT * FROM libreta");
  for (auto _ : state) {
    sqlite3_reset(s);
    int n = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
      p.readRow(s);
      ++n;
    }
    if (n != kRecords) std::abort();
  }
  sqlite3_finalize(s);
}

}  // namespace

KAMO_PAIR(BulkLoad, 3, 1);
KAMO_PAIR(KeyedFetch, 5, 20000);
KAMO_PAIR(SubjectLines, 5, 2000);
KAMO_PAIR(UpdateOne, 5, 200);
KAMO_PAIR(PhysicalScan, 5, 3);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kamo::bench::RatioReporter reporter({{"BulkLoad", 2.0},
                                       {"KeyedFetch", 1.3},
                                       {"SubjectLines", 1.3},
                                       {"UpdateOne", 1.3},
                                       {"PhysicalScan", 1.3}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  // Comes after the run because the shared store and the plain database both live in the work
  // folder.
  kamo::bench::finishWorkDir();
  return 0;
}
