// Stations: K processes (K = 1, 2, 4, 8, 16), each a teacher's station
// saving marks on the lines of a subject of its own, as the grade list
// does: read the line by its key, change the annual mark, and save it in a
// transaction that waits up to 2 seconds for other stations (begin, put,
// commit). Each station does 200 such cycles. Run on SQLite (one folder on
// this host) and on PostgreSQL (a throwaway server over its Unix socket,
// committing to disk as a school's server would).
//
// Printed for each engine and K: saves per second (all stations together,
// from the first station's start to the last one's end), the median, 99th
// percentile and largest save time (begin to commit), and the failed saves by
// kind. On SQLite a save may wait for another station's write; a wait that
// runs out of time is counted apart. The exit status is 1 when any save
// failed on PostgreSQL, or on SQLite for any reason other than a wait that
// ran out of time.
//
// Options: --cycles N (200), --stations 1,2,4 (1,2,4,8,16),
// --engines sqlite,postgres (both).
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_pg.h"
#include "dictionary/records.h"
#include "grade_book.h"
#include "station_processes.h"
#include "store/data_file.h"
#include "store/origin.h"

namespace {

namespace fs = std::filesystem;

constexpr int kSubjects = 16;  // one per station, for the largest K
constexpr int kLines = 30;
constexpr int kSaveTimeoutSeconds = 2;
constexpr auto kRoundLimit = std::chrono::minutes(10);  // a round that takes longer is stopped

struct Options {
  int cycles = 200;
  std::vector<int> stations{1, 2, 4, 8, 16};
  bool sqlite = true, postgres = true;
};

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The grade book every round edits: kSubjects subjects of kLines lines.
bool prepare(const store::Origin& origin) {
  store::DataFile f(KALIBRETA, origin);
  KAL_RECORD rec;
  f.bind(rec.image());
  if (store::Status s = f.create(); !s.ok()) {
    std::fprintf(stderr, "creating %s: %s\n", f.path().c_str(), s.describe().c_str());
    return false;
  }
  if (!f.open().ok() || !f.begin(kSaveTimeoutSeconds).ok()) return false;
  for (const KAL_RECORD& r : kamo::bench::gradeBook(kSubjects, kLines)) {
    rec = r;
    if (store::Status s = f.add(); !s.ok()) {
      std::fprintf(stderr, "adding to %s: %s\n", f.path().c_str(), s.describe().c_str());
      return false;
    }
  }
  return f.commit().ok();
}

// --- one station (a child process) ----------------------------------------------------

// What a station reports to the parent, one item a line (StationLog):
//   span <start ns> <end ns>
//   save <nanoseconds>          (a save that landed)
//   fail <step> <code> <detail> (a save, or the read before it, that did not)

void station(const store::Origin& origin, int subject, int cycles, const kamo::bench::WaitForStart& waitForStart,
             const fs::path& logPath) {
  kamo::bench::StationLog log{std::ofstream(logPath)};
  store::DataFile f(KALIBRETA, origin);
  KAL_RECORD rec;
  f.bind(rec.image());
  const store::Status opened = f.open();
  if (!opened.ok()) log.fail("abrir", opened);
  if (!waitForStart() || !opened.ok()) return;
  const std::int64_t start = nowNs();
  for (int c = 0; c < cycles; ++c) {
    rec.NRO_REGISTRO = kamo::bench::lineNumber(subject, c % kLines);
    if (store::Status s = f.fetch(KAL.CLAVE_PRIMARIA); !s.ok()) {
      log.fail("leer", s);
      continue;
    }
    (void)rec.EVALUACION_ANUAL.set(store::Dec::fromCents(100 + (c * 37 + subject * 11) % 900));
    (void)rec.FINAL.set(rec.EVALUACION_ANUAL.get());
    const std::int64_t t0 = nowNs();
    if (store::Status s = f.begin(kSaveTimeoutSeconds); !s.ok()) {
      log.fail("begin", s);
      continue;
    }
    if (store::Status s = f.put(); !s.ok()) {
      log.fail("put", s);
      (void)f.rollback();
      continue;
    }
    if (store::Status s = f.commit(); !s.ok()) {
      log.fail("commit", s);
      if (f.inTransaction()) (void)f.rollback();
      continue;
    }
    log.out << "save " << nowNs() - t0 << "\n";
  }
  log.out << "span " << start << " " << nowNs() << "\n";
}

// --- one round: K stations at once -------------------------------------------------------

struct Failure {
  int count = 0;
  std::string example;
};

struct Round {
  int stations = 0;
  double seconds = 0;
  std::vector<double> savesMs;
  int timedOutWaits = 0;                   // SQLite: a wait for another station that ran out
  std::map<std::string, Failure> errors;  // by "step:code"
  int errorCount() const {
    int n = 0;
    for (const auto& [kind, f] : errors) n += f.count;
    return n;
  }
};

Round runRound(const store::Origin& origin, bool sqlite, int k, int cycles, const fs::path& logs) {
  Round round;
  round.stations = k;
  const kamo::bench::StationsRun run =
      kamo::bench::runStations(k, kRoundLimit, [&](int i, const kamo::bench::WaitForStart& waitForStart) {
        station(origin, i, cycles, waitForStart, kamo::bench::stationLog(logs, i));
      });
  for (const auto& [kind, n] : run.failures) round.errors[kind].count += n;

  std::int64_t first = INT64_MAX, last = 0;
  for (int i = 0; i < k; ++i) {
    std::ifstream in(kamo::bench::stationLog(logs, i));
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string what;
      words >> what;
      if (what == "save") {
        std::int64_t ns = 0;
        words >> ns;
        round.savesMs.push_back(static_cast<double>(ns) / 1e6);
      } else if (what == "span") {
        std::int64_t a = 0, b = 0;
        words >> a >> b;
        first = std::min(first, a);
        last = std::max(last, b);
      } else if (what == "fail") {
        std::string step;
        int code = 0;
        words >> step >> code;
        std::string detail;
        std::getline(words, detail);
        const bool timedOutWait =
            sqlite && (code == store::kTransactionFailed || code == store::kRecordHeld);
        if (timedOutWait) {
          ++round.timedOutWaits;
          continue;
        }
        Failure& f = round.errors[step + ":" + std::to_string(code)];
        if (f.count++ == 0) f.example = detail;
      }
    }
  }
  round.seconds = last > first ? static_cast<double>(last - first) / 1e9 : 0;
  return round;
}

std::vector<int> parseList(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  std::string item;
  while (std::getline(in, item, ',')) out.push_back(std::atoi(item.c_str()));
  return out;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : "";
    if (a == "--cycles") o.cycles = std::atoi(v), ++i;
    else if (a == "--stations") o.stations = parseList(v), ++i;
    else if (a == "--engines") {
      const std::string e = v;
      o.sqlite = e.find("sqlite") != std::string::npos;
      o.postgres = e.find("postgres") != std::string::npos;
      ++i;
    } else {
      std::fprintf(stderr, "usage: %s [--cycles N] [--stations 1,2,4,8,16] [--engines sqlite,postgres]\n", argv[0]);
      std::exit(2);
    }
  }
  for (int k : o.stations)
    if (k < 1 || k > kSubjects) {
      std::fprintf(stderr, "stations: from 1 to %d\n", kSubjects);
      std::exit(2);
    }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parseOptions(argc, argv);
  std::string pattern = (fs::temp_directory_path() / "kamo-stations-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) return 2;
  const fs::path work = pattern;

  struct Engine {
    std::string name;
    bool sqlite;
    store::Origin origin;
  };
  std::vector<Engine> engines;
  if (opt.sqlite) {
    fs::create_directories(work / "sqlite");
    engines.push_back({"SQLite", true, store::Origin::folder((work / "sqlite").string())});
  }
  if (opt.postgres) {
    auto& server = kamo::bench::benchServer(true);
    engines.push_back({"PostgreSQL", false, store::Origin::parse(server.createDatabase("bench_stations"))});
  }

  std::vector<std::pair<std::string, Round>> results;
  bool failed = false;
  for (const Engine& e : engines) {
    if (!prepare(e.origin)) {
      std::fprintf(stderr, "%s: could not prepare the grade book\n", e.name.c_str());
      return 2;
    }
    for (int k : opt.stations) {
      const fs::path logs = work / (e.name + "-" + std::to_string(k));
      fs::create_directories(logs);
      Round r = runRound(e.origin, e.sqlite, k, opt.cycles, logs);
      std::printf("%-10s K=%-2d  %5zu saves in %.2f s\n", e.name.c_str(), k, r.savesMs.size(), r.seconds);
      std::fflush(stdout);
      failed = failed || r.errorCount() > 0 || (!e.sqlite && r.timedOutWaits > 0);
      results.emplace_back(e.name, std::move(r));
    }
  }

  std::printf("\n%d read-edit-save cycles per station, each save a transaction of %d s (begin, put, commit)\n",
              opt.cycles, kSaveTimeoutSeconds);
  std::printf("%-10s %3s %7s %9s %9s %9s %9s %13s %7s\n", "engine", "K", "saves", "saves/s", "p50 ms", "p99 ms",
              "max ms", "waits timed", "errors");
  for (const auto& [engine, r] : results) {
    const double rate = r.seconds > 0 ? static_cast<double>(r.savesMs.size()) / r.seconds : 0;
    std::printf("%-10s %3d %7zu %9.1f %9.2f %9.2f %9.2f %13d %7d\n", engine.c_str(), r.stations, r.savesMs.size(),
                rate, kamo::bench::percentile(r.savesMs, 0.50), kamo::bench::percentile(r.savesMs, 0.99), kamo::bench::percentile(r.savesMs, 1.0),
                r.timedOutWaits, r.errorCount());
  }
  bool anyError = false;
  for (const auto& [engine, r] : results)
    for (const auto& [kind, f] : r.errors) {
      if (!anyError) std::printf("\nfailed saves, by kind (step:error):\n");
      anyError = true;
      std::printf("  %-10s K=%-2d %-24s %5d  %s\n", engine.c_str(), r.stations, kind.c_str(), f.count,
                  f.example.c_str());
    }
  std::printf("(the machine has %u cores: saves per second cannot grow past that many stations' worth of CPU)\n",
              std::thread::hardware_concurrency());

  std::error_code ignored;
  if (std::getenv("KAMO_BENCH_KEEP")) std::printf("data kept in %s\n", work.c_str());
  else fs::remove_all(work, ignored);
  if (failed) std::printf("some saves failed\n");
  return failed ? 1 : 0;
}
