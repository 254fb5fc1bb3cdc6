// The store on a PostgreSQL origin against plain libpq, on the grade book of
// store_bench (100,000 KALIBRETA records: 2,500 subjects of 40 students).
// Both sides talk to the same throwaway server over its Unix socket, in the
// same run. The baseline is what a developer would write with libpq alone:
// an ordinary table with one typed column per field (decimals in hundredths
// and dates as day numbers, as in store_bench's baseline), one ordinary index
// per key (ending in nro_registro for keys with duplicates, as the store's
// end in the record number), prepared statements with binary parameters and
// results, and the same transactions. Sequences read in the store's batches:
// 32 rows per statement, 512 with QUICKSCAN.
//
// The server runs as the tests' does, without waiting for the disk on
// commit: what is measured is the work of each side and its round trips.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "dictionary/records.h"
#include "grade_book.h"
#include "ratio_reporter.h"
#include "store/data_file.h"
#include "store/origin.h"
#include "store_side.h"

namespace {

using kamo::bench::column;
using kamo::bench::execOrDie;

using kamo::bench::images;
using kamo::bench::kRecords;
using kamo::bench::kStudents;
using kamo::bench::kSubjects;
using kamo::bench::randomNro;
constexpr int kBatchRows = 32;       // the store's batch for sequences
constexpr int kQuickScanRows = 512;  // and with QUICKSCAN=on

// The server and its databases: "loaded" holds both sides' grade books for
// the reading and update benchmarks, "bulk" the bulk loads.
struct Databases {
  std::string loaded, bulk;
};

const Databases& databases() {
  static const Databases d = [] {
    auto& server = kamo::bench::benchServer(false);
    return Databases{server.createDatabase("bench_loaded"), server.createDatabase("bench_bulk")};
  }();
  return d;
}

// An administrative connection to a database, kept for the whole run.
PGconn* admin(const std::string& conninfo) {
  static std::map<std::string, PGconn*> open;
  PGconn*& c = open[conninfo];
  if (!c) c = kamo::bench::connectOrDie(conninfo);
  return c;
}

// --- our store ---------------------------------------------------------------------------

struct Ours {
  std::string conninfo;
  store::DataFile file;
  KAL_RECORD rec;
  explicit Ours(std::string c) : conninfo(std::move(c)), file(KALIBRETA, store::Origin::parse(conninfo)) {
    file.bind(rec.image());
  }
};

void dropOurs(const Ours& o) {
  execOrDie(admin(o.conninfo), "DROP TABLE IF EXISTS kalibreta_meta, kalibreta_records, kalibreta_memos, kalibreta_changes");
}

void loadOurs(Ours& o) { kamo::bench::loadGradeBook(o.file, o.rec); }

Ours& loadedOurs() {
  static Ours* o = [] {
    auto* p = new Ours(databases().loaded);
    dropOurs(*p);
    loadOurs(*p);
    execOrDie(admin(p->conninfo), "VACUUM ANALYZE kalibreta_records");
    return p;
  }();
  return *o;
}

// --- plain libpq -------------------------------------------------------------------------

// A field's column type: integers of the field's width for numbers, decimals
// and dates; text for strings.
const char* columnType(const store::FieldDesc& f) {
  switch (f.type) {
    case store::FieldType::Short: return "smallint";
    case store::FieldType::String: return "text";
    default: return "integer";
  }
}

int columnWidth(const store::FieldDesc& f) { return f.type == store::FieldType::Short ? 2 : 4; }

void putBigEndian(std::string& out, std::int64_t v, int width) {
  for (int b = width - 1; b >= 0; --b) out += static_cast<char>((static_cast<std::uint64_t>(v) >> (8 * b)) & 0xFF);
}

// A record's parameters for the plain INSERT, in binary: every value's bytes
// one after another, and each one's length.
struct PlainParams {
  std::string bytes;
  std::vector<int> lengths;
};

const std::vector<PlainParams>& plainParams() {
  static const std::vector<PlainParams> all = [] {
    std::vector<PlainParams> v;
    v.reserve(kRecords);
    for (const KAL_RECORD& r : images()) {
      const kamo::bench::PlainValues values = kamo::bench::plainValuesOf(r);
      PlainParams p;
      for (std::size_t i = 0; i < KALIBRETA.fields.size(); ++i) {
        const store::FieldDesc& f = KALIBRETA.fields[i];
        const std::size_t before = p.bytes.size();
        if (f.type == store::FieldType::String) p.bytes += values.texts[i];
        else putBigEndian(p.bytes, values.ints[i], columnWidth(f));
        p.lengths.push_back(static_cast<int>(p.bytes.size() - before));
      }
      v.push_back(std::move(p));
    }
    return v;
  }();
  return all;
}

struct Plain {
  PGconn* db = nullptr;
  std::string conninfo;
  // A row as the program would hold it: integers and texts.
  std::vector<std::int64_t> ints = std::vector<std::int64_t>(KALIBRETA.fields.size());
  std::vector<std::string> texts = std::vector<std::string>(KALIBRETA.fields.size());
  std::vector<std::string> prepared;

  explicit Plain(std::string c) : conninfo(std::move(c)) { connect(); }
  ~Plain() { PQfinish(db); }

  void connect() {
    PQfinish(db);
    db = kamo::bench::connectOrDie(conninfo);
    prepared.clear();
  }
  void exec(const std::string& sql) const { execOrDie(db, sql); }
  // Prepares `sql` once per connection; returns its name.
  std::string prepare(const std::string& sql, int params) {
    for (std::size_t i = 0; i < prepared.size(); ++i)
      if (prepared[i] == sql) return "p" + std::to_string(i);
    const std::string name = "p" + std::to_string(prepared.size());
    PGresult* r = PQprepare(db, name.c_str(), sql.c_str(), params, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) {
      std::fprintf(stderr, "%s: %s\n", sql.c_str(), PQerrorMessage(db));
      std::abort();
    }
    PQclear(r);
    prepared.push_back(sql);
    return name;
  }
  // Runs a prepared statement with binary parameters and results.
  PGresult* run(const std::string& name, int n, const char* const* values, const int* lengths) const {
    static const std::vector<int> formats(KALIBRETA.fields.size(), 1);
    return PQexecPrepared(db, name.c_str(), n, values, lengths, formats.data(), 1);
  }
  void readRow(const PGresult* r, int row) {
    for (std::size_t i = 0; i < KALIBRETA.fields.size(); ++i) {
      const int col = static_cast<int>(i);
      const char* v = PQgetvalue(r, row, col);
      const int n = PQgetlength(r, row, col);
      if (KALIBRETA.fields[i].type == store::FieldType::String) {
        texts[i].assign(v, static_cast<std::size_t>(n));
      } else {
        std::uint32_t u = 0;
        for (int b = 0; b < n; ++b) u = u << 8 | static_cast<unsigned char>(v[b]);
        ints[i] = n == 2 ? static_cast<std::int16_t>(u) : static_cast<std::int32_t>(u);
      }
    }
  }
};

void checkOk(const PGresult* r, ExecStatusType want) {
  if (PQresultStatus(r) != want) {
    std::fprintf(stderr, "%s\n", PQresultErrorMessage(r));
    std::abort();
  }
}

std::string int4(std::int32_t v) {
  std::string s;
  putBigEndian(s, v, 4);
  return s;
}

void loadPlain(Plain& p) {
  std::string cols, marks;
  for (std::size_t i = 0; i < KALIBRETA.fields.size(); ++i) {
    const store::FieldDesc& f = KALIBRETA.fields[i];
    cols += (i ? ", " : "") + column(f) + " " + columnType(f);
    marks += (i ? ", $" : "$") + std::to_string(i + 1);
  }
  std::string ddl = "CREATE TABLE libreta(" + cols + ");";
  for (std::size_t k = 0; k < KALIBRETA.keys.size(); ++k) {
    const store::KeyDesc& key = KALIBRETA.keys[k];
    std::string parts;
    bool hasRegistro = false;
    for (const store::KeyPart& part : key.components()) {
      const store::FieldDesc& f = KALIBRETA.fields[part.field];
      const std::string c = column(f);
      hasRegistro = hasRegistro || c == "nro_registro";
      parts += (parts.empty() ? "" : ", ") + (key.nocase && f.type == store::FieldType::String ? "lower(" + c + ")" : c);
      if (part.descending) parts += " DESC";
    }
    if (key.dup && !hasRegistro) parts += ", nro_registro";
    ddl += std::string("CREATE ") + (key.dup ? "" : "UNIQUE ") + "INDEX libreta_i" + std::to_string(k) +
           " ON libreta(" + parts + ");";
  }
  p.exec(ddl);
  const std::string ins = p.prepare("INSERT INTO libreta VALUES(" + marks + ")", 0);
  p.exec("BEGIN; SET LOCAL lock_timeout = 2000");
  const int n = static_cast<int>(KALIBRETA.fields.size());
  std::vector<const char*> values(KALIBRETA.fields.size());
  for (const PlainParams& row : plainParams()) {
    const char* at = row.bytes.data();
    for (int i = 0; i < n; ++i) {
      values[static_cast<std::size_t>(i)] = at;
      at += row.lengths[static_cast<std::size_t>(i)];
    }
    PGresult* r = p.run(ins, n, values.data(), row.lengths.data());
    checkOk(r, PGRES_COMMAND_OK);
    PQclear(r);
  }
  p.exec("COMMIT");
}

Plain& loadedPlain() {
  static Plain* p = [] {
    auto* q = new Plain(databases().loaded);
    q->exec("DROP TABLE IF EXISTS libreta");
    loadPlain(*q);
    q->exec("VACUUM ANALYZE libreta");
    return q;
  }();
  return *p;
}

// --- benchmarks ------------------------------------------------------------------------------

void BulkLoad_ours(benchmark::State& state) {
  images();
  Ours o(databases().bulk);
  for (auto _ : state) {
    state.PauseTiming();
    o.file.close();
    dropOurs(o);
    state.ResumeTiming();
    loadOurs(o);
  }
  o.file.close();
  dropOurs(o);
}

void BulkLoad_baseline(benchmark::State& state) {
  plainParams();
  Plain p(databases().bulk);
  for (auto _ : state) {
    state.PauseTiming();
    p.connect();  // a fresh session, as the store's open makes one
    p.exec("DROP TABLE IF EXISTS libreta");
    state.ResumeTiming();
    loadPlain(p);
  }
  p.exec("DROP TABLE IF EXISTS libreta");
}

void KeyedFetch_ours(benchmark::State& state) {
  Ours& o = loadedOurs();
  kamo::bench::keyedFetch(state, o.file, o.rec);
}

void KeyedFetch_baseline(benchmark::State& state) {
  Plain& p = loadedPlain();
  const std::string s = p.prepare("SELECT * FROM libreta WHERE nro_registro = $1", 1);
  std::mt19937 rng(7);
  for (auto _ : state) {
    const std::string nro = int4(randomNro(rng));
    const char* v[] = {nro.data()};
    const int len[] = {4};
    PGresult* r = p.run(s, 1, v, len);
    checkOk(r, PGRES_TUPLES_OK);
    if (PQntuples(r) != 1) std::abort();
    p.readRow(r, 0);
    benchmark::DoNotOptimize(p.ints);
    PQclear(r);
  }
}

void SubjectLines_ours(benchmark::State& state) {
  Ours& o = loadedOurs();
  kamo::bench::subjectLines(state, o.file, o.rec);
}

// A subject's lines in (alumno, nro_registro) order, `kBatchRows` at a time:
// each batch starts after the last row of the one before; a short batch is
// the last.
void SubjectLines_baseline(benchmark::State& state) {
  Plain& p = loadedPlain();
  const std::string lim = std::to_string(kBatchRows);
  const std::string first =
      p.prepare("SELECT * FROM libreta WHERE cod_materia = $1 ORDER BY alumno, nro_registro LIMIT " + lim, 1);
  const std::string after = p.prepare(
      "SELECT * FROM libreta WHERE cod_materia = $1 AND (alumno, nro_registro) > ($2, $3) "
      "ORDER BY alumno, nro_registro LIMIT " + lim, 3);
  const int alumno = 4, registro = 0;  // their columns
  std::mt19937 rng(11);
  for (auto _ : state) {
    const std::string materia = int4(static_cast<std::int32_t>(rng() % kSubjects + 1));
    std::string lastAlumno, lastRegistro;
    int n = 0;
    for (int batch = 0; batch <= kStudents; ++batch) {
      const char* v[] = {materia.data(), lastAlumno.data(), lastRegistro.data()};
      const int len[] = {4, static_cast<int>(lastAlumno.size()), 4};
      PGresult* r = batch == 0 ? p.run(first, 1, v, len) : p.run(after, 3, v, len);
      checkOk(r, PGRES_TUPLES_OK);
      const int rows = PQntuples(r);
      for (int i = 0; i < rows; ++i) {
        p.readRow(r, i);
        ++n;
      }
      if (rows > 0) {
        lastAlumno.assign(PQgetvalue(r, rows - 1, alumno), static_cast<std::size_t>(PQgetlength(r, rows - 1, alumno)));
        lastRegistro.assign(PQgetvalue(r, rows - 1, registro), 4);
      }
      PQclear(r);
      if (rows < kBatchRows) break;
    }
    if (n != kStudents) std::abort();
  }
}

void UpdateOne_ours(benchmark::State& state) {
  Ours& o = loadedOurs();
  kamo::bench::updateOne(state, o.file, o.rec);
}

void UpdateOne_baseline(benchmark::State& state) {
  Plain& p = loadedPlain();
  const std::string s = p.prepare(
      "UPDATE libreta SET evaluacion_anual = $1, final = $2, etado = $3, operador = $4 WHERE nro_registro = $5", 5);
  std::mt19937 rng(13);
  for (auto _ : state) {
    const std::int32_t nro = randomNro(rng);
    const std::string mark = int4(700 + static_cast<std::int32_t>(rng() % 300));
    const std::string key = int4(nro);
    const char* v[] = {mark.data(), mark.data(), "APRUEBA", "Otra docente", key.data()};
    const int len[] = {4, 4, 7, 12, 4};
    PGresult* r = p.run(s, 5, v, len);
    checkOk(r, PGRES_COMMAND_OK);
    if (std::strcmp(PQcmdTuples(r), "1") != 0) std::abort();
    PQclear(r);
  }
}

void physicalScanOurs(benchmark::State& state, bool quick) {
  Ours& o = loadedOurs();
  if (!o.file.send(quick ? "QUICKSCAN=on" : "QUICKSCAN=off").ok()) std::abort();
  kamo::bench::physicalScan(state, o.file);
  (void)o.file.send("QUICKSCAN=off");
}

// Every row by nro_registro, `rows` at a time, each batch after the last.
void physicalScanBaseline(benchmark::State& state, int rows) {
  Plain& p = loadedPlain();
  const std::string s = p.prepare(
      "SELECT * FROM libreta WHERE nro_registro > $1 ORDER BY nro_registro LIMIT " + std::to_string(rows), 1);
  for (auto _ : state) {
    std::string last = int4(0);
    int n = 0;
    for (int batch = 0; batch <= kRecords / rows + 1; ++batch) {
      const char* v[] = {last.data()};
      const int len[] = {4};
      PGresult* r = p.run(s, 1, v, len);
      checkOk(r, PGRES_TUPLES_OK);
      const int got = PQntuples(r);
      for (int i = 0; i < got; ++i) {
        p.readRow(r, i);
        ++n;
      }
      if (got > 0) last.assign(PQgetvalue(r, got - 1, 0), 4);
      PQclear(r);
      if (got < rows) break;
    }
    if (n != kRecords) std::abort();
  }
}

void PhysicalScan_ours(benchmark::State& state) { physicalScanOurs(state, false); }
void PhysicalScan_baseline(benchmark::State& state) { physicalScanBaseline(state, kBatchRows); }
void QuickScan_ours(benchmark::State& state) { physicalScanOurs(state, true); }
void QuickScan_baseline(benchmark::State& state) { physicalScanBaseline(state, kQuickScanRows); }

}  // namespace

// Round trips over a socket vary with the machine's load: many short
// repetitions, and their median.
KAMO_PAIR(BulkLoad, 3, 1);
KAMO_PAIR(KeyedFetch, 15, 2000);
KAMO_PAIR(SubjectLines, 15, 300);
KAMO_PAIR(UpdateOne, 15, 300);
KAMO_PAIR(PhysicalScan, 7, 1);
KAMO_PAIR(QuickScan, 7, 1);

int main(int argc, char** argv) {
  kamo::bench::initializeInterleaved(argc, argv);
  kamo::bench::RatioReporter reporter({{"BulkLoad", 2.0},
                                       {"KeyedFetch", 1.3},
                                       {"SubjectLines", 1.3},
                                       {"UpdateOne", 1.3},
                                       {"PhysicalScan", 1.3},
                                       {"QuickScan", 1.3}});
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
