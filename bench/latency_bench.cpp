// latency_bench: what a teacher's actions cost on a school whose data is on a
// PostgreSQL server across a network: the time each takes and the network
// round trips it makes, with 0, 2, 20 and 80 ms added to every round trip (a
// school's LAN, a busy Wi-Fi, a server in another town).
//
// The program reaches the benchmark's throwaway server (bench/bench_pg.h)
// through a relay (bench/delay_proxy.h) that listens on 127.0.0.1, holds
// each direction's bytes half the chosen round trip and counts the turns of
// each conversation, start-up and authentication included: its origin is
// "host=127.0.0.1 port=N dbname=... user=..." with libpq's defaults
// otherwise (so the connection first asks the server for TLS, which it
// refuses). The server is the tests' own, whose commits do not wait for the
// disk: what is measured is the network and the work on either side.
//
// Two schools, each set up as an administrator does (the demo school, its
// owner, teachers' and auditors' roles, kamo-datos permisos:
// tests/support/server_school.h, then a role per teacher, kamo-datos
// docentes), whose Matemática (subject 201 of the teacher D.N.I. 25987654,
// who also has Física, without lines) is grown to 30 and to 300 students,
// and whose grade books are grown to 2,000 and 5,000 lines with lines of the
// other subjects (bench/grade_book.h). The program's origin names no role:
// the teacher signs in with her own role's password, replaced once before
// the sessions; the exports read as the owner.
//
// A connection's set-up (TLS asked for and refused, the start-up, SCRAM) is
// measured on its own, once per round trip, as a bare connection of the
// teacher's; the sign-in is also shown without its connections' set-ups,
// which is what its goal counts.
//
// Each action is what the program does for it, driven in its real windows on
// Qt's offscreen platform with real key and mouse events, one session of
// the program (EntryPoint, as main() runs it) at a time:
//   - sign-in: from the program's start (its first connection) through the
//     D.N.I., Tab, the date of birth, Enter, the password and Enter, until
//     the tracking window is active and shows the subject's lines;
//   - opening a grade list: Up in the subject drop-down, from Física back to
//     Matemática, until the list shows its lines (Down to Física first is
//     not timed);
//   - starting to edit a line: a double click on a line's "Anual" cell (the
//     row already selected by a click), until the in-place editor has the
//     focus; the editor re-reads the line and writes its stamp;
//   - saving a mark with Enter: the typed mark (typing is not timed) and
//     Enter, until the editor has closed with the mark in the list; the
//     editor's stamp writes and the save's transaction included; the stored
//     mark is checked afterwards on a connection of its own;
//   - "Salir": a click on the button, until the window is done, the
//     recalculation of every line of the subject included (it reads the whole
//     grade book in physical order); the window's closing of its files comes
//     after and is not counted;
//   - export: kamo-datos exportar KALIBRETA --clave KAL:CLAVE_CODMATERIA_ALUALFA
//     run in-process (the tool's own code, the store's read of the whole file
//     in key order from one snapshot, read ahead in QUICKSCAN batches), its
//     connection's start and farewell included; of each school's grade book
//     and of a third school's grade book of 20,000 lines, to show whether its
//     round trips grow with the batches.
// Every wait is on an event of the program (a window active, the list's row
// count, the editor's focus); none is a fixed sleep. One untimed session per
// school comes first (Qt's fonts, the first recalculation of the subject).
// Per school and round trip: three sessions, each signing in, opening the
// list three times, editing and saving three lines and leaving with "Salir";
// three exports. Each cell is the median time and round trips (their range
// when the samples differ: statements are prepared once per connection).
//
// The goals in round trips are printed beside each action, and "(over goal)"
// where the median misses it. The benchmark exits with 0 when every action
// ran as the program should (the list, the editor, the stored mark, the
// recalculated subject, the exported lines, no message shown), 1 when one
// did not, 2 when the server or the schools cannot be set up.
#include <libpq-fe.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "bench_pg.h"
#include "datos.h"
#include "delay_proxy.h"
#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "dictionary/records.h"
#include "framework/fonts.h"
#include "grade_book.h"
#include "gui_driver.h"
#include "kamoapp.h"
#include "procedures/procedures.h"
#include "school/school.h"
#include "school/status_rule.h"
#include "recording_errors.h"
#include "server_school.h"
#include "store/data_file.h"
#include "store/server_sign_in.h"
#include "store/testing/tls_refusals.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using kamo::bench::DelayProxy;

constexpr std::chrono::milliseconds kRoundTrips[] = {0ms, 2ms, 20ms, 80ms};
constexpr int kSessions = 3;  // per school and round trip
constexpr int kRepeats = 3;   // of opening the list, and of editing and saving, per session
constexpr int kExports = 3;
constexpr int kBigBookLines = 20000;
// A wait longer than this is an action that did not happen.
constexpr int kPatienceMs = 120000;

// The demo school's teacher of Matemática and Física.
constexpr const char* kDni = "25987654";
constexpr const char* kBirth = "02/11/1980";
constexpr const char* kPassword = "la-clave-de-jose";  // replaces his first password once
constexpr std::int32_t kSubject = 201;
constexpr const char* kExportKey = "KAL:CLAVE_CODMATERIA_ALUALFA";

enum Action : std::size_t { kSetUp, kSetUpAgain, kSignIn, kOpenList, kStartEdit, kSave, kSalir, kExport, kActions };
struct ActionInfo {
  const char* name;
  int goal;  // round trips; kPerBatch: none per batch read; kNoGoal
};
constexpr int kPerBatch = -1, kNoGoal = -2;
constexpr ActionInfo kActionInfo[kActions] = {
    {"a connection's set-up (TLS refused, start-up, SCRAM)", kNoGoal},
    {"a later one's, TLS no longer asked (start-up, SCRAM)", kNoGoal},
    {"sign-in up to the first grade list", kNoGoal},
    {"opening a grade list", 1},
    {"starting to edit a line", 1},
    {"saving a mark with Enter", 1},
    {"\"Salir\" on the subject", 2},
    {"export", kPerBatch},
};

struct Sample {
  double ms = 0;
  std::int64_t roundTrips = 0;
  std::int64_t connections = 0;  // opened in the action
};
using Samples = std::array<std::vector<Sample>, kActions>;
// Per round trip of kRoundTrips.
using Results = std::array<Samples, std::size(kRoundTrips)>;

// What went wrong in the actions; the benchmark fails when not empty.
std::vector<std::string> failures;
void fail(const std::string& what) {
  std::fprintf(stderr, "latency_bench: %s\n", what.c_str());
  failures.push_back(what);
}

// Times an action and counts its round trips through the relay.
class Watch {
 public:
  explicit Watch(DelayProxy& proxy) : proxy_(proxy) {}
  void start() {
    proxy_.reset();
    from_ = Clock::now();
  }
  // The time so far and the round trips; with `open`, the round trips once
  // the relay has no more than `open` connections, so that the farewell of
  // a connection the action closed has been passed on and counted.
  Sample stop(int open = -1) {
    Sample s;
    s.ms = std::chrono::duration<double, std::milli>(Clock::now() - from_).count();
    if (open >= 0 && !proxy_.waitForOpenConnections(open, std::chrono::milliseconds(kPatienceMs)))
      fail("a connection the action closed stayed open");
    s.roundTrips = proxy_.counts().roundTrips;
    s.connections = proxy_.counts().connections;
    return s;
  }

 private:
  DelayProxy& proxy_;
  Clock::time_point from_;
};

std::string conninfoField(const std::string& conninfo, const char* keyword) {
  std::string value;
  if (PQconninfoOption* options = PQconninfoParse(conninfo.c_str(), nullptr)) {
    for (PQconninfoOption* o = options; o->keyword; ++o)
      if (std::string(o->keyword) == keyword && o->val) value = o->val;
    PQconninfoFree(options);
  }
  return value;
}

struct School {
  int students = 0;  // in Matemática
  int lines = 0;     // in the grade book
  std::unique_ptr<kamo::testing::ServerSchool> db;
  Results results;

  // The school's database as `role` through the relay; no role: as a
  // teacher's PC names it, each teacher signing in with their own.
  std::string through(const DelayProxy& proxy, const std::string& role = {}) const {
    return "host=127.0.0.1 port=" + std::to_string(proxy.port()) +
           " dbname=" + conninfoField(db->superuser(), "dbname") + (role.empty() ? "" : " user=" + role);
  }
  store::Origin owner() const { return store::Origin::parse(db->as(db->owner())); }
};

// Grows the school's Matemática to `students` lines and its grade book to
// `lines`, as the owner, on the server's own socket: lines as the benchmarks'
// grade book makes them, numbered after the demo's, in Matemática until it
// has its students and then in the demo's other subjects.
std::string grow(School& school) {
  store::DataFile f(KALIBRETA, school.owner());
  KAL_RECORD r;
  f.bind(r.image());
  if (store::Status s = f.open(); !s.ok()) return "KALIBRETA: " + s.describe();
  std::int64_t total = 0;
  if (store::Status s = f.recordCount(total); !s.ok()) return "KALIBRETA: " + s.describe();
  int inSubject = 0;
  r.clear();
  r.COD_MATERIA = kSubject;
  if (store::Status s = f.setRange(KAL_RECORD::CLAVE_CODMATERIA_ALUALFA, 1); !s.ok()) return s.describe();
  while (f.next().ok()) ++inSubject;
  if (store::Status s = f.begin(60); !s.ok()) return s.describe();
  const std::int32_t others[] = {101, 102, 301, 302};
  const std::vector<KAL_RECORD> book = kamo::bench::gradeBook(1, school.lines);
  for (int i = 0; total < school.lines; ++i, ++total) {
    r = book[static_cast<std::size_t>(i)];
    r.NRO_REGISTRO = 100000 + i;
    r.COD_MATERIA = inSubject < school.students ? kSubject : others[i % 4];
    if (r.COD_MATERIA == kSubject) ++inSubject;
    if (store::Status s = f.add(); !s.ok()) return "KALIBRETA: " + s.describe();
  }
  if (store::Status s = f.commit(); !s.ok()) return s.describe();
  if (inSubject != school.students) return "Matemática has " + std::to_string(inSubject) + " lines already";
  return {};
}

// A role per teacher (kamo-datos docentes), and the teacher's first
// password replaced by kPassword, as his first sign-in makes him do.
std::string enrol(School& school) {
  kamo::testing::TempDir here;
  const std::string slips = here.file("claves.pdf");
  const auto enrolled = school.db->enrolTeachers(slips);
  if (enrolled.status != 0) return "docentes: " + enrolled.err;
  const auto first = kamo::testing::firstPasswords(slips);
  const std::int32_t dni = std::stoi(kDni);
  if (first.count(dni) == 0) return std::string("no slip for ") + kDni;
  const store::Origin pc = school.db->pc();
  store::SignedIn who;
  if (store::Status st = store::signInToServer(pc, kamo::school::teacherRole(pc, dni), first.at(dni), who); !st.ok())
    return st.describe();
  const store::Status changed = store::changeOwnPassword(pc, kPassword);
  store::signOutOfServers();
  return changed.ok() ? std::string() : changed.describe();
}

// The stored line number `nro`, read on a connection of the benchmark's own.
bool storedLine(const School& school, std::int32_t nro, KAL_RECORD& r) {
  store::DataFile f(KALIBRETA, school.owner());
  f.bind(r.image());
  r.clear();
  r.NRO_REGISTRO = nro;
  return f.open(store::kSharedReadOnly).ok() && f.fetch(KAL_RECORD::CLAVE_PRIMARIA).ok();
}

// Whether every line of Matemática is as "Salir" leaves it: the status rule
// applied and the line stamped by the program.
std::string subjectRecalculated(const School& school) {
  store::DataFile f(KALIBRETA, school.owner());
  KAL_RECORD r;
  f.bind(r.image());
  if (store::Status s = f.open(store::kSharedReadOnly); !s.ok()) return s.describe();
  r.clear();
  r.COD_MATERIA = kSubject;
  if (store::Status s = f.setRange(KAL_RECORD::CLAVE_CODMATERIA_ALUALFA, 1); !s.ok()) return s.describe();
  int lines = 0;
  while (f.next().ok()) {
    ++lines;
    KAL_RECORD ruled = r;
    kamo::school::ApplyStatusRule(ruled.EVALUACION_ANUAL, ruled.FINAL, ruled.ETADO);
    if (std::memcmp(ruled.image(), r.image(), KAL_RECORD::kRecordBytes) != 0 || r.INGRESO.trimmed() != "APP")
      return "line " + std::to_string(r.NRO_REGISTRO.get()) + " was not recalculated";
  }
  if (lines != school.students) return std::to_string(lines) + " lines read of " + std::to_string(school.students);
  return {};
}

// What the teacher does in the tracking window once it shows the list:
// opens the list again, edits and saves marks, and leaves with "Salir".
// `session` numbers the marks typed, so that each save changes its line.
void work(fw::Window& w, const School& school, Watch& watch, int session, Samples* into) {
  auto keep = [&](Action a, const Sample& s) {
    if (into) (*into)[a].push_back(s);
  };
  auto& list = *qobject_cast<QTableView*>(w.Control(12));
  auto& subjects = *qobject_cast<QComboBox*>(w.Control(3));
  auto rows = [&] { return list.model()->rowCount(); };
  using kamo::testing::waitUntil;

  subjects.setFocus();
  for (int i = 0; i < kRepeats; ++i) {
    QTest::keyClick(&subjects, Qt::Key_Down);  // Física, without lines
    if (!waitUntil([&] { return subjects.currentIndex() == 1 && rows() == 0; }, kPatienceMs))
      return fail("Física never showed its empty list");
    watch.start();
    QTest::keyClick(&subjects, Qt::Key_Up);
    if (!waitUntil([&] { return subjects.currentIndex() == 0 && rows() == school.students; }, kPatienceMs))
      return fail("Matemática's list never showed again");
    keep(kOpenList, watch.stop());
  }

  for (int row = 0; row < kRepeats; ++row) {
    const QRect cell = list.visualRect(list.model()->index(row, 2));  // "Anual"
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
    watch.start();
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell.center());
    QLineEdit* editor = list.viewport()->findChild<QLineEdit*>("EditInPlace");
    if (!editor || !waitUntil([&] { return editor->isVisible() && editor->hasFocus(); }, kPatienceMs))
      return fail("the editor never opened on line " + std::to_string(row));
    keep(kStartEdit, watch.stop());

    const QString mark = QString::fromStdString(
        store::Dec::fromCents(600 + 25 * ((session * kRepeats + row) % 17)).toString());
    editor->selectAll();
    QTest::keyClicks(editor, mark);
    watch.start();
    QTest::keyClick(editor, Qt::Key_Return);
    if (!waitUntil([&] { return !editor->isVisible() && list.model()->index(row, 2).data().toString() == mark; },
                   kPatienceMs))
      return fail("the mark " + mark.toStdString() + " never showed saved");
    keep(kSave, watch.stop());
    // The line's number, as the row's sentence for a screen reader ends
    // ("…; registro 72."): the column itself lies beyond the list's width.
    const QString sentence = list.model()->index(row, 0).data(Qt::AccessibleDescriptionRole).toString();
    const std::int32_t nro = sentence.section("registro ", -1).chopped(1).toInt();
    KAL_RECORD stored;
    if (!storedLine(school, nro, stored) || stored.EVALUACION_ANUAL.get().toString() != mark.toStdString())
      return fail("line " + std::to_string(nro) + " does not hold the mark " + mark.toStdString());
  }

  watch.start();
  QTest::mouseClick(w.Control(13), Qt::LeftButton);  // "Salir"
  if (!w.manager || !w.manager->Dead) return fail("\"Salir\" left the window open");
  keep(kSalir, watch.stop());
}

// One session of the program on `school` through the relay, its origin in
// KAMO_DATOS: the teacher signs in and works (work()). The samples go to
// `into`; a warm-up session (into null) keeps none.
void session(DelayProxy& proxy, const School& school, int number, Samples* into,
             kamo::testing::RecordedErrors& errors) {
  const std::size_t told = errors.messages().size();
  const std::size_t failed = failures.size();
  kamo::testing::TempDir here;
  const fs::path old = fs::current_path();
  fs::current_path(here.path());
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(here.file("config")));
  qputenv("KAMO_DATOS", QByteArray::fromStdString(school.through(proxy)));
  SetCommandLineOrigin(std::nullopt);
  // As a program just started: it has not yet learnt that the server refuses TLS.
  store::bench::forgetTlsRefusals();
  Watch watch(proxy);
  bool worked = false;
  watch.start();
  const bool signedIn = kamo::testing::runWithScript(
      EntryPoint, "Main", [](fw::Window& main) { return main.Control(2)->hasFocus(); },
      [&](fw::Window& main) {
        QTest::keyClicks(main.Control(2), kDni);
        QTest::keyClick(main.Control(2), Qt::Key_Tab);
        if (!kamo::testing::waitUntil([&] { return main.Control(7)->hasFocus(); }, kPatienceMs))
          return fail("the D.N.I. was not taken");
        QTest::keyClicks(main.Control(7), kBirth);
        QTest::keyClick(main.Control(7), Qt::Key_Return);  // on to the password
        if (!kamo::testing::waitUntil([&] { return main.Control(11)->hasFocus(); }, kPatienceMs))
          return fail("the password was not asked for");
        QTest::keyClicks(main.Control(11), kPassword);
        // Runs once the tracking window that Enter opens is up.
        QTimer::singleShot(0, [&] {
          fw::Window* w = nullptr;
          if (!kamo::testing::waitUntil([&] { return (w = kamo::testing::findWindow("Ventana_Seguimiento_Notas")); },
                                        kPatienceMs))
            return fail("the tracking window never opened");
          auto& list = *qobject_cast<QTableView*>(w->Control(12));
          // Active, as the teacher's keys and clicks need it, with the list loaded.
          if (kamo::testing::waitUntil(
                  [&] {
                    return w->manager && w->manager->OpenEventTaken && QApplication::activeWindow() == w &&
                           list.model()->rowCount() == school.students;
                  },
                  kPatienceMs)) {
            if (into) (*into)[kSignIn].push_back(watch.stop());
            work(*w, school, watch, number, into);
            worked = true;
          } else {
            fail("the grade list never showed its " + std::to_string(school.students) + " lines");
          }
          if (w->manager && !w->manager->Dead) w->close();  // the system's close: no recalculation
        });
        QTest::keyClick(main.Control(11), Qt::Key_Return);
      },
      [](fw::Window& main) { main.close(); });
  fs::current_path(old);
  qunsetenv("KAMO_DATOS");
  store::setDefaultOrigin(store::Origin::folder("."));
  DctKill();  // what the thread's end does after the entry point
  store::signOutOfServers();
  if (!signedIn || !worked) fail("the session did not get to the tracking window");
  for (std::size_t i = told; i < errors.messages().size(); ++i)
    fail("the program said: " + errors.messages()[i].title + ": " + errors.messages()[i].text);
  if (failures.size() == failed)
    if (const std::string problem = subjectRecalculated(school); !problem.empty()) fail("after \"Salir\": " + problem);
  if (!proxy.waitForOpenConnections(0, std::chrono::milliseconds(kPatienceMs)))
    fail("the program's connections stayed open after it ended");
}

// Bare connections of the teacher's through the relay, opened and closed:
// one as the program's first asks for it (TLS first), one as its later ones
// do once the server has refused TLS (store/src/postgres_session.h).
void setUp(DelayProxy& proxy, const School& school, Samples& into) {
  const std::string role = kamo::school::teacherRole(school.db->pc(), std::stoi(kDni));
  for (const Action a : {kSetUp, kSetUpAgain}) {
    Watch watch(proxy);
    watch.start();
    PGconn* c = PQconnectdb((school.through(proxy, role) + " password=" + kPassword +
                             (a == kSetUpAgain ? " sslmode=disable" : ""))
                                .c_str());
    const bool up = PQstatus(c) == CONNECTION_OK;
    if (!up) fail(std::string("a bare connection failed: ") + PQerrorMessage(c));
    PQfinish(c);
    const Sample s = watch.stop(0);
    if (up) into[a].push_back(s);
  }
}

// The median of `samples`' time and round trips, each on its own.
Sample median(std::vector<Sample> samples) {
  if (samples.empty()) return {};
  Sample m;
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.roundTrips < b.roundTrips; });
  m.roundTrips = samples[samples.size() / 2].roundTrips;
  std::sort(samples.begin(), samples.end(), [](const Sample& a, const Sample& b) { return a.ms < b.ms; });
  m.ms = samples[samples.size() / 2].ms;
  return m;
}

// The sign-in's samples without their connections' set-ups: the first's,
// and the later ones' (the medians of each).
std::vector<Sample> withoutSetUps(const Samples& at) {
  std::vector<Sample> out;
  if (at[kSetUp].empty() || at[kSetUpAgain].empty()) return out;
  const Sample first = median(at[kSetUp]), later = median(at[kSetUpAgain]);
  for (Sample s : at[kSignIn]) {
    if (s.connections > 0) {
      s.roundTrips -= first.roundTrips + (s.connections - 1) * later.roundTrips;
      s.ms -= first.ms + static_cast<double>(s.connections - 1) * later.ms;
    }
    out.push_back(s);
  }
  return out;
}

// kamo-datos exportar of the school's grade book, as the owner, through the relay.
void exportBook(DelayProxy& proxy, const School& school, std::vector<Sample>& into) {
  Watch watch(proxy);
  std::ostringstream out, err;
  watch.start();
  const int status = kamo::datos::run(
      {"exportar", "KALIBRETA", "--clave", kExportKey, "--datos", school.through(proxy, school.db->owner())}, out, err);
  const Sample s = watch.stop(0);
  const std::string csv = out.str();
  const auto lines = std::count(csv.begin(), csv.end(), '\n');
  if (status != 0 || lines != school.lines + 1)
    return fail("the export gave " + std::to_string(lines) + " lines of " + std::to_string(school.lines + 1) + ": " +
                err.str());
  into.push_back(s);
}

// The median of each; the round trips' range when they differ.
std::string cell(std::vector<Sample> samples) {
  if (samples.empty()) return "failed";
  std::vector<double> ms;
  std::vector<std::int64_t> trips;
  for (const Sample& s : samples) {
    ms.push_back(s.ms);
    trips.push_back(s.roundTrips);
  }
  std::sort(ms.begin(), ms.end());
  std::sort(trips.begin(), trips.end());
  const double t = ms[ms.size() / 2];
  char time[32];
  if (t >= 1000) std::snprintf(time, sizeof time, "%.2f s", t / 1000);
  else std::snprintf(time, sizeof time, t >= 10 ? "%.0f ms" : "%.1f ms", t);
  std::string out = std::string(time) + ", " + std::to_string(trips[trips.size() / 2]);
  if (trips.front() != trips.back())
    out += " (" + std::to_string(trips.front()) + "–" + std::to_string(trips.back()) + ")";
  return out;
}

std::int64_t medianTrips(std::vector<Sample> samples) { return median(std::move(samples)).roundTrips; }

std::string thousands(int n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

void header() {
  std::printf("| action |");
  for (auto rtt : kRoundTrips) std::printf(" RTT %d ms |", static_cast<int>(rtt.count()));
  std::printf(" goal (round trips) |\n|---|");
  for (std::size_t i = 0; i < std::size(kRoundTrips); ++i) std::printf("---|");
  std::printf("---|\n");
}

// One row: `perRtt` holds the samples at each round trip of kRoundTrips.
// `exportOverGoal`: the exports' round trips grow with their lines.
void row(const std::string& name, const std::vector<std::vector<Sample>>& perRtt, int goal, bool exportOverGoal) {
  std::printf("| %s |", name.c_str());
  std::int64_t most = 0;
  for (const std::vector<Sample>& at : perRtt) {
    std::printf(" %s |", cell(at).c_str());
    most = std::max(most, medianTrips(at));
  }
  if (goal == kNoGoal) std::printf(" |\n");
  else if (goal == kPerBatch) std::printf(" none per batch%s |\n", exportOverGoal ? " (over goal)" : "");
  else std::printf(" ≤ %d%s |\n", goal, most > goal ? " (over goal)" : "");
}

void row(const Results& results, Action a, const std::string& name, bool exportOverGoal) {
  std::vector<std::vector<Sample>> perRtt;
  for (const Samples& at : results) perRtt.push_back(at[a]);
  row(name, perRtt, kActionInfo[a].goal, exportOverGoal);
  if (a != kSignIn) return;
  perRtt.clear();
  for (const Samples& at : results) perRtt.push_back(withoutSetUps(at));
  std::vector<Sample> all;
  for (const Samples& at : results) all.insert(all.end(), at[kSignIn].begin(), at[kSignIn].end());
  std::sort(all.begin(), all.end(), [](const Sample& x, const Sample& y) { return x.connections < y.connections; });
  const std::string connections = all.empty() ? "?" : std::to_string(all[all.size() / 2].connections);
  row("sign-in, without its " + connections + " connections' set-ups", perRtt, 4, exportOverGoal);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  fw::installFontSubstitutes();
  const auto began = Clock::now();

  kamo::testing::PgServer& server = kamo::bench::benchServer(false);
  School schools[] = {{30, 2000, nullptr, {}}, {300, 5000, nullptr, {}}, {30, kBigBookLines, nullptr, {}}};
  for (School& s : schools) {
    s.db = std::make_unique<kamo::testing::ServerSchool>();
    // The school's set-up checks each step as a test would.
    const bool madeWhole = !::testing::UnitTest::GetInstance()->ad_hoc_test_result().Failed();
    std::string problem = !s.db->ready() ? server.error() : !madeWhole ? "see above" : grow(s);
    if (problem.empty() && &s != &schools[2]) problem = enrol(s);
    if (!problem.empty()) {
      std::fprintf(stderr, "latency_bench: the school cannot be set up: %s\n", problem.c_str());
      return 2;
    }
  }
  School& bigBook = schools[2];
  DelayProxy proxy((server.folder() / (".s.PGSQL." + std::to_string(server.port()))).string());
  if (!proxy.listening()) {
    std::fprintf(stderr, "latency_bench: the relay cannot listen: %s\n", proxy.error().c_str());
    return 2;
  }

  kamo::testing::RecordedErrors errors(GlobalErrors);
  int number = 0;
  for (School& s : schools) {
    if (&s != &bigBook) session(proxy, s, number++, nullptr, errors);  // warm-up
    for (std::size_t r = 0; r < std::size(kRoundTrips); ++r) {
      proxy.setRoundTrip(kRoundTrips[r]);
      if (&s != &bigBook)
        for (int i = 0; i < kSessions; ++i) {
          setUp(proxy, s, s.results[r]);
          session(proxy, s, number++, &s.results[r], errors);
        }
      for (int i = 0; i < kExports; ++i) exportBook(proxy, s, s.results[r][kExport]);
    }
  }

  // The exports' round trips, smallest book first: growing with the lines is
  // a round trip per batch.
  bool exportGrows = false;
  for (std::size_t i = 1; i < std::size(schools); ++i)
    exportGrows |= medianTrips(schools[i].results[0][kExport]) > medianTrips(schools[i - 1].results[0][kExport]);

  std::printf("\nKAMO on a PostgreSQL server behind a relay that adds each round trip (RTT): median time, round "
              "trips\n(their range when the samples differ); %d sessions per school and RTT, each with the sign-in, "
              "%d list openings,\n%d edits and saves, and \"Salir\"; %d exports.\n",
              kSessions, kRepeats, kRepeats, kExports);
  for (const School& s : schools) {
    if (&s == &bigBook) continue;
    std::printf("\nA subject of %d students, in a grade book of %s lines\n\n", s.students, thousands(s.lines).c_str());
    header();
    for (std::size_t a = 0; a < kActions; ++a) {
      const auto action = static_cast<Action>(a);
      const std::string name = action == kExport ? "export of the grade book (" + thousands(s.lines) + " lines)"
                                                 : kActionInfo[a].name;
      row(s.results, action, name, exportGrows);
    }
  }
  std::printf("\nA grade book of %s lines\n\n", thousands(bigBook.lines).c_str());
  header();
  row(bigBook.results, kExport, "export of the grade book (" + thousands(bigBook.lines) + " lines)", exportGrows);
  std::printf("\n%.0f s in all.\n", std::chrono::duration<double>(Clock::now() - began).count());

  if (!failures.empty()) {
    std::fprintf(stderr, "latency_bench: %zu actions failed; the first: %s\n", failures.size(), failures[0].c_str());
    return 1;
  }
  return 0;
}
