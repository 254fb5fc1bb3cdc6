// The end of term on one school's server: K teachers (K = 16, 50, 100, 200),
// each at a station of their own (a process), each signed in with their own
// role under the school's guards and the limits the guide sets, save the
// marks of their subject of 30 students and press "Salir", all at once,
// through a relay that adds a 2 ms round trip.
//
// Each station does what the program does, through the store: it signs in
// (store/server_sign_in.h), then for each of its 30 lines reads the line by
// its key and saves a mark as Enter does (the status rule and the stamp,
// the editor's two hook writes and the save, in one transaction answered at
// its commit), and then recalculates the subject as "Salir" does (every
// line by the subject's key, in one transaction).
//
// The stations sign in and open the grade book first, then start together.
// Printed for each K: saves per second (all stations together, from the
// start to the last "Salir"), the median and 99th percentile of a save's
// time (begin to commit) and of "Salir"'s, failed saves and "Salir" by
// kind, and the server's CPU time per save (the postmaster and every server
// process, ended or alive, from the start to the stations' end, over the
// saves; "Salir" included).
//
// The server commits to disk, as a school's does; its max_connections is
// set as the guide says (the stations, plus the administrator's margin).
// The goals: no failed save, and a save's p99 within 10 times its median
// ("(over goal)" where it is not). The exit status is 1 when any save or
// "Salir" failed, 2 when the server or the school cannot be set up.
//
// Options: --stations 16,50,100,200.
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
#include "delay_proxy.h"
#include "dictionary/records.h"
#include "grade_book.h"
#include "station_processes.h"
#include "school/school.h"
#include "school/status_rule.h"
#include "server_school.h"
#include "store/data_file.h"
#include "store/server_sign_in.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;

constexpr int kLines = 30;  // per subject: every mark of a class
constexpr int kMaxStations = 200;
constexpr std::int32_t kFirstSubject = 5001;
constexpr std::int32_t kFirstDni = 40000001;
constexpr std::int32_t kFirstLine = 500001;
constexpr int kSaveSeconds = 2;    // as the editor's save waits
constexpr int kSalirSeconds = 10;  // as "Salir" waits
constexpr auto kRoundTrip = std::chrono::milliseconds(2);
constexpr auto kRoundLimit = std::chrono::minutes(15);

std::int64_t nowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::int32_t lineOf(int station, int i) { return kFirstLine + station * 100 + i; }
std::string teacherName(int t) { return "Docente " + std::to_string(t + 1); }

// The school grows by kMaxStations subjects, each with a teacher of its own
// and kLines lines, written as the owner.
std::string grow(const kamo::testing::ServerSchool& school) {
  const store::Origin owner = store::Origin::parse(school.as(school.owner()));
  {
    store::DataFile f(KAMATERIAS, owner);
    KAM_RECORD r;
    f.bind(r.image(), r.memo());
    if (store::Status s = f.open(); !s.ok()) return "KAMaterias: " + s.describe();
    if (store::Status s = f.begin(60); !s.ok()) return s.describe();
    for (int t = 0; t < kMaxStations; ++t) {
      r.clear();
      r.NRO_REGISTRO = kFirstSubject + t;
      r.DNI_DOCENTE = kFirstDni + t;
      r.PROFESOR = teacherName(t);
      r.MATERIA = "Materia " + std::to_string(t + 1);
      r.CICLO = "Ciclo Orientado";
      r.CURSO = 5;
      r.DIVISION = "A";
      if (store::Status s = f.add(); !s.ok()) return "KAMaterias: " + s.describe();
    }
    if (store::Status s = f.commit(); !s.ok()) return s.describe();
  }
  store::DataFile f(KALIBRETA, owner);
  KAL_RECORD r;
  f.bind(r.image());
  if (store::Status s = f.open(); !s.ok()) return "KALIBRETA: " + s.describe();
  if (store::Status s = f.begin(60); !s.ok()) return s.describe();
  const std::vector<KAL_RECORD> book = kamo::bench::gradeBook(kMaxStations, kLines);
  for (int t = 0; t < kMaxStations; ++t)
    for (int i = 0; i < kLines; ++i) {
      r = book[static_cast<std::size_t>(t * kLines + i)];
      r.NRO_REGISTRO = lineOf(t, i);
      r.COD_MATERIA = kFirstSubject + t;
      if (store::Status s = f.add(); !s.ok()) return "KALIBRETA: " + s.describe();
    }
  return f.commit().ok() ? std::string() : "KALIBRETA: the lines could not be committed";
}

// --- one station (a child process) ----------------------------------------------------

// What a station reports, one item a line (StationLog):
//   span <start ns> <end ns>
//   first <ns> | save <ns> | salir <ns>   (one that landed: the first save,
//                                          a later one, "Salir")
//   fail <step> <code> <detail>   (one that did not)

// The stamp the program puts on a line it writes: the subject's teacher.
void stamp(KAL_RECORD& r, int t) {
  r.OPERADOR = teacherName(t);
  r.INGRESO = "APP";
}

void station(const store::Origin& pc, int t, const std::string& password,
             const kamo::bench::WaitForStart& waitForStart, const fs::path& logPath) {
  kamo::bench::StationLog log{std::ofstream(logPath)};
  // Signed in and the file open before the start: the round measures the
  // saves and "Salir".
  store::SignedIn who;
  store::Status ready = store::signInToServer(pc, kamo::school::teacherRole(pc, kFirstDni + t), password, who);
  if (!ready.ok()) log.fail("ingreso", ready);
  store::DataFile f(KALIBRETA, pc);
  KAL_RECORD rec;
  f.bind(rec.image());
  if (ready.ok() && !(ready = f.open()).ok()) log.fail("abrir", ready);
  if (!waitForStart() || !ready.ok()) return;
  const std::int64_t start = nowNs();
  for (int i = 0; i < kLines; ++i) {
    rec.NRO_REGISTRO = lineOf(t, i);
    if (store::Status s = f.fetch(KAL.CLAVE_PRIMARIA); !s.ok()) {
      log.fail("leer", s);
      continue;
    }
    const std::int64_t t0 = nowNs();
    // Enter: the hooks' two writes, then the save, answered at the commit.
    if (store::Status s = f.begin(kSaveSeconds, store::DataFile::WriteAnswers::AtCommit); !s.ok()) {
      log.fail("begin", s);
      continue;
    }
    store::Status s;
    for (int write = 0; write < 3 && s.ok(); ++write) {
      if (write == 2) (void)rec.EVALUACION_ANUAL.set(store::Dec::fromCents(100 + (i * 37 + t * 11) % 900));
      kamo::school::ApplyStatusRule(rec.EVALUACION_ANUAL, rec.FINAL, rec.ETADO);
      stamp(rec, t);
      s = f.put();
    }
    if (s.ok()) s = f.commit();
    if (!s.ok()) {
      log.fail("guardar", s);
      if (f.inTransaction()) (void)f.rollback();
      continue;
    }
    log.out << (i == 0 ? "first " : "save ") << nowNs() - t0 << "\n";
  }
  // "Salir": every line of the subject, by its key, in one transaction.
  const std::int64_t t0 = nowNs();
  store::Status s = f.begin(kSalirSeconds, store::DataFile::WriteAnswers::AtCommit);
  rec.clear();
  rec.COD_MATERIA = kFirstSubject + t;
  if (s.ok()) s = f.setRange(KAL.CLAVE_MATERIA, 1);
  int lines = 0;
  while (s.ok()) {
    const store::Status next = f.next();
    if (next.code() == store::kRecordNotAvailable) break;
    s = next;
    if (!s.ok()) break;
    ++lines;
    kamo::school::ApplyStatusRule(rec.EVALUACION_ANUAL, rec.FINAL, rec.ETADO);
    stamp(rec, t);
    s = f.put();
  }
  if (s.ok()) s = f.commit();
  if (s.ok() && lines != kLines) s = {store::kStorageError, std::to_string(lines) + " lines recalculated"};
  if (!s.ok()) {
    log.fail("salir", s);
    if (f.inTransaction()) (void)f.rollback();
  } else {
    log.out << "salir " << nowNs() - t0 << "\n";
  }
  log.out << "span " << start << " " << nowNs() << "\n";
}

// --- the server's CPU time ----------------------------------------------------------------

// Clock ticks of process `pid`: its own, and (`children`) those of its
// ended children it waited for.
long ticksOf(pid_t pid, bool children) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t close = all.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(all.substr(close + 2));
  std::vector<std::string> f;
  for (std::string w; fields >> w;) f.push_back(w);
  // From the state (field 3): utime is field 14, stime 15, cutime 16, cstime 17.
  if (f.size() < 15) return 0;
  long t = std::atol(f[11].c_str()) + std::atol(f[12].c_str());
  if (children) t += std::atol(f[13].c_str()) + std::atol(f[14].c_str());
  return t;
}

// The server's CPU time so far, in seconds: the postmaster with its ended
// children, and every server process alive.
double serverCpuSeconds(pid_t postmaster) {
  long ticks = ticksOf(postmaster, true);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = all.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream fields(all.substr(close + 2));
    std::string state;
    pid_t parent = 0;
    fields >> state >> parent;
    if (parent == postmaster) ticks += ticksOf(static_cast<pid_t>(std::atoi(name.c_str())), false);
  }
  return static_cast<double>(ticks) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

pid_t postmasterOf(const kamo::testing::PgServer& server) {
  std::ifstream in(server.folder() / "data" / "postmaster.pid");
  pid_t pid = 0;
  in >> pid;
  return pid;
}

// --- one round: K stations at once -------------------------------------------------------

struct Round {
  int stations = 0;
  double seconds = 0, cpuSeconds = 0;
  std::vector<double> firstMs, laterMs, salirMs;  // the first save of each teacher, the later ones
  std::vector<double> saves() const {
    std::vector<double> all = firstMs;
    all.insert(all.end(), laterMs.begin(), laterMs.end());
    return all;
  }
  std::map<std::string, std::pair<int, std::string>> failures;  // by "step:code": count, an example
  int failed() const {
    int n = 0;
    for (const auto& [kind, f] : failures) n += f.first;
    return n;
  }
};

Round runRound(const store::Origin& pc, const std::map<std::int32_t, std::string>& passwords, int k,
               pid_t postmaster, const fs::path& logs) {
  Round round;
  round.stations = k;
  double cpuBefore = 0;
  const kamo::bench::StationsRun run = kamo::bench::runStations(
      k, kRoundLimit,
      [&](int t, const kamo::bench::WaitForStart& waitForStart) {
        station(pc, t, passwords.at(kFirstDni + t), waitForStart, kamo::bench::stationLog(logs, t));
      },
      [&] { cpuBefore = serverCpuSeconds(postmaster); });
  for (const auto& [kind, n] : run.failures) round.failures[kind].first += n;
  // The stations' server processes end as their connections do.
  for (int i = 0; i < 500; ++i) {
    const kamo::testing::Answer n = kamo::testing::query(
        kamo::testing::PgServer::instance().conninfo(),
        "SELECT count(*) FROM pg_stat_activity WHERE backend_type = 'client backend' AND pid <> pg_backend_pid()");
    if (n.ok && n.value == "0") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  round.cpuSeconds = serverCpuSeconds(postmaster) - cpuBefore;

  std::int64_t first = INT64_MAX, last = 0;
  for (int t = 0; t < k; ++t) {
    std::ifstream in(kamo::bench::stationLog(logs, t));
    for (std::string line; std::getline(in, line);) {
      std::istringstream words(line);
      std::string what;
      words >> what;
      if (what == "first" || what == "save" || what == "salir") {
        std::int64_t ns = 0;
        words >> ns;
        (what == "first" ? round.firstMs : what == "save" ? round.laterMs : round.salirMs)
            .push_back(static_cast<double>(ns) / 1e6);
      } else if (what == "span") {
        std::int64_t a = 0, b = 0;
        words >> a >> b;
        first = std::min(first, a);
        last = std::max(last, b);
      } else if (what == "fail") {
        std::string step, detail;
        int code = 0;
        words >> step >> code;
        std::getline(words, detail);
        auto& f = round.failures[step + ":" + std::to_string(code)];
        if (f.first++ == 0) f.second = detail;
      }
    }
  }
  round.seconds = last > first ? static_cast<double>(last - first) / 1e9 : 0;
  return round;
}

// The stations, as the relay's own process: no thread of the relay is in
// the processes the benchmark forks for the stations. Returns the relay's
// port, or 0; the relay ends when `stop` (the write end) closes.
int startRelay(const std::string& socket, int& stop, pid_t& relay) {
  int portPipe[2], stopPipe[2];
  if (::pipe(portPipe) != 0 || ::pipe(stopPipe) != 0) return 0;
  std::fflush(nullptr);
  relay = ::fork();
  if (relay == 0) {
    ::close(portPipe[0]);
    ::close(stopPipe[1]);
    kamo::bench::DelayProxy proxy(socket);
    proxy.setRoundTrip(kRoundTrip);
    const int port = proxy.listening() ? proxy.port() : 0;
    if (::write(portPipe[1], &port, sizeof port) != sizeof port) ::_exit(1);
    char byte;
    while (::read(stopPipe[0], &byte, 1) < 0 && errno == EINTR) {
    }
    ::_exit(0);
  }
  ::close(portPipe[1]);
  ::close(stopPipe[0]);
  int port = 0;
  if (relay < 0 || ::read(portPipe[0], &port, sizeof port) != sizeof port) port = 0;
  ::close(portPipe[0]);
  stop = stopPipe[1];
  return port;
}

std::vector<int> parseList(const std::string& text) {
  std::vector<int> out;
  std::istringstream in(text);
  for (std::string item; std::getline(in, item, ',');) out.push_back(std::atoi(item.c_str()));
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<int> stations{16, 50, 100, 200};
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--stations" && i + 1 < argc) {
      stations = parseList(argv[++i]);
    } else {
      std::fprintf(stderr, "usage: %s [--stations 16,50,100,200]\n", argv[0]);
      return 2;
    }
  }
  for (int k : stations)
    if (k < 1 || k > kMaxStations) {
      std::fprintf(stderr, "stations: from 1 to %d\n", kMaxStations);
      return 2;
    }

  // As the guide sets a school's server: a connection for each station at
  // once, and the administrator's margin.
  {
    auto& server = kamo::testing::PgServer::instance();
    if (server.available()) {
      std::ofstream conf(server.folder() / "data" / "postgresql.conf", std::ios::app);
      conf << "\n# Benchmark: every teacher of a school at once.\nmax_connections = " << kMaxStations + 20 << "\n";
    }
  }
  kamo::testing::PgServer& server = kamo::bench::benchServer(true);
  kamo::testing::ServerSchool school;
  kamo::testing::TempDir here;
  std::string problem = !school.ready() ? server.error() : grow(school);
  std::map<std::int32_t, std::string> passwords;
  if (problem.empty()) {
    const auto enrolled = school.enrolTeachers(here.file("claves.pdf"));
    if (enrolled.status != 0) problem = "docentes: " + enrolled.err;
    else passwords = kamo::testing::firstPasswords(here.file("claves.pdf"));
    for (int t = 0; problem.empty() && t < kMaxStations; ++t)
      if (passwords.count(kFirstDni + t) == 0) problem = "no slip for " + std::to_string(kFirstDni + t);
  }
  if (problem.empty() && ::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed()) problem = "see above";
  if (!problem.empty()) {
    std::fprintf(stderr, "end_of_term_bench: the school cannot be set up: %s\n", problem.c_str());
    return 2;
  }
  int stop = -1;
  pid_t relay = 0;
  const int port = startRelay((server.folder() / (".s.PGSQL." + std::to_string(server.port()))).string(), stop, relay);
  if (port == 0) {
    std::fprintf(stderr, "end_of_term_bench: the relay cannot listen\n");
    return 2;
  }
  const std::string superuser = school.superuser();
  const std::string dbname = superuser.substr(superuser.find("dbname="));
  const store::Origin pc =
      store::Origin::parse("host=127.0.0.1 port=" + std::to_string(port) + " " + dbname.substr(0, dbname.find(' ')));
  const pid_t postmaster = postmasterOf(server);

  std::vector<Round> rounds;
  for (int k : stations) {
    const fs::path logs = fs::path(here.path()) / ("K" + std::to_string(k));
    fs::create_directories(logs);
    rounds.push_back(runRound(pc, passwords, k, postmaster, logs));
    const Round& r = rounds.back();
    std::printf("K=%-3d %5zu saves and %3zu \"Salir\" in %.2f s\n", k, r.saves().size(), r.salirMs.size(), r.seconds);
    std::fflush(stdout);
  }
  ::close(stop);
  ::waitpid(relay, nullptr, 0);

  std::printf("\nThe end of term: each of K teachers, signed in with a role of their own, saves %d marks (Enter) and "
              "presses \"Salir\",\nall at once, %lld ms from a server that commits to disk.\n\n",
              kLines, static_cast<long long>(kRoundTrip.count()));
  std::printf("Times in ms. \"first\": each teacher's first save, when the server prepares her connection's "
              "statements and\ncompiles its guard; \"later\": the other 29.\n\n");
  std::printf("| K | saves | saves/s | save p50 | save p99 | p99/p50 | first p50 | first p99 | later p99/p50 | "
              "Salir p50 | Salir p99 | failed | server CPU ms/save |\n"
              "|---|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  bool bad = false;
  for (const Round& r : rounds) {
    const std::vector<double> all = r.saves();
    const double p50 = kamo::bench::percentile(all, 0.5), p99 = kamo::bench::percentile(all, 0.99);
    const double later50 = kamo::bench::percentile(r.laterMs, 0.5), later99 = kamo::bench::percentile(r.laterMs, 0.99);
    const double rate = r.seconds > 0 ? static_cast<double>(all.size()) / r.seconds : 0;
    const double cpu = all.empty() ? 0 : r.cpuSeconds * 1000 / static_cast<double>(all.size());
    std::printf("| %d | %zu | %.0f | %.1f | %.1f | %.1f%s | %.1f | %.1f | %.1f | %.1f | %.1f | %d | %.2f |\n",
                r.stations, all.size(), rate, p50, p99, p50 > 0 ? p99 / p50 : 0, p99 > 10 * p50 ? " (over goal)" : "",
                kamo::bench::percentile(r.firstMs, 0.5),
                kamo::bench::percentile(r.firstMs, 0.99), later50 > 0 ? later99 / later50 : 0, kamo::bench::percentile(r.salirMs, 0.5),
                kamo::bench::percentile(r.salirMs, 0.99), r.failed(), cpu);
    bad = bad || r.failed() > 0;
  }
  for (const Round& r : rounds)
    for (const auto& [kind, f] : r.failures)
      std::printf("  K=%-3d %-24s %5d  %s\n", r.stations, kind.c_str(), f.first, f.second.c_str());
  std::printf("(the machine has %u cores; the stations, the relay and the server share them)\n",
              std::thread::hardware_concurrency());
  if (bad) std::printf("some saves failed\n");
  return bad ? 1 : 0;
}
