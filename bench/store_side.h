// The store's side of the store benchmarks, the same on either engine: the
// grade book of grade_book.h in a store::DataFile on KALIBRETA, and each
// operation the benchmarks time. Only where the file lives differs.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "grade_book.h"
#include "store/data_file.h"

namespace kamo::bench {

constexpr int kSubjects = 2500;
constexpr int kStudents = 40;
constexpr int kRecords = kSubjects * kStudents;

// A data file in a folder and the log files beside it.
inline void removeDataFile(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path + suffix);
}

inline std::vector<KAL_RECORD>& images() {
  static std::vector<KAL_RECORD> all = gradeBook(kSubjects, kStudents);
  return all;
}

inline std::int32_t randomNro(std::mt19937& rng) {
  return lineNumber(static_cast<int>(rng() % kSubjects), static_cast<int>(rng() % kStudents));
}

// Creates the file and adds every record in one transaction; `log`: with
// the file's change log on (as KALIBRETA is made) or switched off first.
inline void loadGradeBook(store::DataFile& f, KAL_RECORD& rec, bool log = true) {
  if (!f.create().ok() || !f.open().ok()) std::abort();
  if (!log && !f.setChangeLogging(false).ok()) std::abort();
  if (!f.beginLoad(2).ok()) std::abort();
  for (const KAL_RECORD& r : images()) {
    rec = r;
    if (!f.add().ok()) std::abort();
  }
  if (!f.commit().ok()) std::abort();
}

inline void keyedFetch(benchmark::State& state, store::DataFile& f, KAL_RECORD& rec) {
  std::mt19937 rng(7);
  for (auto _ : state) {
    rec.NRO_REGISTRO = randomNro(rng);
    if (!f.fetch(KAL.CLAVE_PRIMARIA).ok()) std::abort();
    benchmark::DoNotOptimize(rec);
  }
}

// A subject's lines in alphabetical order, as the grade list reads them.
inline void subjectLines(benchmark::State& state, store::DataFile& f, KAL_RECORD& rec) {
  std::mt19937 rng(11);
  for (auto _ : state) {
    rec.COD_MATERIA = static_cast<std::int32_t>(rng() % kSubjects + 1);
    if (!f.setRange(KAL.CLAVE_CODMATERIA_ALUALFA, 1).ok()) std::abort();
    int n = 0;
    while (f.next().ok()) ++n;
    if (n != kStudents) std::abort();
  }
}

// One mark saved, as the tracking window saves it (the read untimed).
inline void updateOne(benchmark::State& state, store::DataFile& f, KAL_RECORD& rec) {
  std::mt19937 rng(13);
  for (auto _ : state) {
    state.PauseTiming();
    rec.NRO_REGISTRO = randomNro(rng);
    if (!f.fetch(KAL.CLAVE_PRIMARIA).ok()) std::abort();
    state.ResumeTiming();
    (void)rec.EVALUACION_ANUAL.set(store::Dec::fromCents(700 + static_cast<std::int64_t>(rng() % 300)));
    (void)rec.FINAL.set(rec.EVALUACION_ANUAL.get());
    rec.ETADO = "APRUEBA";
    rec.OPERADOR = "Otra docente";
    if (!f.put().ok()) std::abort();
  }
}

inline void physicalScan(benchmark::State& state, store::DataFile& f) {
  for (auto _ : state) {
    if (!f.setPhysical().ok()) std::abort();
    int n = 0;
    while (f.next().ok()) ++n;
    if (n != kRecords) std::abort();
  }
}

}  // namespace kamo::bench
