// A failing disk at every point of every store operation. For each operation
// and each kind of disk failure, the first, second, third, ... read (write,
// sync, lock, truncation) the operation does fails, one run each, until a run
// meets no fault left to hit. After every run:
//   - the operation reported the failure with the right error (or, where the
//     store may try again, such as a lock refused, it succeeded);
//   - the file opens and verifies clean;
//   - it holds what it held before the operation, or, only where the
//     operation reported success or may have committed before the failure
//     hit, what the operation writes;
//   - the next save without a fault succeeds.
// The test prints how many fault points it tried per operation.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "datos.h"
#include "dictionary/records.h"
#include "store/data_file.h"
#include "store/testing/faults.h"
#include "school.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kamo::testing::TempDir;
using store::DataFile;
using store::Status;
using store::faults::Op;

constexpr int kLines = 40;

// Every record of the file by record number: its image and memo. Empty when
// the file is not there.
using Contents = std::optional<std::map<std::int64_t, std::string>>;

void fillLine(KAL_RECORD& r, int n) {
  r.clear();
  r.NRO_REGISTRO = n;
  r.NRO_LEGAJO = 1000 + n;
  r.COD_MATERIA = 1 + n % 3;
  r.ALUMNO = "Alumno " + std::to_string(n);
  (void)r.EVALUACION_ANUAL.set(store::Dec::fromCents(500 + n));
}

// The folder every run starts from: KALIBRETA.TPS with kLines lines.
const TempDir& golden() {
  static TempDir* dir = [] {
    auto* d = new TempDir;
    DataFile f(KALIBRETA, d->file("KALIBRETA.TPS"));
    KAL_RECORD r;
    f.bind(r.image());
    if (!f.create().ok() || !f.open().ok() || !f.begin(2).ok()) std::abort();
    for (int n = 1; n <= kLines; ++n) {
      fillLine(r, n);
      if (!f.add().ok()) std::abort();
    }
    if (!f.commit().ok()) std::abort();
    return d;
  }();
  return *dir;
}

// The folder with KALIBRETA.TPS made and empty.
const TempDir& goldenEmpty() {
  static TempDir* dir = [] {
    auto* d = new TempDir;
    if (!DataFile(KALIBRETA, d->file("KALIBRETA.TPS")).create().ok()) std::abort();
    return d;
  }();
  return *dir;
}

void copyFolder(const fs::path& from, const fs::path& to) {
  for (const auto& e : fs::directory_iterator(from)) fs::copy_file(e.path(), to / e.path().filename());
}

// The same file as an older KAMO kept it, of format 4: its keys in the order
// of their bytes, for the upgrade.
const TempDir& goldenOfFormat4() {
  static TempDir* dir = [] {
    auto* d = new TempDir;
    copyFolder(golden().path(), d->path());
    const kamo::testing::School school(kamo::testing::Engine::Sqlite, store::Origin::folder(d->path().string()));
    if (!school.makeFormat4(KALIBRETA).empty()) std::abort();
    return d;
  }();
  return *dir;
}

// What the file holds, read with no fault planned; "" in `problem` when it
// opens and verifies clean.
Contents contents(const std::string& dir, std::string& problem) {
  problem.clear();
  const std::string path = dir + "/KALIBRETA.TPS";
  if (!fs::exists(path)) return std::nullopt;
  DataFile f(KALIBRETA, path);
  KAL_RECORD r;
  f.bind(r.image());
  if (Status s = f.open(store::kSharedReadOnly); !s.ok()) {
    problem = "open: " + s.describe();
    return std::nullopt;
  }
  std::vector<std::string> problems;
  if (Status s = f.verify(problems); !s.ok()) problem = "verify: " + s.describe();
  if (!problems.empty()) problem = "verify: " + problems.front();
  std::map<std::int64_t, std::string> rows;
  Status s = f.setPhysical();
  while (s.ok() && (s = f.next()).ok())
    rows[f.position().recno] = std::string(reinterpret_cast<const char*>(r.image()), KAL_RECORD::kRecordBytes);
  if (s.code() != store::kRecordNotAvailable) problem = "read: " + s.describe();
  return rows;
}

// The next save, with no fault: a new line added and read back.
std::string nextSaveWorks(const std::string& dir) {
  const std::string path = dir + "/KALIBRETA.TPS";
  DataFile f(KALIBRETA, path);
  KAL_RECORD r;
  f.bind(r.image());
  if (!fs::exists(path))
    if (Status s = f.create(); !s.ok()) return "create: " + s.describe();
  if (Status s = f.open(); !s.ok()) return "open: " + s.describe();
  fillLine(r, 9000);
  if (Status s = f.add(); !s.ok()) return "add: " + s.describe();
  r.clear();
  r.NRO_REGISTRO = 9000;
  if (Status s = f.fetch(KAL_RECORD::CLAVE_PRIMARIA); !s.ok()) return "fetch: " + s.describe();
  return {};
}

// One store operation on the file in `dir`. It calls arm() where the planned
// faults are to start hitting (after the opening it needs, for operations on
// an open file) and returns the operation's result.
// What the folder holds when an operation starts.
enum class Start {
  Lines,    // golden()
  NoFile,   // nothing
  Format4,  // goldenOfFormat4()
  Empty,    // goldenEmpty()
};

struct Operation {
  const char* name;
  std::function<Status(const std::string& dir, const std::function<void()>& arm)> run;
  Start start = Start::Lines;
};

// Copies the operation's starting files into `dir`.
void startIn(const Operation& operation, const fs::path& dir) {
  switch (operation.start) {
    case Start::Lines: copyFolder(golden().path(), dir); break;
    case Start::Format4: copyFolder(goldenOfFormat4().path(), dir); break;
    case Start::Empty: copyFolder(goldenEmpty().path(), dir); break;
    case Start::NoFile: break;
  }
}

// An operation on the open file: opens it, arms the faults, then `body`.
Operation onOpenFile(const char* name, std::function<Status(DataFile&, KAL_RECORD&)> body) {
  return {name, [body](const std::string& dir, const std::function<void()>& arm) {
            DataFile f(KALIBRETA, dir + "/KALIBRETA.TPS");
            KAL_RECORD r;
            f.bind(r.image());
            if (Status s = f.open(); !s.ok()) return s;
            arm();
            return body(f, r);
          }};
}

Status fetchLine(DataFile& f, KAL_RECORD& r, int n) {
  r.clear();
  r.NRO_REGISTRO = n;
  return f.fetch(KAL_RECORD::CLAVE_PRIMARIA);
}

Status readAll(DataFile& f, int key) {
  Status s = key < 0 ? f.setPhysical() : f.setKey(key);
  while (s.ok()) s = f.next();
  return s.code() == store::kRecordNotAvailable ? Status() : s;
}

Status changeMark(DataFile& f, KAL_RECORD& r, int n, int hundredths) {
  if (Status s = fetchLine(f, r, n); !s.ok()) return s;
  (void)r.EVALUACION_ANUAL.set(store::Dec::fromCents(hundredths));
  r.ALUMNO = "Cambiado " + std::to_string(n);
  return f.put();
}

std::string importCsv(const std::string& dir) {
  std::string csv = "KAL:NRO_REGISTRO,KAL:NRO_LEGAJO,KAL:COD_MATERIA,KAL:ALUMNO,KAL:EVALUACION_ANUAL\r\n";
  for (int n = 100; n < 160; ++n)
    csv += std::to_string(n) + "," + std::to_string(2000 + n) + ",2,Importado " + std::to_string(n) + ",7.25\r\n";
  const std::string path = dir + "/../lineas.csv";
  kamo::testing::writeBytes(path, csv);
  return path;
}

constexpr int kToolFailed = -1;

// A write open (which upgrades a file of an older format) and a fetch.
Status openAndFetch(const std::string& dir, const std::function<void()>& arm) {
  arm();
  DataFile f(KALIBRETA, dir + "/KALIBRETA.TPS");
  KAL_RECORD r;
  f.bind(r.image());
  if (Status s = f.open(); !s.ok()) return s;
  return fetchLine(f, r, 3);
}

// kamo-datos importar of 60 lines into the folder's KALIBRETA.TPS.
Status importar(const std::string& dir, const std::function<void()>& arm) {
  const std::string csv = importCsv(dir);
  std::ostringstream out, err;
  arm();
  const int rc = kamo::datos::run({"importar", csv, "KALIBRETA", "--dir", dir}, out, err);
  // The tool's exit status and message stand for the store's result; its
  // messages have no error number.
  return rc == 0 ? Status() : Status(kToolFailed, err.str());
}

std::vector<Operation> operations() {
  return {
      {"abrir", openAndFetch},
      {"crear",
       [](const std::string& dir, const std::function<void()>& arm) {
         arm();
         DataFile f(KALIBRETA, dir + "/KALIBRETA.TPS");
         return f.create();
       },
       Start::NoFile},
      onOpenFile("leer por clave", [](DataFile& f, KAL_RECORD& r) { return fetchLine(f, r, 17); }),
      onOpenFile("secuencias",
                 [](DataFile& f, KAL_RECORD&) {
                   for (int key : {-1, KAL_RECORD::CLAVE_CODMATERIA_ALUALFA, KAL_RECORD::CLAVE_LEGAGO})
                     if (Status s = readAll(f, key); !s.ok()) return s;
                   return Status();
                 }),
      onOpenFile("guardar", [](DataFile& f, KAL_RECORD& r) { return changeMark(f, r, 5, 850); }),
      onOpenFile("agregar",
                 [](DataFile& f, KAL_RECORD& r) {
                   fillLine(r, 500);
                   return f.add();
                 }),
      onOpenFile("borrar",
                 [](DataFile& f, KAL_RECORD& r) {
                   if (Status s = fetchLine(f, r, 7); !s.ok()) return s;
                   return f.erase();
                 }),
      onOpenFile("transacción",
                 [](DataFile& f, KAL_RECORD& r) {
                   if (Status s = f.begin(2); !s.ok()) return s;
                   for (int n : {2, 11, 23})
                     if (Status s = changeMark(f, r, n, 400 + n); !s.ok()) {
                       (void)f.rollback();
                       return s;
                     }
                   return f.commit();
                 }),
      {"actualizar formato", openAndFetch, Start::Format4},
      {"reconstruir claves",
       [](const std::string& dir, const std::function<void()>& arm) {
         DataFile f(KALIBRETA, dir + "/KALIBRETA.TPS");
         arm();
         return f.rebuildKeys();
       }},
      {"importar", importar},
      // A load into a file without records makes its keys at the end; into
      // a missing one, it builds the file beside and puts it in place.
      {"importar a vacío", importar, Start::Empty},
      {"importar a nuevo", importar, Start::NoFile},
  };
}

struct DiskFault {
  Op op;
  int code;
  const char* name;
};

const DiskFault kFaults[] = {
    {Op::IoRead, EIO, "lectura EIO"},     {Op::IoWrite, EIO, "escritura EIO"},
    {Op::IoWrite, ENOSPC, "disco lleno"}, {Op::IoSync, EIO, "sincronización EIO"},
    {Op::IoLock, EIO, "bloqueo EIO"},     {Op::IoLock, EACCES, "bloqueo EACCES"},
    {Op::IoTruncate, EIO, "truncado EIO"},
};

// The errors an operation may report for a fault.
bool rightError(const DiskFault& fault, const Status& s) {
  if (fault.op == Op::IoLock && fault.code == EACCES)
    // A lock refused is another station's: the store waits and tries again,
    // or says the record is held.
    return s.ok() || s.code() == store::kRecordHeld || s.code() == store::kTransactionFailed;
  // The message says what the disk did, also through the data tool.
  const std::string said = s.detail();
  const bool full = said.find("el disco está lleno") != std::string::npos;
  const bool failed = said.find("falló la lectura o escritura del disco") != std::string::npos;
  if (s.code() == kToolFailed) return fault.code == ENOSPC ? full : failed;
  return fault.code == ENOSPC ? s.code() == store::kDiskFull && full : s.code() == store::kStorageError && failed;
}

TEST(DiskFaults, EveryFaultPointOfEveryOperationIsReportedAndLosesNothing) {
  std::map<std::string, int> points;
  int violations = 0;
  for (const Operation& operation : operations()) {
    // What the file holds before and after the operation, run once with no fault.
    TempDir clean;
    std::string problem;
    fs::create_directories(clean.path() / "f");
    startIn(operation, clean.path() / "f");
    const std::string cleanDir = (clean.path() / "f").string();
    const Contents before = contents(cleanDir, problem);
    ASSERT_TRUE(operation.run(cleanDir, [] {}).ok()) << operation.name;
    const Contents after = contents(cleanDir, problem);
    ASSERT_EQ(problem, "") << operation.name;

    for (const DiskFault& fault : kFaults) {
      for (int n = 0;; ++n) {
        SCOPED_TRACE(std::string(operation.name) + ", " + fault.name + ", punto " + std::to_string(n + 1));
        ASSERT_LT(n, 5000) << "the operation never ran out of fault points";
        TempDir run;
        const fs::path dir = run.path() / "f";
        fs::create_directories(dir);
        startIn(operation, dir);
        const Status s = operation.run(dir.string(), [&] { store::faults::plan(fault.op, fault.code, {}, n); });
        const bool hit = store::faults::pending() == 0;
        store::faults::clearAll();
        if (!hit) {
          // No fault left to hit: the operation ran whole, as without faults.
          EXPECT_TRUE(s.ok()) << s.describe();
          points[operation.name] += n;
          break;
        }
        const int before_violations = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        if (!s.ok()) {
          EXPECT_TRUE(rightError(fault, s)) << s.describe();
        }
        const Contents now = contents(dir.string(), problem);
        EXPECT_EQ(problem, "");
        // A failure reported leaves the file as it was; only an operation
        // that says it succeeded may have written.
        if (s.ok()) {
          EXPECT_TRUE(now == after) << "a success that did not write what it said";
        } else {
          EXPECT_TRUE(now == before) << "a failure that changed the file: " << s.describe();
        }
        EXPECT_EQ(nextSaveWorks(dir.string()), "");
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before_violations)
          ++violations;
        if (violations > 20) FAIL() << "too many violations; stopping";
      }
    }
  }
  std::printf("Puntos de falla probados por operación (%zu fallas de disco cada una):\n", std::size(kFaults));
  int total = 0;
  for (const auto& [name, n] : points) {
    std::printf("  %-20s %6d\n", name.c_str(), n);
    total += n;
  }
  std::printf("  %-20s %6d, con %d fallas de las reglas\n", "total", total, violations);
}

}  // namespace
