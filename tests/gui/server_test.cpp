// The program on a school whose data is on a PostgreSQL server: the origin
// comes from KAMO_DATOS, a teacher signs in and saves a mark, and the mark is
// on the server (and nothing is made in the current folder).
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QTest>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>

#include "datos.h"
#include "delay_proxy.h"
#include "school/school.h"
#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "dictionary/records.h"
#include "gui_driver.h"
#include "kamoapp.h"
#include "pg_server.h"
#include "recording_errors.h"
#include "school.h"
#include "server_school.h"
#include "store/codepage.h"
#include "store/data_file.h"
#include "store/server_sign_in.h"
#include "store/testing/tls_refusals.h"

namespace {

namespace fs = std::filesystem;
using kamo::testing::Engine;
using kamo::testing::School;
using kamo::testing::TempDir;

// The stored annual mark, final mark, status and operator of grade line `alumno` of subject 201.
struct Line {
  std::string anual, final, estado, operador;
};
Line storedLine(const store::Origin& origin, const char* alumno) {
  store::DataFile f(KALIBRETA, origin);
  KAL_RECORD r;
  f.bind(r.image());
  EXPECT_TRUE(f.open(store::kSharedReadOnly).ok());
  r.clear();
  r.COD_MATERIA = 201;
  std::string ansi;
  EXPECT_TRUE(store::cp::utf8ToAnsi(alumno, ansi).ok());
  r.ALUMNO = ansi;
  EXPECT_TRUE(f.fetch(KAL.CLAVE_CODMATERIA_ALUALFA).ok()) << alumno;
  return {r.EVALUACION_ANUAL.get().toString(), r.FINAL.get().toString(), std::string(r.ETADO.trimmed()),
          store::cp::ansiToUtf8(r.OPERADOR.trimmed())};
}

// Once the tracking window shows Matemática's 29 lines, `script` acts on it
// and `scripted` is set; then the window is closed the system's way (no
// recalculation) unless the script ended it.
void whenMathsListShows(const std::function<void(fw::Window&, QTableView&)>& script, bool& scripted) {
  QTimer::singleShot(0, [script, &scripted] {
    fw::Window* w = nullptr;
    if (!kamo::testing::waitUntil([&] { return (w = kamo::testing::findWindow("Ventana_Seguimiento_Notas")); }))
      return;
    auto& list = *qobject_cast<QTableView*>(w->Control(12));
    if (kamo::testing::waitUntil([&] { return list.model()->rowCount() == 29; })) {
      script(*w, list);
      scripted = true;
    }
    if (w->manager && !w->manager->Dead) w->close();
  });
}

// The program started, in an empty folder, on `school` named by KAMO_DATOS;
// the teacher of Matemática (subject 201) signs in, and `script` acts on the
// tracking window once its 29 lines show. Returns whether the script ran.
// Afterwards nothing but the INI's folder is in the program's folder.
bool runAsMathsTeacher(const std::string& datos, const std::function<void(fw::Window&, QTableView&)>& script) {
  TempDir here;
  const fs::path old = fs::current_path();
  fs::current_path(here.path());
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(here.file("config")));
  qputenv("KAMO_DATOS", QByteArray::fromStdString(datos));
  SetCommandLineOrigin(std::nullopt);
  GlobalErrors.Init(&CurrentGlobalErrorStatus);
  bool scripted = false;
  const bool ran = kamo::testing::runWithScript(
      EntryPoint, "Main", [](fw::Window& w) { return w.Control(2)->hasFocus(); },
      [&](fw::Window& main) {
        QTest::keyClicks(main.Control(2), "25987654");
        QTest::keyClick(main.Control(2), Qt::Key_Return);
        QTest::keyClicks(main.Control(7), "02111980");
        whenMathsListShows(script, scripted);
        QTest::keyClick(main.Control(7), Qt::Key_Return);
      },
      [](fw::Window&) {});
  fs::current_path(old);
  qunsetenv("KAMO_DATOS");
  store::setDefaultOrigin(store::Origin::folder("."));
  DctKill();  // what the thread's end does after the entry point
  for (const auto& entry : fs::directory_iterator(here.path()))
    EXPECT_EQ(entry.path().filename(), "config") << "made in the current folder";
  return ran && scripted;
}

// Types `mark` as the first line's annual mark, with the mouse to start the
// editor and Enter to save it.
void saveFirstMark(QTableView& list, const char* mark) {
  const QRect r = list.visualRect(list.model()->index(0, 1));
  QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, r.center());
  QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, r.center());
  QLineEdit* e = list.viewport()->findChild<QLineEdit*>("EditInPlace");
  ASSERT_NE(e, nullptr);
  e->selectAll();
  QTest::keyClicks(e, mark);
  QTest::keyClick(e, Qt::Key_Return);
}

// The school's teachers enrolled (kamo-datos docentes), and Fernández's
// first password as his slip gives it; empty when that failed.
std::string enrolledFirstPassword(const kamo::testing::ServerSchool& school) {
  TempDir slips;
  const auto enrolled = school.enrolTeachers(slips.file("claves.pdf"));
  EXPECT_EQ(enrolled.status, 0) << enrolled.err;
  return enrolled.status == 0 ? kamo::testing::firstPasswords(slips.file("claves.pdf"))[25987654] : std::string();
}

// A demo school on the tests' own server.
void makeDemoSchool(const School& school) {
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(school.origin(), said, error)) << error;
}

TEST(OnAServer, ATeacherSignsInAndSavesAMarkOnThePostgresSchoolNamedByKamoDatos) {
  School school(Engine::Postgres);
  ASSERT_SCHOOL(school);
  ASSERT_NO_FATAL_FAILURE(makeDemoSchool(school));
  // The first line of Matemática in alphabetical order.
  const Line before = storedLine(school.origin(), "Acuña, Sofía");
  EXPECT_TRUE(runAsMathsTeacher(school.datos(), [](fw::Window&, QTableView& list) { saveFirstMark(list, "8.25"); }));
  EXPECT_EQ(before.anual, "0.00");  // a failing mark, as the status rule leaves it
  EXPECT_EQ(before.estado, "COLOQUIO");
  const Line after = storedLine(school.origin(), "Acuña, Sofía");
  EXPECT_EQ(after.anual, "8.25");
  EXPECT_EQ(after.final, "8.25");  // a saved line is consistent with the mark it is saved with
  EXPECT_EQ(after.estado, "APRUEBA");
  EXPECT_EQ(after.operador, "Fernández de la Peña");
}

// What each of the teacher's actions costs in round trips to the server,
// counted by the latency benchmark's relay with no delay added: the files
// share one connection, set up once. Starting to edit reads the line; the
// hook's write then waits for the key that ends the editing, whose writes
// (the hooks' and the save) go together in one trip. "Salir" re-reads both
// lists' selected records in one, then reads and writes the subject's
// lines in two.
TEST(TeachersRoundTrips, EachActionTakesItsTripsOnTheOneConnectionOfTheProgram) {
  School school(Engine::Postgres);
  ASSERT_SCHOOL(school);
  ASSERT_NO_FATAL_FAILURE(makeDemoSchool(school));
  kamo::testing::PgServer& server = kamo::testing::PgServer::instance();
  kamo::bench::DelayProxy proxy((server.folder() / (".s.PGSQL." + std::to_string(server.port()))).string());
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  std::string dbname;
  std::istringstream words(school.datos());
  for (std::string w; words >> w;)
    if (w.rfind("dbname=", 0) == 0) dbname = w;
  ASSERT_FALSE(dbname.empty()) << school.datos();
  kamo::testing::RecordedErrors errors(GlobalErrors);
  std::map<std::string, std::int64_t> trips;
  auto counted = [&](const std::string& action, const std::function<void()>& act) {
    proxy.reset();
    act();
    trips[action] = proxy.counts().roundTrips;
  };
  const std::string datos = "host=127.0.0.1 port=" + std::to_string(proxy.port()) + " " + dbname + " user=postgres";
  EXPECT_TRUE(runAsMathsTeacher(datos, [&](fw::Window& w, QTableView& list) {
    const std::int64_t connections = proxy.counts().connections;
    auto& subjects = *qobject_cast<QComboBox*>(w.Control(3));
    subjects.setFocus();
    QTest::keyClick(&subjects, Qt::Key_Down);  // Física, without lines
    ASSERT_TRUE(kamo::testing::waitUntil([&] { return list.model()->rowCount() == 0; }));
    counted("opening a grade list", [&] {
      QTest::keyClick(&subjects, Qt::Key_Up);
      ASSERT_TRUE(kamo::testing::waitUntil([&] { return list.model()->rowCount() == 29; }));
    });
    const QRect cell = list.visualRect(list.model()->index(0, 1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, cell.center());
    QLineEdit* editor = nullptr;
    counted("starting to edit", [&] {
      QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, cell.center());
      editor = list.viewport()->findChild<QLineEdit*>("EditInPlace");
      ASSERT_TRUE(editor && kamo::testing::waitUntil([&] { return editor->isVisible(); }));
    });
    ASSERT_NE(editor, nullptr);
    editor->selectAll();
    QTest::keyClicks(editor, "8.25");
    counted("Enter", [&] {
      QTest::keyClick(editor, Qt::Key_Return);
      ASSERT_TRUE(kamo::testing::waitUntil([&] { return !editor->isVisible(); }));
    });
    counted("Salir", [&] { QTest::mouseClick(w.Control(13), Qt::LeftButton); });
    EXPECT_TRUE(w.manager && w.manager->Dead) << "\"Salir\" left the window open";
    EXPECT_EQ(proxy.counts().connections, 0) << "a connection made after the sign-in's";
    EXPECT_EQ(connections, 1) << "connections up to the grade list";
  }));
  for (const auto& m : errors.messages()) ADD_FAILURE() << "a notice: " << m.title << ": " << m.text;
  const std::map<std::string, std::int64_t> expected = {
      {"opening a grade list", 1}, {"starting to edit", 1}, {"Enter", 1}, {"Salir", 3}};
  EXPECT_EQ(trips, expected);
  const Line saved = storedLine(school.origin(), "Acuña, Sofía");
  EXPECT_EQ(saved.anual, "8.25");
  EXPECT_EQ(saved.estado, "APRUEBA");
}

// A teacher's sign-in reads who she is and the identities of the files her
// windows open in one round trip: naming the files costs the sign-in no
// trip, and their opens then cost none, each judged as its own (a file
// whose tables are not KAMO's stops nothing of the others), once: a second
// open reads again. Everything goes through the one connection the sign-in
// made.
TEST(TeachersRoundTrips, TheSignInReadsTheFilesIdentitiesInItsTripAndTheirOpensAskNothing) {
  kamo::testing::ServerSchool school;
  ASSERT_SERVER(school);
  const std::string first = enrolledFirstPassword(school);
  ASSERT_FALSE(first.empty());
  kamo::testing::PgServer& server = kamo::testing::PgServer::instance();
  kamo::bench::DelayProxy proxy((server.folder() / (".s.PGSQL." + std::to_string(server.port()))).string());
  ASSERT_TRUE(proxy.listening()) << proxy.error();
  const std::string where = school.pc().where;
  const store::Origin pc =
      store::Origin::parse("host=127.0.0.1 port=" + std::to_string(proxy.port()) + where.substr(where.find(" dbname=")));
  const std::string role = kamo::school::teacherRole(pc, 25987654);
  const kamo::testing::Answer renamed =
      kamo::testing::query(school.superuser(), "ALTER TABLE kaaprende_meta RENAME TO otra_cosa");
  ASSERT_TRUE(renamed.ok) << renamed.error;
  auto signIn = [&](const std::vector<const store::FileDesc*>& files) {
    store::signOutOfServers();
    store::bench::forgetTlsRefusals();  // each sign-in as a program's first
    EXPECT_TRUE(proxy.waitForOpenConnections(0, std::chrono::seconds(10)));
    proxy.reset();
    store::SignedIn who;
    const store::Status s = store::signInToServer(pc, role, first, who, files);
    EXPECT_TRUE(s.ok()) << s.describe();
    EXPECT_EQ(who.number, 25987654);
    return proxy.counts().roundTrips;
  };
  const std::int64_t alone = signIn({});
  EXPECT_EQ(signIn({&KAAPRENDE, &KAMATERIAS, &KALIBRETA}), alone) << "the identities cost the sign-in a trip";
  proxy.reset();
  store::DataFile aprende(KAAPRENDE, pc), materias(KAMATERIAS, pc), libreta(KALIBRETA, pc), again(KAAPRENDE, pc);
  EXPECT_EQ(aprende.open().code(), store::kNotADataFile);
  ASSERT_TRUE(materias.open().ok());
  ASSERT_TRUE(libreta.open().ok());
  EXPECT_EQ(proxy.counts().roundTrips, 0);
  EXPECT_EQ(again.open().code(), store::kNotADataFile);
  EXPECT_EQ(proxy.counts().roundTrips, 1);
  EXPECT_EQ(proxy.counts().connections, 0);
  store::signOutOfServers();
}

// Another station saves the line while the teacher types its mark: her
// Enter, whose writes (the editor's hooks and the save) go to the server
// together, is refused whole, the list shows the other station's mark,
// the message says how to recall the typing, and Ctrl+H brings it back.
TEST(OnAServer, AChangeMadeWhileTheTeacherTypedRefusesHerWholeEnterAndCtrlHRecallsTheTyping) {
  School school(Engine::Postgres);
  ASSERT_SCHOOL(school);
  ASSERT_NO_FATAL_FAILURE(makeDemoSchool(school));
  kamo::testing::RecordedErrors errors(GlobalErrors);
  EXPECT_TRUE(runAsMathsTeacher(school.datos(), [&](fw::Window&, QTableView& list) {
    const QRect r = list.visualRect(list.model()->index(0, 1));
    QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, r.center());
    QLineEdit* e = list.viewport()->findChild<QLineEdit*>("EditInPlace");
    ASSERT_TRUE(e && e->isVisible());
    // The other station's line, as it wrote it and as the server keeps it.
    auto otherStations = [&](bool change) {
      store::DataFile other(KALIBRETA, school.origin());
      KAL_RECORD line;
      other.bind(line.image());
      EXPECT_TRUE(other.open().ok());
      line.clear();
      line.COD_MATERIA = 201;
      std::string ansi;
      EXPECT_TRUE(store::cp::utf8ToAnsi("Acuña, Sofía", ansi).ok());
      line.ALUMNO = ansi;
      EXPECT_TRUE(other.fetch(KAL.CLAVE_CODMATERIA_ALUALFA).ok());
      if (change) {
        EXPECT_TRUE(line.EVALUACION_ANUAL.set(store::Dec::fromCents(910)).ok());
        EXPECT_TRUE(other.put().ok());
      }
      return std::string(reinterpret_cast<const char*>(line.image()), KAL_RECORD::kRecordBytes);
    };
    const std::string written = otherStations(true);
    e->selectAll();
    QTest::keyClicks(e, "8,25");
    QTest::keyClick(e, Qt::Key_Return);
    EXPECT_FALSE(e->isVisible());
    EXPECT_EQ(list.model()->index(0, 2).data().toString(), "9.10");
    ASSERT_EQ(errors.messages().size(), 1u);
    EXPECT_EQ(errors.messages()[0].title, "Record Was Not Updated");
    EXPECT_NE(errors.messages()[0].text.find("Ctrl+H"), std::string::npos) << errors.messages()[0].text;
    EXPECT_TRUE(otherStations(false) == written) << "a write of the refused Enter reached the line";

    QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, r.center());
    ASSERT_TRUE(e->isVisible());
    QTest::keyClick(e, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(e->text(), "8,25");
    QTest::keyClick(e, Qt::Key_Return);
  }));
  EXPECT_EQ(errors.messages().size(), 1u);
  const Line after = storedLine(school.origin(), "Acuña, Sofía");
  EXPECT_EQ(after.anual, "8.25");
  EXPECT_EQ(after.estado, "APRUEBA");
  EXPECT_EQ(after.operador, "Fernández de la Peña");
}

// The server closes every connection of the program while the teacher has
// the list open (a role's idle limit, a restart, an administrator): her next
// save goes through on new connections, with no notice.
TEST(OnAServer, ConnectionsTheServerClosedWhileTheTeacherReadCostNoSaveAndNoNotice) {
  School school(Engine::Postgres);
  ASSERT_SCHOOL(school);
  ASSERT_NO_FATAL_FAILURE(makeDemoSchool(school));
  kamo::testing::RecordedErrors errors(GlobalErrors);
  EXPECT_TRUE(runAsMathsTeacher(school.datos(), [&](fw::Window&, QTableView& list) {
    // Each ended and waited for (pg_terminate_backend's timeout).
    EXPECT_EQ(school.exec(KALIBRETA, "SELECT pg_terminate_backend(pid, 60000) FROM pg_stat_activity WHERE datname = "
                                     "current_database() AND pid <> pg_backend_pid()"),
              "");
    saveFirstMark(list, "7.50");
  }));
  for (const auto& m : errors.messages()) ADD_FAILURE() << "a notice: " << m.title << ": " << m.text;
  EXPECT_EQ(storedLine(school.origin(), "Acuña, Sofía").anual, "7.50");
}

// The server goes away while a teacher works and comes back: "Editar" cannot
// start, "Salir" says the subject was not recalculated and keeps the window
// open, a grade list read meanwhile shows its rows again at the next key once
// the server answers, and "Salir" then recalculates and closes.
TEST(OnAServer, WhenTheServerGoesAwayNothingIsHiddenAndTheWindowWaitsForIt) {
  School school(Engine::Postgres);
  ASSERT_SCHOOL(school);
  ASSERT_NO_FATAL_FAILURE(makeDemoSchool(school));
  kamo::testing::RecordedErrors errors(GlobalErrors);
  kamo::testing::PgServer& server = kamo::testing::PgServer::instance();
  EXPECT_TRUE(runAsMathsTeacher(school.datos(), [&](fw::Window& w, QTableView& list) {
    auto& subjects = *qobject_cast<QComboBox*>(w.Control(3));
    server.stop();
    QTest::mouseClick(w.Control(15), Qt::LeftButton);  // "Editar": the line cannot be read again
    EXPECT_FALSE(list.viewport()->findChild<QLineEdit*>("EditInPlace") &&
                 list.viewport()->findChild<QLineEdit*>("EditInPlace")->isVisible());
    QTest::mouseClick(w.Control(13), Qt::LeftButton);  // "Salir"
    EXPECT_FALSE(w.manager->Dead) << "the window closed without recalculating";
    ASSERT_FALSE(errors.messages().empty());
    EXPECT_EQ(errors.messages().back().title, "Salir");
    EXPECT_NE(errors.messages().back().text.find("no se recalculó"), std::string::npos);
    subjects.setCurrentIndex(1);  // Física, then Matemática again: neither can be read
    subjects.setCurrentIndex(0);
    EXPECT_EQ(list.model()->rowCount(), 0);
    EXPECT_FALSE(w.Control(15)->isEnabled());

    server.start();
    const std::size_t told = errors.messages().size();
    QTest::keyClick(&list, Qt::Key_Down);
    EXPECT_EQ(list.model()->rowCount(), 29) << "the list did not come back";
    EXPECT_TRUE(w.Control(15)->isEnabled());
    EXPECT_EQ(subjects.currentText(), "Matemática");
    QTest::mouseClick(w.Control(13), Qt::LeftButton);
    EXPECT_TRUE(w.manager->Dead);
    EXPECT_EQ(errors.messages().size(), told) << errors.messages().back().text;
  }));
  if (!server.running()) server.start();
  // "Salir" recalculated: 3.75 fails, so the rule leaves 0.00 and COLOQUIO.
  const Line after = storedLine(school.origin(), "Acuña, Sofía");
  EXPECT_EQ(after.anual, "0.00");
  EXPECT_EQ(after.final, "0.00");
  EXPECT_EQ(after.estado, "COLOQUIO");
  EXPECT_EQ(after.operador, "Fernández de la Peña");
}

// A school whose server lets the teachers' role change only what the program
// changes (kamo-datos permisos): the program opens every file with those
// rights without a word, saves a mark, and "Salir" recalculates; the history
// an auditor reads names the role and the server's time.
TEST(OnAServer, ATeacherWithOnlyTheRightsPermisosGivesWorksWithoutANoticeAndTheServerLogsIt) {
  kamo::testing::ServerSchool school;
  ASSERT_SERVER(school);
  kamo::testing::RecordedErrors errors(GlobalErrors);
  const auto now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  const std::int64_t from = now();
  EXPECT_TRUE(runAsMathsTeacher(school.as(school.teachers()), [](fw::Window& w, QTableView& list) {
    saveFirstMark(list, "8.25");
    QTest::mouseClick(w.Control(13), Qt::LeftButton);  // "Salir": recalculates the subject and ends
    EXPECT_TRUE(w.manager->Dead);
  }));
  const std::int64_t to = now();
  for (const auto& m : errors.messages()) ADD_FAILURE() << "a notice: " << m.title << ": " << m.text;
  const store::Origin owner = store::Origin::parse(school.as(school.owner()));
  const Line after = storedLine(owner, "Acuña, Sofía");
  EXPECT_EQ(after.anual, "8.25");
  EXPECT_EQ(after.final, "8.25");
  EXPECT_EQ(after.estado, "APRUEBA");
  // Salir recalculated the rest too: a line that had 3.75 is now COLOQUIO.
  const std::string recalculated = kamo::testing::query(
      school.superuser(), "SELECT count(*) FROM kalibreta_changes WHERE by_server AND station_user = '" +
                              school.teachers() + "' AND at_ms BETWEEN " + std::to_string(from - 1000) + " AND " +
                              std::to_string(to + 1000)).value;
  EXPECT_GE(std::stoi(recalculated), 2) << "the save and Salir's recalculation, logged by the server";
  const auto history = kamo::testing::datos(
      {"historial", "--materia", "201", "--csv", "--datos", school.as(school.auditors())});
  EXPECT_EQ(history.status, 0) << history.err;
  EXPECT_NE(history.out.find(school.teachers() + " desde local (según el servidor"), std::string::npos)
      << history.out.substr(0, 2000);
}

TEST(OnAServer, TheDataOriginComesFromTheCommandLineTheEnvironmentTheIniOrTheCurrentFolder) {
  TempDir here;
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(here.file("config")));
  INIMgr.Init("KAMOAPP.INI");
  const struct {
    const char* name;
    std::optional<std::string> commandLine;
    const char* env;  // null: unset
    const char* ini;  // null: no key
    store::Origin::Kind kind;
    std::string where;
  } cases[] = {
      {"nothing set", std::nullopt, nullptr, nullptr, store::Origin::Kind::Folder, "."},
      {"the INI", std::nullopt, nullptr, "service=escuela", store::Origin::Kind::Server, "service=escuela"},
      {"the environment over the INI", std::nullopt, "/srv/escuela", "service=escuela", store::Origin::Kind::Folder,
       "/srv/escuela"},
      {"the command line over both", std::string("postgresql://srv/escuela"), "/srv/escuela", "service=escuela",
       store::Origin::Kind::Server, "postgresql://srv/escuela"},
      {"an empty variable counts as unset", std::nullopt, "", "/srv/notas", store::Origin::Kind::Folder, "/srv/notas"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.env) qputenv("KAMO_DATOS", c.env);
    else qunsetenv("KAMO_DATOS");
    INIMgr.Update("Datos", "Origen", c.ini ? std::optional<std::string_view>(c.ini) : std::nullopt);
    const DataOriginChoice choice = ChooseDataOrigin(c.commandLine);
    EXPECT_EQ(choice.origin.kind, c.kind);
    EXPECT_EQ(choice.origin.where, c.where);
  }
  qunsetenv("KAMO_DATOS");
  INIMgr.Kill();
}

}  // namespace

// A school where each teacher signs in with a role of their own (kamo-datos
// docentes), named on the PC without any role or password. Fernández signs
// in: a wrong password is refused with the one message; the first password
// opens the change of password at once; then a mark is saved and "Salir"
// recalculates. The history an auditor reads names him, and only the
// password he chose opens his role afterwards.
TEST(OnAServer, ATeacherSignsInWithTheFirstPasswordChangesItSavesAndTheHistoryNamesHim) {
  kamo::testing::ServerSchool school;
  ASSERT_SERVER(school);
  const std::string first = enrolledFirstPassword(school);
  ASSERT_FALSE(first.empty());
  const std::string chosen = "mi-clave-propia";
  kamo::testing::RecordedErrors errors(GlobalErrors);

  TempDir here;
  const fs::path old = fs::current_path();
  fs::current_path(here.path());
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(here.file("config")));
  qputenv("KAMO_DATOS", QByteArray::fromStdString(school.pc().where));
  SetCommandLineOrigin(std::nullopt);
  GlobalErrors.Init(&CurrentGlobalErrorStatus);
  QString refusal, firstTime;
  bool saved = false, scripted = false;
  const bool ran = kamo::testing::runWithScript(
      EntryPoint, "Main", [](fw::Window& w) { return w.Control(2)->hasFocus(); },
      [&](fw::Window& main) {
        auto said = [&] { return qobject_cast<QLabel*>(main.Control(16))->text(); };
        QTest::keyClicks(main.Control(2), "25987654");
        QTest::keyClick(main.Control(2), Qt::Key_Return);
        QTest::keyClicks(main.Control(7), "02111980");
        QTest::keyClick(main.Control(7), Qt::Key_Return);  // Enter after the date: on to the password
        EXPECT_TRUE(main.Control(11)->hasFocus());
        QTest::keyClicks(main.Control(11), "no-es-esta");
        QTest::keyClick(main.Control(11), Qt::Key_Return);
        refusal = said();
        EXPECT_TRUE(qobject_cast<QLineEdit*>(main.Control(11))->text().isEmpty());
        // The right password with a wrong date: the same message.
        auto* date = qobject_cast<QLineEdit*>(main.Control(7));
        auto retype = [&](const char* day) {
          date->setFocus();
          date->clear();
          date->setCursorPosition(0);
          QTest::keyClicks(date, day);
        };
        retype("03111980");
        QTest::keyClicks(main.Control(11), QString::fromStdString(first));
        QTest::keyClick(main.Control(11), Qt::Key_Return);
        EXPECT_EQ(said(), refusal);
        EXPECT_TRUE(date->hasFocus());
        retype("02111980");
        QTest::keyClick(date, Qt::Key_Return);  // on to the password, which was cleared
        EXPECT_TRUE(main.Control(11)->hasFocus());
        QTest::keyClicks(main.Control(11), QString::fromStdString(first));
        QTest::keyClick(main.Control(11), Qt::Key_Return);
        firstTime = said();
        if (!main.Control(13)->hasFocus()) {
          ADD_FAILURE() << "no change of password: " << firstTime.toStdString();
          main.close();
          return;
        }
        QTest::keyClicks(main.Control(13), QString::fromStdString(chosen));
        QTest::keyClick(main.Control(13), Qt::Key_Return);  // on to the repetition
        QTest::keyClicks(main.Control(15), QString::fromStdString(chosen));
        whenMathsListShows(
            [&](fw::Window& w, QTableView& list) {
              saveFirstMark(list, "8.25");
              QTest::mouseClick(w.Control(13), Qt::LeftButton);  // "Salir": recalculates and ends
              saved = w.manager == nullptr || w.manager->Dead;
            },
            scripted);
        QTest::keyClick(main.Control(15), Qt::Key_Return);
      },
      [](fw::Window&) {});
  fs::current_path(old);
  qunsetenv("KAMO_DATOS");
  store::setDefaultOrigin(store::Origin::folder("."));
  DctKill();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(scripted);
  EXPECT_TRUE(saved);
  EXPECT_EQ(refusal, "El D.N.I., la fecha de nacimiento o la contraseña no son correctos.");
  EXPECT_EQ(firstTime, "Es su contraseña primera: elija una nueva, que solo usted sepa.");
  for (const auto& m : errors.messages()) ADD_FAILURE() << "a notice: " << m.title << ": " << m.text;

  const Line after = storedLine(store::Origin::parse(school.as(school.owner())), "Acuña, Sofía");
  EXPECT_EQ(after.anual, "8.25");
  EXPECT_EQ(after.estado, "APRUEBA");
  const std::string role = kamo::school::teacherRole(school.pc(), 25987654);
  const auto history =
      kamo::testing::datos({"historial", "KALIBRETA", "--materia", "201", "--datos", school.as(school.auditors())});
  EXPECT_NE(history.out.find("Fernández de la Peña, José Ignacio (" + role + ") desde local"), std::string::npos)
      << history.out << history.err;
  store::SignedIn who;
  EXPECT_EQ(store::signInToServer(school.pc(), role, first, who).code(), store::kAccessDenied);
  EXPECT_TRUE(store::signInToServer(school.pc(), role, chosen, who).ok());
  store::signOutOfServers();
}
