// The change log's cost on SQLite and on PostgreSQL ("Pg..."): the grade book of grade_book.h with its
// log switched on ("ours") against the same file with it switched off
// ("baseline"), in the same run: one mark saved, the whole book loaded in one
// transaction, and the recalculation "Salir" does (one physical pass, each
// line of one subject put with new values, each put on its own). Switched off,
// a write still hands its entry to the engine, which appends nothing: the
// ratio is what keeping the entries costs.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <utility>

#include "bench_pg.h"
#include "dictionary/records.h"
#include "ratio_reporter.h"
#include "store/data_file.h"
#include "store_side.h"
#include "work_dir.h"

namespace {

using kamo::bench::kSubjects;
using kamo::bench::removeDataFile;

using kamo::bench::workDir;

enum class Engine { Sqlite, Postgres };

// Where a side's file lives: a folder of its own, or a database of its own on
// the bench's server (commits wait for the disk, as SQLite's do).
store::Origin where(Engine e, const std::string& name) {
  if (e == Engine::Sqlite) {
    std::filesystem::create_directories(workDir() / name);
    return store::Origin::folder((workDir() / name).string());
  }
  static kamo::testing::PgServer& server = kamo::bench::benchServer(true);  // started once
  return store::Origin::parse(server.createDatabase("log_" + name));
}

struct Book {
  store::Origin origin;
  store::DataFile file;
  KAL_RECORD rec;
  explicit Book(store::Origin o) : origin(std::move(o)), file(KALIBRETA, origin) { file.bind(rec.image()); }
  // The file gone, for the next load.
  void remove() {
    file.close();
    if (!origin.server()) return removeDataFile(file.path());
    PGconn* c = kamo::bench::connectOrDie(origin.where);
    kamo::bench::execOrDie(c, "DROP TABLE IF EXISTS kalibreta_meta, kalibreta_records, kalibreta_memos, kalibreta_changes");
    PQfinish(c);
  }
};

// The grade book loaded once per engine and side, its log switched as the
// side wants.
Book& loaded(Engine e, bool log) {
  static std::map<std::pair<Engine, bool>, Book*> books;
  Book*& b = books[{e, log}];
  if (!b) {
    b = new Book(where(e, log ? "on" : "off"));
    kamo::bench::loadGradeBook(b->file, b->rec, log);
  }
  return *b;
}

void bulkLoad(benchmark::State& state, Engine e, bool log) {
  Book b(where(e, log ? "bulk_on" : "bulk_off"));
  for (auto _ : state) {
    state.PauseTiming();
    b.remove();
    state.ResumeTiming();
    kamo::bench::loadGradeBook(b.file, b.rec, log);
  }
  b.file.close();
}

void salir(benchmark::State& state, Engine e, bool log) {
  Book& b = loaded(e, log);
  std::mt19937 rng(17);
  for (auto _ : state) {
    const auto subject = static_cast<std::int32_t>(rng() % kSubjects + 1);
    const auto cents = static_cast<std::int64_t>(400 + rng() % 600);
    if (!b.file.setPhysical().ok()) std::abort();
    while (b.file.next().ok()) {
      if (b.rec.COD_MATERIA.get() != subject) continue;
      (void)b.rec.FINAL.set(store::Dec::fromCents(cents));
      b.rec.ETADO = cents >= 600 ? "APRUEBA" : "COLOQUIO";
      if (!b.file.put().ok()) std::abort();
    }
  }
}

void updateOne(benchmark::State& state, Engine e, bool log) {
  kamo::bench::updateOne(state, loaded(e, log).file, loaded(e, log).rec);
}

// The pairs of one engine: ours with the log on, the baseline with it off.
#define KAMO_SIDES(prefix, engine)                                                              \
  void prefix##UpdateOne_ours(benchmark::State& s) { updateOne(s, engine, true); }             \
  void prefix##UpdateOne_baseline(benchmark::State& s) { updateOne(s, engine, false); }        \
  void prefix##BulkLoad_ours(benchmark::State& s) { bulkLoad(s, engine, true); }               \
  void prefix##BulkLoad_baseline(benchmark::State& s) { bulkLoad(s, engine, false); }          \
  void prefix##Salir_ours(benchmark::State& s) { salir(s, engine, true); }                     \
  void prefix##Salir_baseline(benchmark::State& s) { salir(s, engine, false); }

KAMO_SIDES(, Engine::Sqlite)
KAMO_SIDES(Pg, Engine::Postgres)

}  // namespace

// A save is mostly the disk's sync, whose time varies with the machine's
// load: many repetitions, and their median. On the server a physical pass
// is a round trip a batch: fewer of them.
KAMO_PAIR(UpdateOne, 21, 100);
KAMO_PAIR(BulkLoad, 3, 1);
KAMO_PAIR(Salir, 9, 5);
KAMO_PAIR(PgUpdateOne, 21, 100);
KAMO_PAIR(PgBulkLoad, 3, 1);
KAMO_PAIR(PgSalir, 5, 1);

int main(int argc, char** argv) {
  kamo::bench::initializeInterleaved(argc, argv);
  kamo::bench::RatioReporter reporter({{"UpdateOne", 1.15},
                                       {"BulkLoad", 1.5},
                                       {"Salir", 1.15},
                                       {"PgUpdateOne", 1.15},
                                       {"PgBulkLoad", 1.5},
                                       {"PgSalir", 1.15}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  kamo::bench::finishWorkDir();
  return 0;
}
