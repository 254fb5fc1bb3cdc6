// The tracking window: the subject list, the grade list, editing the annual
// mark in place with each key, the status rule and "Salir", checked in the
// data file afterwards.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QComboBox>
#include <QFontInfo>
#include <QHeaderView>
#include <QKeySequence>
#include <QWheelEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QtTest/QTest>
#include <cmath>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "datos.h"
#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "framework/fonts.h"
#include "framework/message_box.h"
#include "framework/browse_view.h"
#include "grade_book.h"
#include "gui_driver.h"
#include "historial_lines.h"
#include "school_folder.h"
#include "procedures/planilla.h"
#include "procedures/procedures.h"
#include "recording_errors.h"
#include "second_copy.h"
#include "store/codepage.h"
#include "store/testing/faults.h"
#include "temp_dir.h"
#include "tracking_driver.h"

namespace {

namespace fs = std::filesystem;
using namespace kamo::testing::tracking;
using kamo::testing::RecordedErrors;
using kamo::testing::TempDir;
using kamo::testing::waitUntil;
using store::Dec;

constexpr const char* kTeacher = "Fernández de la Peña, José Ignacio";  // longer than 20 characters

struct Line {
  std::int32_t nro;
  std::int32_t materia;
  const char* alumno;
  std::int64_t anual, final;
  const char* etado;
};

struct Stored {
  std::int64_t anual, final;
  std::string etado, ingreso, operador;
  std::int32_t legajo;
  std::string alumno;
};

std::string ansi(const char* utf8) {
  std::string out;
  EXPECT_TRUE(store::cp::utf8ToAnsi(utf8, out).ok());
  return out;
}

class Tracking : public kamo::testing::SchoolFolder {
 protected:
  void FillFolder() override {
    {
      store::DataFile f(KAMATERIAS);
      KAM_RECORD r;
      f.bind(r.image(), r.memo());
      ASSERT_TRUE(f.create().ok());
      ASSERT_TRUE(f.open().ok());
      const struct {
        std::int32_t nro, dni;
        const char *profesor, *materia, *ciclo;
        std::int16_t curso;
      } subjects[] = {{201, 25987654, kTeacher, "Matemática", "Ciclo Orientado", 5},
                      {301, 30555111, "Núñez, Sofía", "Lengua", "Ciclo Orientado", 4},
                      {202, 25987654, kTeacher, "Física", "Ciclo Básico", 3},
                      {203, 25987654, kTeacher, "Química", "Ciclo Orientado", 5}};
      for (const auto& s : subjects) {
        r.clear();
        r.NRO_REGISTRO = s.nro;
        r.DNI_DOCENTE = s.dni;
        r.PROFESOR = ansi(s.profesor);
        r.MATERIA = ansi(s.materia);
        r.CICLO = ansi(s.ciclo);
        r.CURSO = s.curso;
        r.DIVISION = "B";
        r.ESPECIALIDAD = "Ciencias Naturales";
        ASSERT_TRUE(f.add().ok());
      }
    }
    seedLines({{1, 201, "Zárate, Ana", 700, 700, "APRUEBA"},
               {2, 201, "Acosta, Luis", 400, 0, "COLOQUIO"},
               {3, 201, "acuña, Eva", 825, 0, ""},
               {4, 301, "Otra, Materia", 300, 300, "X"},
               {5, 203, "Benítez, Juan", 950, 700, "APRUEBA"}});
  }
  void SetUp() override {
    SchoolFolder::SetUp();
    if (HasFatalFailure()) return;
    kamo::testing::tracking::signedIn(25987654);
  }
  void TearDown() override {
    Relate::KAMATERIAS->Close(0);
    SchoolFolder::TearDown();
  }

 public:  // the helpers below drive the window, also from the tables of cases
  static void seedLines(std::initializer_list<Line> lines) {
    kamo::testing::writeGradeBook([&](store::DataFile& f, KAL_RECORD& r) {
      for (const Line& l : lines) {
        r.clear();
        r.NRO_REGISTRO = l.nro;
        r.NRO_LEGAJO = 1000 + l.nro;
        r.COD_MATERIA = l.materia;
        r.ALUMNO = ansi(l.alumno);
        ASSERT_TRUE(r.EVALUACION_ANUAL.set(Dec::fromCents(l.anual)).ok());
        ASSERT_TRUE(r.FINAL.set(Dec::fromCents(l.final)).ok());
        r.ETADO = l.etado;
        ASSERT_TRUE(f.add().ok());
      }
    });
  }

  static Stored stored(std::int32_t nro) {
    store::DataFile f(KALIBRETA);
    KAL_RECORD r;
    f.bind(r.image());
    EXPECT_TRUE(f.open(store::kSharedReadOnly).ok());
    r.NRO_REGISTRO = nro;
    EXPECT_TRUE(f.fetch(KAL.CLAVE_PRIMARIA).ok());
    return {r.EVALUACION_ANUAL.get().cents(), r.FINAL.get().cents(), std::string(r.ETADO.view()),
            std::string(r.INGRESO.view()), std::string(r.OPERADOR.view()), r.NRO_LEGAJO.get(),
            std::string(r.ALUMNO.view())};
  }

  // The three lines of subject 201 as the status rule leaves them after
  // "Salir": 4.00 fails (0.00, COLOQUIO); 7.00 and 8.25 pass with their mark.
  static void expectSubjectRecalculated() {
    const struct {
      std::int32_t nro;
      std::int64_t anual, final;
      const char* etado;
    } expected[] = {{2, 0, 0, "COLOQUIO"}, {1, 700, 700, "APRUEBA"}, {3, 825, 825, "APRUEBA"}};
    for (const auto& x : expected) {
      SCOPED_TRACE(x.nro);
      const Stored s = stored(x.nro);
      EXPECT_EQ(s.anual, x.anual);
      EXPECT_EQ(s.final, x.final);
      EXPECT_EQ(s.etado.substr(0, std::strlen(x.etado)), x.etado);
    }
  }

  // Runs the tracking window with `script`; afterwards closes it the way the
  // system would (no recalculation) unless the script closed it.
  void run(const std::function<void(fw::Window&)>& script) {
    const bool ran = kamo::testing::runWithScript(
        Ventana_Seguimiento_Notas, "Ventana_Seguimiento_Notas",
        [](fw::Window& w) { return QApplication::activeWindow() == &w; }, script,
        [](fw::Window& w) { w.close(); });  // the system's close command
    EXPECT_TRUE(ran) << "the tracking window never opened";
  }

  // Another teacher's station reads grade line `nro` and erases it, or
  // changes its annual mark to `anual`.
  static void elsewhere(std::int32_t nro, std::optional<std::int64_t> anual) {
    store::DataFile other(KALIBRETA);
    KAL_RECORD r;
    other.bind(r.image());
    ASSERT_TRUE(other.open().ok());
    r.NRO_REGISTRO = nro;
    ASSERT_TRUE(other.fetch(KAL.CLAVE_PRIMARIA).ok());
    if (!anual) {
      ASSERT_TRUE(other.erase().ok());
      return;
    }
    ASSERT_TRUE(r.EVALUACION_ANUAL.set(Dec::fromCents(*anual)).ok());
    ASSERT_TRUE(other.put().ok());
  }
  static void eraseElsewhere(std::int32_t nro) { elsewhere(nro, std::nullopt); }
  static void changeElsewhere(std::int32_t nro, std::int64_t anual) { elsewhere(nro, anual); }
  // The menu a key or click has just popped up, if any.
  static QMenu* popupMenu() {
    QMenu* m = nullptr;
    waitUntil([&] { return (m = qobject_cast<QMenu*>(QApplication::activePopupWidget())) != nullptr; }, 1000);
    return m;
  }
};

const std::string kOperador = "Fern\xE1ndez de la Pe\xF1" "a";  // the first 20 characters of the name

TEST_F(Tracking, ShowsTheTeachersSubjectsAndTheSelectedSubjectsLinesByName) {
  run([](fw::Window& w) {
    EXPECT_EQ(label(w, 1), QString::fromUtf8(kTeacher));
    QComboBox& list = subjects(w);
    ASSERT_EQ(list.count(), 3);  // only this teacher's, in the order of their records
    EXPECT_EQ(list.itemText(0), "Matemática");
    EXPECT_EQ(list.itemText(1), "Física");
    EXPECT_EQ(list.itemText(2), "Química");
    EXPECT_EQ(label(w, 9), "Matemática");
    EXPECT_EQ(label(w, 5), "Ciclo Orien");  // 11 characters
    EXPECT_EQ(label(w, 6), "5");
    // Names as stored: upper case before lower case.
    ASSERT_EQ(grades(w).model()->rowCount(), 3);
    EXPECT_EQ(cell(w, 0, 1), "Acosta, Luis");
    EXPECT_EQ(cell(w, 1, 1), "Zárate, Ana");
    EXPECT_EQ(cell(w, 2, 1), "acuña, Eva");
    EXPECT_EQ(cell(w, 0, 2), "4.00");
    EXPECT_EQ(cell(w, 0, 0), "      1002");  // leading blanks to 10 characters
    EXPECT_EQ(grades(w).model()->headerData(0, Qt::Horizontal).toString(), "Nº Legajo");
    EXPECT_TRUE(w.Control(15)->isEnabled());
    EXPECT_FALSE(w.Control(14)->isVisible());
    EXPECT_FALSE(w.Control(16)->isEnabled());
    EXPECT_EQ(KAL.NRO_REGISTRO, 2);  // the selected row is in the buffer

    list.setCurrentIndex(2);  // Química
    EXPECT_EQ(label(w, 9), "Química");
    ASSERT_EQ(grades(w).model()->rowCount(), 1);
    EXPECT_EQ(cell(w, 0, 1), "Benítez, Juan");
  });
}

// Every widget of the window is drawn with one of the stand-in families the
// package brings; a font name outside the substitution table would fall back
// to a wider face and push the buttons off the screen.
TEST_F(Tracking, EveryWidgetIsDrawnWithAFamilyThePackageBrings) {
  QStringList ours;
  for (const fw::FontSubstitute& s : fw::fontSubstitutes()) ours << s.drawnWith;
  run([&](fw::Window& w) {
    const QList<QWidget*> widgets = w.findChildren<QWidget*>();
    ASSERT_FALSE(widgets.isEmpty());
    for (const QWidget* widget : widgets) {
      // Scroll bars draw no text; a popup menu is the desktop's, like any
      // program's.
      if (qobject_cast<const QScrollBar*>(widget) || qobject_cast<const QMenu*>(widget)) continue;
      EXPECT_TRUE(ours.contains(QFontInfo(widget->font()).family()))
          << widget->metaObject()->className() << " in "
          << (widget->parentWidget() ? widget->parentWidget()->metaObject()->className() : "none") << " drawn with " << QFontInfo(widget->font()).family().toStdString();
    }
  });
}

TEST_F(Tracking, ASubjectWithoutLinesShowsAnEmptyListAndNoEditing) {
  run([](fw::Window& w) {
    subjects(w).setCurrentIndex(1);  // Física
    EXPECT_EQ(grades(w).model()->rowCount(), 0);
    EXPECT_FALSE(w.Control(15)->isEnabled());
    EXPECT_EQ(KAL.COD_MATERIA, 0);  // the whole buffer cleared
    EXPECT_TRUE(KAL.ALUMNO.blank());
  });
}

TEST_F(Tracking, EnterSavesTheTypedMarkWithTheRuleAppliedToIt) {
  run([](fw::Window& w) {
    QLineEdit& e = edit(w, 1);  // Zárate, 7.00
    EXPECT_EQ(e.text(), "7.00");
    type(e, "8,5");
    QTest::keyClick(&e, Qt::Key_Return);
    EXPECT_FALSE(e.isVisible());
    EXPECT_EQ(cell(w, 1, 2), "8.50");
  });
  const Stored s = stored(1);
  EXPECT_EQ(s.anual, 850);
  EXPECT_EQ(s.final, 850);
  EXPECT_EQ(s.etado, "APRUEBA" + std::string(13, ' '));
  EXPECT_EQ(s.ingreso, "APP" + std::string(7, ' '));
  EXPECT_EQ(s.operador, kOperador);
  EXPECT_TRUE(errors_.messages().empty());
}

TEST_F(Tracking, AFailingMarkIsSavedConsistently) {
  run([](fw::Window& w) {
    QLineEdit& e = edit(w, 1);  // 7.00, APRUEBA
    type(e, "5");
    QTest::keyClick(&e, Qt::Key_Tab);
  });
  const Stored s = stored(1);
  EXPECT_EQ(s.anual, 0);
  EXPECT_EQ(s.final, 0);
  EXPECT_EQ(s.etado.substr(0, 8), "COLOQUIO");
}

TEST_F(Tracking, DownAndUpSaveAndGoOnEditingTheNextRowAndTheLastRowStays) {
  run([](fw::Window& w) {
    QLineEdit& e = edit(w, 0);  // Acosta 4.00: the editor opens on the stored mark
    EXPECT_EQ(e.text(), "4.00");
    type(e, "6");
    QTest::keyClick(&e, Qt::Key_Down);
    EXPECT_TRUE(e.isVisible());
    EXPECT_EQ(grades(w).currentIndex().row(), 1);
    type(e, "9.5");
    QTest::keyClick(&e, Qt::Key_Down);  // to the last row
    type(e, "10");
    QTest::keyClick(&e, Qt::Key_Down);  // no row below: saved, stays
    EXPECT_EQ(grades(w).currentIndex().row(), 2);
    EXPECT_TRUE(e.isVisible());
    type(e, "7");
    QTest::keyClick(&e, Qt::Key_Up);
    EXPECT_EQ(grades(w).currentIndex().row(), 1);
    QTest::keyClick(&e, Qt::Key_Escape);
    EXPECT_FALSE(e.isVisible());
  });
  EXPECT_EQ(stored(2).anual, 600);
  EXPECT_EQ(stored(2).final, 600);
  EXPECT_EQ(stored(1).anual, 950);
  EXPECT_EQ(stored(1).final, 950);
  EXPECT_EQ(stored(3).anual, 700);
  EXPECT_EQ(stored(3).etado.substr(0, 7), "APRUEBA");
}

TEST_F(Tracking, ShiftTabStaysOnTheColumn) {
  run([](fw::Window& w) {
    QLineEdit& e = edit(w, 1);
    type(e, "9");
    QTest::keyClick(&e, Qt::Key_Backtab);
    EXPECT_TRUE(e.isVisible());
    EXPECT_EQ(grades(w).currentIndex().row(), 1);
    QTest::keyClick(&e, Qt::Key_Return);
    EXPECT_FALSE(e.isVisible());
  });
  EXPECT_EQ(stored(1).anual, 900);
}

TEST_F(Tracking, EscKeepsTheStoredMarksButTheStampIsWritten) {
  run([](fw::Window& w) {
    QLineEdit& e = edit(w, 0);  // Acosta 4.00 / 0 / COLOQUIO
    type(e, "9");
    QTest::keyClick(&e, Qt::Key_Escape);
    EXPECT_FALSE(e.isVisible());
    EXPECT_EQ(cell(w, 0, 2), "4.00");
  });
  const Stored s = stored(2);
  EXPECT_EQ(s.anual, 400);
  EXPECT_EQ(s.ingreso.substr(0, 3), "APP");
  EXPECT_EQ(s.operador, kOperador);
}

// The change log of the grade book as kamo-datos historial tells it: the CSV
// lines of the changes ("cambio") to the line of student `legajo`.
std::vector<std::string> historyOf(std::int32_t legajo) {
  std::ostringstream out, err;
  EXPECT_EQ(kamo::datos::run({"historial", "--csv", "--legajo", std::to_string(legajo), "--dir", "."}, out, err), 0)
      << err.str();
  return kamo::testing::historialLines(out.str(), {",cambio,"});
}

// The field a historial CSV line is about.
std::string fieldOf(const std::string& line) {
  const auto at = line.find(",cambio,") + 8;
  return line.substr(at, line.find(',', at) - at);
}

TEST_F(Tracking, AnEditedMarkShowsInTheHistoryWithItsBeforeAndAfterAndTheTeacher) {
  run([](fw::Window& w) {
    QLineEdit& e = edit(w, 1);  // Zárate, 7.00
    type(e, "8,5");
    QTest::keyClick(&e, Qt::Key_Return);
  });
  const std::vector<std::string> lines = historyOf(1001);
  std::set<std::string> fields;
  for (const std::string& l : lines) {
    fields.insert(fieldOf(l));
    EXPECT_NE(l.find(",Fernández de la Peña,"), std::string::npos) << l;
  }
  EXPECT_EQ(fields, (std::set<std::string>{"KAL:EVALUACION_ANUAL", "KAL:FINAL", "KAL:INGRESO", "KAL:OPERADOR"}));
  bool mark = false;
  for (const std::string& l : lines) mark = mark || l.ends_with(",KAL:EVALUACION_ANUAL,7.00,8.50");
  EXPECT_TRUE(mark) << ::testing::PrintToString(lines);
  EXPECT_TRUE(historyOf(1003).empty());
}

TEST_F(Tracking, EscAfterTheStampLogsOnlyTheStamp) {
  run([](fw::Window& w) {
    QLineEdit& e = edit(w, 0);  // Acosta 4.00 / 0 / COLOQUIO
    type(e, "9");
    QTest::keyClick(&e, Qt::Key_Escape);
  });
  std::set<std::string> fields;
  for (const std::string& l : historyOf(1002)) fields.insert(fieldOf(l));
  EXPECT_EQ(fields, (std::set<std::string>{"KAL:INGRESO", "KAL:OPERADOR"}));
  // One entry: the stamp's; the rewrites of the same image after it add none.
  store::DataFile f(KALIBRETA);
  ASSERT_TRUE(f.open(store::kSharedReadOnly).ok());
  int puts = 0;
  ASSERT_TRUE(f.readChanges({}, [&](const store::ChangeEntry& e) {
                 puts += e.kind == store::ChangeKind::Put;
                 return true;
               }).ok());
  EXPECT_EQ(puts, 1);
}

TEST_F(Tracking, SalirLogsOneEntryForEachLineWhoseValuesChanged) {
  // Each line's image and record number as stored, and its entries so far.
  auto snapshot = [] {
    std::map<std::int64_t, std::pair<std::string, int>> lines;
    store::DataFile f(KALIBRETA);
    KAL_RECORD r;
    f.bind(r.image());
    EXPECT_TRUE(f.open(store::kSharedReadOnly).ok());
    EXPECT_TRUE(f.setPhysical().ok());
    while (f.next().ok())
      lines[f.position().recno].first.assign(reinterpret_cast<const char*>(r.image()), KALIBRETA.recordSize);
    EXPECT_TRUE(f.readChanges({}, [&](const store::ChangeEntry& e) {
                   ++lines[e.recno].second;
                   return true;
                 }).ok());
    return lines;
  };
  const auto before = snapshot();
  run([](fw::Window& w) { QTest::mouseClick(w.Control(13), Qt::LeftButton); });
  const auto after = snapshot();
  ASSERT_EQ(after.size(), before.size());
  int changed = 0;
  for (const auto& [recno, line] : after) {
    SCOPED_TRACE(recno);
    const bool differs = line.first != before.at(recno).first;
    changed += differs;
    EXPECT_EQ(line.second - before.at(recno).second, differs ? 1 : 0);
  }
  EXPECT_EQ(changed, 3);  // the subject's three lines
}

TEST_F(Tracking, LeavingTheEditorSavesTheRow) {
  run([](fw::Window& w) {
    QLineEdit& e = edit(w, 2);  // acuña 8.25
    type(e, "6.5");
    w.Control(3)->setFocus(Qt::MouseFocusReason);  // as a click elsewhere would
    EXPECT_TRUE(waitUntil([&] { return !e.isVisible(); }));
  });
  EXPECT_EQ(stored(3).anual, 650);
  EXPECT_EQ(stored(3).final, 650);
}

TEST_F(Tracking, TheEditorTakesOnlyAMarkItsColumnCanHold) {
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {{"7a", "7"}, {"123", "12"}, {"9.999", "9.99"}, {"8,25", "8,25"}, {"-3", "-3"}, {"3-", "3"}, {"1.2.3", "1.23"}};
  run([&](fw::Window& w) {
    QLineEdit& e = edit(w, 1);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed);
      type(e, c.typed);
      EXPECT_EQ(e.text(), c.shown);
    }
    QTest::keyClick(&e, Qt::Key_Escape);
  });
}

TEST_F(Tracking, SalirRecalculatesEveryLineOfTheSubjectAndLeavesTheOthers) {
  const Stored other = stored(4), otherSubject = stored(5);
  run([](fw::Window& w) {
    QTest::mouseClick(w.Control(13), Qt::LeftButton);
    EXPECT_TRUE(w.manager->Dead);
  });
  expectSubjectRecalculated();
  for (const std::int32_t nro : {2, 1, 3}) {
    SCOPED_TRACE(nro);
    const Stored s = stored(nro);
    EXPECT_EQ(s.ingreso.substr(0, 3), "APP");
    EXPECT_EQ(s.operador, kOperador);
  }
  const Stored after4 = stored(4), after5 = stored(5);
  EXPECT_EQ(after4.anual, other.anual);
  EXPECT_EQ(after4.etado, other.etado);
  EXPECT_EQ(after4.ingreso, other.ingreso);
  EXPECT_EQ(after5.final, otherSubject.final);
}

// A read or a write that fails during "Salir" leaves the subject not
// recalculated, not one line of it: the teacher is told so after the failure
// itself, the window stays open, and "Salir" once the disk answers again
// recalculates and closes.
TEST_F(Tracking, SalirThatCannotRecalculateSaysSoAndKeepsTheWindowOpen) {
  const struct {
    const char* when;
    store::faults::Op op;
    int skip;
    const char* failure;  // the file manager's message before the notice
  } cases[] = {{"a line cannot be written", store::faults::Op::Write, 1, "Record was not updated"},
               {"the grade book cannot be read to the end", store::faults::Op::Read, 3, "Record Retrieval Error"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.when);
    errors_.sink.messages.clear();
    std::vector<Stored> before;
    for (const std::int32_t nro : {1, 2, 3}) before.push_back(stored(nro));
    run([&](fw::Window& w) {
      store::faults::plan(c.op, store::kStorageError, "KALIBRETA.TPS", c.skip);
      QTest::mouseClick(w.Control(13), Qt::LeftButton);
      store::faults::clearAll();
      EXPECT_FALSE(w.manager->Dead) << "the window closed without recalculating";
      for (const std::int32_t nro : {1, 2, 3}) {
        const Stored now = stored(nro), was = before[static_cast<std::size_t>(nro - 1)];
        EXPECT_EQ(std::tie(now.final, now.etado, now.ingreso, now.operador),
                  std::tie(was.final, was.etado, was.ingreso, was.operador))
            << "line " << nro << " was recalculated by a Salir that failed";
      }
      ASSERT_EQ(errors_.messages().size(), 2u);
      EXPECT_EQ(errors_.messages()[0].title, c.failure);
      EXPECT_EQ(errors_.messages()[1].title, "Salir");
      EXPECT_NE(errors_.messages()[1].text.find("no se recalculó"), std::string::npos);
      EXPECT_EQ(grades(w).model()->rowCount(), 3) << "the list shows its lines again";
      QTest::mouseClick(w.Control(13), Qt::LeftButton);
      EXPECT_TRUE(w.manager->Dead);
    });
    EXPECT_EQ(errors_.messages().size(), 2u) << "the second Salir said nothing";
    expectSubjectRecalculated();
  }
}

// A grade list cut short by a failed read (here the disk's; a server that
// went away fails the same way) shows its rows again at the teacher's next
// key or click, once the file answers: it is never left empty with "Editar"
// disabled.
TEST_F(Tracking, AListCutShortByAFailedReadIsReadAgainAtTheNextKeyOrClick) {
  const struct {
    const char* how;
    std::function<void(fw::Window&)> act;
  } ways[] = {
      {"a key in the list", [](fw::Window& w) { QTest::keyClick(&grades(w), Qt::Key_Down); }},
      {"a click on the list", [](fw::Window& w) { QTest::mouseClick(grades(w).viewport(), Qt::LeftButton, {}, {5, 5}); }},
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way.how);
    run([&](fw::Window& w) {
      errors_.sink.messages.clear();
      grades(w).setFocus();
      store::faults::plan(store::faults::Op::Read, store::kStorageError, "KALIBRETA.TPS");
      subjects(w).setCurrentIndex(2);  // Química: its only line cannot be read
      store::faults::clearAll();
      EXPECT_EQ(grades(w).model()->rowCount(), 0);
      EXPECT_FALSE(w.Control(15)->isEnabled());
      ASSERT_EQ(errors_.messages().size(), 1u);
      EXPECT_EQ(errors_.messages()[0].title, "Record Retrieval Error");
      way.act(w);
      ASSERT_EQ(grades(w).model()->rowCount(), 1);
      EXPECT_EQ(cell(w, 0, 1), "Benítez, Juan");
      EXPECT_TRUE(w.Control(15)->isEnabled());
      EXPECT_EQ(errors_.messages().size(), 1u);
    });
  }
}

// Marks run from 0 to 10. A value outside is refused with a message whatever
// key would take it; the cell keeps its value and the teacher types again.
TEST_F(Tracking, AMarkOutsideZeroToTenIsRefusedAndTheCellKeepsItsValue) {
  const struct {
    const char* typed;
    Qt::Key key;
  } cases[] = {{"11", Qt::Key_Return}, {"-1", Qt::Key_Return}, {"10.01", Qt::Key_Down},
               {"-0.5", Qt::Key_Up},   {"99", Qt::Key_Tab}};
  run([&](fw::Window& w) {
    QLineEdit& e = edit(w, 1);  // Zárate 7.00
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed);
      const std::size_t before = errors_.messages().size();
      type(e, c.typed);
      QTest::keyClick(&e, c.key);
      ASSERT_EQ(errors_.messages().size(), before + 1);
      EXPECT_EQ(errors_.messages().back().title, "Nota fuera de rango");
      EXPECT_NE(errors_.messages().back().text.find("de 0 a 10"), std::string::npos);
      EXPECT_TRUE(e.isVisible() && e.hasFocus()) << "editing goes on, on the same row";
      EXPECT_EQ(grades(w).currentIndex().row(), 1);
      EXPECT_EQ(e.text(), "7.00");
      EXPECT_EQ(e.selectedText(), "7.00") << "typing replaces it";
      EXPECT_EQ(cell(w, 1, 2), "7.00");
    }
    type(e, "10");  // the highest mark is a mark
    QTest::keyClick(&e, Qt::Key_Return);
    EXPECT_FALSE(e.isVisible());
  });
  EXPECT_EQ(stored(1).anual, 1000);
  EXPECT_EQ(stored(1).final, 1000);
  EXPECT_EQ(stored(1).etado.substr(0, 7), "APRUEBA");
}

// What each typed mark leaves, from a passing mark, a failing mark kept from
// before the rule (5.50) and no mark: the line as stored, the message, and
// what the editor shows after the key. The rule applies to the mark saved;
// a mark outside 0-10 is refused, the editor shows the stored mark again, and
// the message says what the line keeps.
TEST_F(Tracking, EachTypedMarkFromEachStartingMarkLeavesTheLineTheRuleGives) {
  struct Start {
    std::int64_t anual, final;
    const char *etado, *shown;
    const char* kept;  // what a refusal's message says the line keeps
  };
  const Start starts[] = {{700, 700, "APRUEBA", "7.00", "conserva la nota guardada, 7.00"},
                          {550, 550, "COLOQUIO", "5.50", "conserva la nota guardada, 5.50"},
                          {0, 0, "COLOQUIO", "", "sigue sin nota"}};
  struct Typed {
    const char* text;
    bool refused;
    std::int64_t anual, final;  // saved, when not refused
    const char* etado;
  };
  const Typed typed[] = {{"6", false, 600, 600, "APRUEBA"},     {"5.99", false, 0, 0, "COLOQUIO"},
                         {"10", false, 1000, 1000, "APRUEBA"},  {"0", false, 0, 0, "COLOQUIO"},
                         {"7,5", false, 750, 750, "APRUEBA"},   {"11", true, 0, 0, ""},
                         {"-1", true, 0, 0, ""}};
  // One line of Física per case, in the list's order ("Caso 00", "Caso 01", ...).
  std::vector<std::string> names;
  kamo::testing::writeGradeBook([&](store::DataFile& f, KAL_RECORD& r) {
    int n = 0;
    for (const Start& st : starts)
      for (std::size_t i = 0; i < std::size(typed); ++i, ++n) {
        r.clear();
        r.NRO_REGISTRO = 100 + n;
        r.NRO_LEGAJO = 2000 + n;
        r.COD_MATERIA = 202;
        names.push_back((n < 10 ? "Caso 0" : "Caso ") + std::to_string(n));
        r.ALUMNO = names.back();
        ASSERT_TRUE(r.EVALUACION_ANUAL.set(Dec::fromCents(st.anual)).ok());
        ASSERT_TRUE(r.FINAL.set(Dec::fromCents(st.final)).ok());
        r.ETADO = st.etado;
        ASSERT_TRUE(f.add().ok());
      }
  });
  run([&](fw::Window& w) {
    subjects(w).setCurrentIndex(1);  // Física
    int n = 0;
    for (const Start& st : starts)
      for (const Typed& t : typed) {
        const int row = n++;
        SCOPED_TRACE(std::string("from ") + (*st.shown ? st.shown : "no mark") + ", typed " + t.text);
        ASSERT_EQ(cell(w, row, 1).toStdString(), names[static_cast<std::size_t>(row)]);
        errors_.sink.messages.clear();
        QLineEdit& e = edit(w, row);
        EXPECT_EQ(e.text(), st.shown) << "the editor does not open on the stored mark";
        type(e, t.text);
        QTest::keyClick(&e, Qt::Key_Return);
        const Stored s = stored(100 + row);
        if (t.refused) {
          ASSERT_EQ(errors_.messages().size(), 1u);
          EXPECT_EQ(errors_.messages()[0].title, "Nota fuera de rango");
          EXPECT_NE(errors_.messages()[0].text.find(st.kept), std::string::npos) << errors_.messages()[0].text;
          EXPECT_TRUE(e.isVisible() && e.hasFocus());
          EXPECT_EQ(e.text(), st.shown);
          EXPECT_EQ(cell(w, row, 2), st.shown);
          QTest::keyClick(&e, Qt::Key_Escape);
          EXPECT_EQ(std::tie(s.anual, s.final), std::tie(st.anual, st.final)) << "a refused mark changed the line";
          EXPECT_EQ(s.etado.substr(0, std::strlen(st.etado)), st.etado);
        } else {
          EXPECT_TRUE(errors_.messages().empty()) << errors_.messages()[0].text;
          EXPECT_FALSE(e.isVisible());
          EXPECT_EQ(std::tie(s.anual, s.final), std::tie(t.anual, t.final));
          EXPECT_EQ(s.etado, t.etado + std::string(20 - std::strlen(t.etado), ' '));
          EXPECT_EQ(cell(w, row, 2), t.anual ? QString::number(static_cast<double>(t.anual) / 100, 'f', 2) : "");
        }
        EXPECT_EQ(s.operador, kOperador) << "the line is not stamped";
      }
  });
}

// Leaving the editor after a refused mark ends the editing with the line as
// stored, as the message says: not even the rule is applied to it (Acosta's
// 4.00 was stored before the rule).
TEST_F(Tracking, AMarkOutsideTheRangeLeftByAClickIsRefusedAndTheLineStaysAsStored) {
  run([&](fw::Window& w) {
    QLineEdit& e = edit(w, 0);  // Acosta 4.00
    type(e, "12");
    w.Control(3)->setFocus(Qt::MouseFocusReason);  // as a click elsewhere would
    EXPECT_TRUE(waitUntil([&] { return !e.isVisible(); }));
    EXPECT_EQ(cell(w, 0, 2), "4.00");
  });
  ASSERT_EQ(errors_.messages().size(), 1u);
  EXPECT_EQ(errors_.messages()[0].title, "Nota fuera de rango");
  EXPECT_NE(errors_.messages()[0].text.find("conserva la nota guardada, 4.00"), std::string::npos);
  EXPECT_EQ(stored(2).anual, 400);
  EXPECT_EQ(stored(2).etado.substr(0, 8), "COLOQUIO");
}

TEST_F(Tracking, AnotherTeachersChangeIsDetectedAndKept) {
  run([&](fw::Window& w) {
    QLineEdit& e = edit(w, 1);  // Zárate 7.00, read as editing starts
    changeElsewhere(1, 910);
    type(e, "3");
    QTest::keyClick(&e, Qt::Key_Return);
    EXPECT_FALSE(e.isVisible());
    EXPECT_EQ(cell(w, 1, 2), "9.10");  // the other teacher's mark is shown
  });
  ASSERT_FALSE(errors_.messages().empty());
  EXPECT_EQ(errors_.messages()[0].title, "Record Was Not Updated");
  EXPECT_EQ(stored(1).anual, 910);
}

// The refusal's message promises Ctrl+H: editing the line again, Ctrl+H
// brings back what the teacher had typed, and Enter saves it over the other
// station's line.
TEST_F(Tracking, AfterAnotherStationsChangeCtrlHRecallsWhatWasTyped) {
  run([&](fw::Window& w) {
    QLineEdit& e = edit(w, 1);  // Zárate 7.00
    QTest::keyClick(&e, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(e.text(), "7.00") << "nothing to recall yet";
    changeElsewhere(1, 910);
    type(e, "8,5");
    QTest::keyClick(&e, Qt::Key_Return);
    ASSERT_FALSE(e.isVisible());
    ASSERT_EQ(cell(w, 1, 2), "9.10");
    QLineEdit& again = edit(w, 1);
    EXPECT_EQ(again.text(), "9.10");
    QTest::keyClick(&again, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(again.text(), "8,5");
    QTest::keyClick(&again, Qt::Key_Return);
    QLineEdit& other = edit(w, 2);  // another line has nothing to recall
    QTest::keyClick(&other, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(other.text(), "8.25");
    QTest::keyClick(&other, Qt::Key_Escape);
  });
  EXPECT_EQ(stored(1).anual, 850);
  EXPECT_EQ(stored(1).final, 850);
}

// A second copy of the program, on this folder (second_copy.h), types `typed`
// into the annual mark of legajo `legajo`, saves it with Enter and closes.
void secondCopySaves(std::int32_t legajo, const char* typed) {
  QProcess copy;
  copy.setProcessChannelMode(QProcess::MergedChannels);
  copy.start(QCoreApplication::applicationFilePath(),
             {kamo::testing::kSecondCopyFlag, QString::fromStdString(fs::current_path().string()),
              QString::number(legajo), typed});
  ASSERT_TRUE(copy.waitForFinished(-1)) << copy.errorString().toStdString();
  EXPECT_EQ(copy.exitStatus(), QProcess::NormalExit);
  EXPECT_EQ(copy.exitCode(), 0) << copy.readAll().toStdString();
}

// Two copies of the program on one folder, as two teachers' PCs. A line the
// other copy changed since the list showed it opens on the stored mark, with
// a word that it changed; a change that comes while the teacher types ends
// the editing with the message that says how to recall the typing, and
// Ctrl+H brings it back. No save replaces a mark the window never showed.
TEST_F(Tracking, TwoCopiesOnOneFolderNeverSaveOverAMarkTheTeacherDidNotSee) {
  run([&](fw::Window& w) {
    ASSERT_EQ(cell(w, 1, 2), "7.00");  // Zárate, legajo 1001
    secondCopySaves(1001, "6,5");
    EXPECT_EQ(cell(w, 1, 2), "7.00") << "the list is as it was loaded";
    QLineEdit& e = edit(w, 1);
    ASSERT_EQ(errors_.messages().size(), 1u);
    EXPECT_EQ(errors_.messages()[0].title, "Línea cambiada");
    EXPECT_NE(errors_.messages()[0].text.find("Zárate, Ana"), std::string::npos) << errors_.messages()[0].text;
    EXPECT_NE(errors_.messages()[0].text.find("nota anual 6.50"), std::string::npos) << errors_.messages()[0].text;
    EXPECT_EQ(e.text(), "6.50") << "the editor opened on a mark no longer stored";
    EXPECT_EQ(cell(w, 1, 2), "6.50");
    type(e, "9");
    QTest::keyClick(&e, Qt::Key_Return);
    EXPECT_EQ(stored(1).anual, 900);

    errors_.sink.messages.clear();
    QLineEdit& typing = edit(w, 2);  // acuña, legajo 1003, 8.25: the stamp is written
    EXPECT_TRUE(errors_.messages().empty());
    secondCopySaves(1003, "5");  // stored as 0.00, COLOQUIO
    type(typing, "7,5");
    QTest::keyClick(&typing, Qt::Key_Return);
    ASSERT_EQ(errors_.messages().size(), 1u);
    EXPECT_EQ(errors_.messages()[0].title, "Record Was Not Updated");
    EXPECT_EQ(errors_.messages()[0].text,
              "This record was changed by another station. Those changes will now be displayed. Use the Ditto "
              "Button or Ctrl+H to recall your changes.");
    EXPECT_FALSE(typing.isVisible());
    EXPECT_EQ(cell(w, 2, 2), "") << "the row does not show what the other copy stored";
    EXPECT_EQ(stored(3).anual, 0);
    EXPECT_EQ(stored(3).etado.substr(0, 8), "COLOQUIO");

    QLineEdit& again = edit(w, 2);
    EXPECT_EQ(errors_.messages().size(), 1u) << "the row already showed the stored line";
    EXPECT_EQ(again.text(), "");
    QTest::keyClick(&again, Qt::Key_H, Qt::ControlModifier);
    EXPECT_EQ(again.text(), "7,5");
    QTest::keyClick(&again, Qt::Key_Return);
  });
  EXPECT_EQ(stored(3).anual, 750);
  EXPECT_EQ(stored(3).final, 750);
  EXPECT_EQ(stored(3).etado.substr(0, 7), "APRUEBA");
  EXPECT_EQ(stored(1).anual, 900);
}

TEST_F(Tracking, TheStepLocatorFindsAStudentByTheFirstLetter) {
  run([](fw::Window& w) {
    grades(w).setFocus();
    QTest::keyClick(&grades(w), 'Z');
    EXPECT_EQ(grades(w).currentIndex().row(), 1);
    QTest::keyClick(&grades(w), 'a');
    EXPECT_EQ(grades(w).currentIndex().row(), 2);
    EXPECT_EQ(KAL.NRO_REGISTRO, 3);
  });
}

TEST_F(Tracking, PlanillaPrintsTheSelectedSubjectAndTheWindowStaysOpen) {
  std::vector<fw::report::Page> pages;
  SetReportPagesObserver(&pages);
  bool preview = false;
  kamo::testing::acceptDialogWhenOpen("_PreviewWindow_", &preview);
  run([](fw::Window& w) {
    QTest::mouseClick(w.Control(4), Qt::LeftButton);
    EXPECT_FALSE(w.manager->Dead);
    EXPECT_EQ(grades(w).model()->rowCount(), 3);
  });
  SetReportPagesObserver(nullptr);
  EXPECT_TRUE(preview);
  ASSERT_EQ(pages.size(), 1u);
  int rows = 0;
  for (const auto& op : pages[0].ops) rows += op.control == 40;
  EXPECT_EQ(rows, 3);
}

TEST_F(Tracking, PlanillaForASubjectWithoutLinesReportsThatSubjectNeverSubjectZero) {
  seedLines({{9, 0, "Sin Materia", 500, 0, ""}});
  bool preview = false;
  kamo::testing::acceptDialogWhenOpen("_PreviewWindow_", &preview);
  run([](fw::Window& w) {
    subjects(w).setCurrentIndex(1);  // Física: no lines
    QTest::mouseClick(w.Control(4), Qt::LeftButton);
    EXPECT_FALSE(w.manager->Dead);
  });
  EXPECT_FALSE(preview);
  ASSERT_EQ(errors_.messages().size(), 1u);
  EXPECT_EQ(errors_.messages()[0].title, "No Records");
}

// After the preview or a notice closes, the keys go to the tracking window
// again, to the control that pressed "Planilla".
TEST_F(Tracking, TheKeyboardComesBackAfterThePreviewOrANotice) {
  fw::MessageBoxSink boxes;  // the real message boxes, as the program shows them
  GlobalErrors.SetSink(&boxes);
  const struct {
    const char* what;
    int subject;         // in the drop-down
    const char* dialog;  // what opens, and is closed
  } cases[] = {{"the preview", 0, "_PreviewWindow_"}, {"the No Records notice", 1, "mensaje"}};
  run([&](fw::Window& w) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      subjects(w).setCurrentIndex(c.subject);
      bool seen = false;
      kamo::testing::acceptDialogWhenOpen(c.dialog, &seen);
      w.Control(4)->setFocus(Qt::TabFocusReason);
      QTest::keyClick(w.Control(4), Qt::Key_Space);
      EXPECT_TRUE(seen);
      EXPECT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &w; })) << "the window is not active";
      EXPECT_EQ(QApplication::focusWidget(), w.Control(4));
    }
  });
  GlobalErrors.SetSink(&errors_.sink);
}

TEST(ListPictures, IntegersGetLeadingBlanksToTheirWidth) {
  const struct {
    std::int32_t value;
    const char* shown;
  } cases[] = {{1002, "      1002"}, {0, "         0"}, {-5, "        -5"}, {2147483647, "2147483647"},
               {-2147483647 - 1, "##########"}};  // too wide for 10 characters
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    store::Long v;
    v = c.value;
    EXPECT_EQ(fw::formatLongBlanks(reinterpret_cast<const char*>(&v), 10), c.shown);
  }
}

// Editing moves to a line that another station has erased meanwhile: nothing
// is written (least of all the erased line's identity over another line), the
// failure is shown, and the list shows what the file holds.
struct MoveToErasedLine {
  const char* name;
  std::function<void(fw::Window&)> act;  // erases line 1 (Zárate, row 1) and moves editing to it
  std::int32_t saved;                    // the line the move saved first, or 0
  std::int64_t savedAnual;
};

class TrackingErasedLine : public Tracking, public ::testing::WithParamInterface<MoveToErasedLine> {};

TEST_P(TrackingErasedLine, NothingIsWrittenTheFailureIsShownAndTheListRefreshed) {
  const Stored before2 = stored(2), before3 = stored(3);
  run([](fw::Window& w) {
    GetParam().act(w);
    const QLineEdit* e = editor(w);
    EXPECT_FALSE(e && e->isVisible());
    ASSERT_EQ(grades(w).model()->rowCount(), 2);
    EXPECT_EQ(cell(w, 0, 1), "Acosta, Luis");
    EXPECT_EQ(cell(w, 1, 1), "acuña, Eva");
    EXPECT_FALSE(w.manager->Dead);
  });
  ASSERT_EQ(errors_.messages().size(), 1u);
  EXPECT_EQ(errors_.messages()[0].title, "Record Retrieval Error");
  for (auto [nro, before] : {std::pair{2, before2}, std::pair{3, before3}}) {
    SCOPED_TRACE(nro);
    const Stored now = stored(nro);
    EXPECT_EQ(now.legajo, before.legajo);
    EXPECT_EQ(now.alumno, before.alumno);
    if (nro == GetParam().saved) {
      EXPECT_EQ(now.anual, GetParam().savedAnual);
    } else {
      EXPECT_EQ(now.anual, before.anual);
      EXPECT_EQ(now.ingreso, before.ingreso);  // not even stamped
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    EveryWayOfMoving, TrackingErasedLine,
    ::testing::Values(
        MoveToErasedLine{"Down",
                         [](fw::Window& w) {
                           QLineEdit& e = edit(w, 0);  // Acosta
                           type(e, "6");
                           Tracking::eraseElsewhere(1);
                           QTest::keyClick(&e, Qt::Key_Down);
                         },
                         2, 600},
        MoveToErasedLine{"Up",
                         [](fw::Window& w) {
                           QLineEdit& e = edit(w, 2);  // acuña
                           type(e, "9");
                           Tracking::eraseElsewhere(1);
                           QTest::keyClick(&e, Qt::Key_Up);
                         },
                         3, 900},
        MoveToErasedLine{"DoubleClick",
                         [](fw::Window& w) {
                           click(w, 0);
                           Tracking::eraseElsewhere(1);
                           QTableView& list = grades(w);
                           const QPoint at = list.visualRect(list.model()->index(1, 1)).center();
                           QTest::mouseClick(list.viewport(), Qt::LeftButton, {}, at);
                           QTest::mouseDClick(list.viewport(), Qt::LeftButton, {}, at);
                         },
                         0, 0},
        MoveToErasedLine{"Editar",
                         [](fw::Window& w) {
                           click(w, 1);
                           Tracking::eraseElsewhere(1);
                           QTest::mouseClick(w.Control(15), Qt::LeftButton);
                         },
                         0, 0}),
    [](const ::testing::TestParamInfo<MoveToErasedLine>& i) { return std::string(i.param.name); });

TEST_F(Tracking, EscOutsideTheEditorLeavesTheWindowOpen) {
  const Stored before = stored(3);
  run([](fw::Window& w) {
    QLineEdit& e = edit(w, 0);
    QTest::keyClick(&e, Qt::Key_Escape);  // cancels the edit only
    EXPECT_FALSE(e.isVisible());
    for (QWidget* target : {static_cast<QWidget*>(&grades(w)), w.Control(3), w.Control(13), static_cast<QWidget*>(&w)}) {
      SCOPED_TRACE(target->objectName().toStdString());
      QTest::keyClick(target, Qt::Key_Escape);
      EXPECT_FALSE(w.manager->Dead);
    }
    w.close();  // the system's close command still closes it
    EXPECT_TRUE(w.manager->Dead);
  });
  const Stored after = stored(3);  // closed without the recalculation
  EXPECT_EQ(after.final, before.final);
  EXPECT_EQ(after.ingreso, before.ingreso);
}

TEST_F(Tracking, TabAndShiftTabGoThroughTheControlsInWindowOrder) {
  run([](fw::Window& w) {
    const std::vector<int> order{3, 4, 10, 12, 13, 15};
    w.Control(3)->setFocus(Qt::OtherFocusReason);
    ASSERT_TRUE(waitUntil([&] { return w.Control(3)->hasFocus(); }));
    for (std::size_t i = 1; i <= order.size(); ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      EXPECT_TRUE(w.Control(order[i % order.size()])->hasFocus()) << "Tab to " << order[i % order.size()];
    }
    for (std::size_t i = order.size(); i-- > 0;) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
      EXPECT_TRUE(w.Control(order[i])->hasFocus()) << "Shift+Tab to " << order[i];
    }
  });
}

TEST_F(Tracking, EnterPressesTheFocusedButton) {
  run([](fw::Window& w) {
    w.Control(15)->setFocus(Qt::TabFocusReason);  // "&Editar"
    QTest::keyClick(w.Control(15), Qt::Key_Return);
    QLineEdit* e = editor(w);
    ASSERT_TRUE(e && e->isVisible() && e->hasFocus()) << "Enter on \"&Editar\" starts editing the row";
    QTest::keyClick(e, Qt::Key_Escape);
    w.Control(13)->setFocus(Qt::TabFocusReason);  // "Salir"
    QTest::keyClick(w.Control(13), Qt::Key_Enter);
    EXPECT_TRUE(w.manager->Dead) << "Enter on \"Salir\" ends the window";
  });
  expectSubjectRecalculated();
}

// While a row is edited its other columns are grey on their own background,
// never on the selection's blue, and every cell of it reads clearly: its text
// stands out from its background by 4.5:1 at least.
TEST_F(Tracking, TheRowBeingEditedIsGreyOnItsOwnBackgroundAndReadable) {
  auto luminance = [](QColor c) {
    auto lin = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * lin(c.redF()) + 0.7152 * lin(c.greenF()) + 0.0722 * lin(c.blueF());
  };
  run([&](fw::Window& w) {
    QLineEdit& e = edit(w, 1);
    QTableView& t = grades(w);
    const QImage shot = t.viewport()->grab().toImage();
    // Every cell the editor leaves in sight, less its right edge, where the
    // border (and by the editor the focus mark) is drawn.
    for (int column : {0, 1}) {
      SCOPED_TRACE(column);
      const QRect cellArea = t.visualRect(t.model()->index(1, column)).adjusted(0, 0, -4, -1);
      std::map<QRgb, int> counts;
      for (int y = cellArea.top(); y <= cellArea.bottom(); ++y)
        for (int x = cellArea.left(); x <= cellArea.right(); ++x) ++counts[shot.pixel(x, y)];
      const QColor background = QColor::fromRgb(
          std::max_element(counts.begin(), counts.end(), [](auto a, auto b) { return a.second < b.second; })->first);
      EXPECT_NE(background, QColor(0, 128, 255)) << "the edited row is drawn as selected";
      QColor text = background;
      for (const auto& [rgb, n] : counts)
        if (luminance(QColor::fromRgb(rgb)) < luminance(text)) text = QColor::fromRgb(rgb);
      // The darkest pixel of the glyphs, softened a little by their edges.
      EXPECT_TRUE(text.red() == text.green() && text.green() == text.blue() &&
                  std::abs(text.red() - fw::kGreyText.red()) <= 16)
          << "the text is " << text.name().toStdString() << ", not the grey of an edited row";
      EXPECT_GE((luminance(background) + 0.05) / (luminance(fw::kGreyText) + 0.05), 4.5)
          << "grey text on " << background.name().toStdString();
    }
    QTest::keyClick(&e, Qt::Key_Escape);
  });
}

// The grade list's captions are the list's font, selected row or not.
TEST_F(Tracking, TheGradeListsCaptionsLookTheSameWhateverIsSelected) {
  run([](fw::Window& w) {
    QTableView& t = grades(w);
    QHeaderView& header = *t.horizontalHeader();
    EXPECT_EQ(header.font().pointSize(), t.font().pointSize());
    t.clearSelection();
    const QImage without = header.grab().toImage();
    click(w, 1);
    ASSERT_TRUE(t.selectionModel()->isRowSelected(1, {}));
    EXPECT_EQ(header.grab().toImage(), without);
  });
}

// A screen reader reads a grade row as one sentence: the student, the marks
// (a blank one as "sin nota"), the status, and the hidden line number.
TEST_F(Tracking, AGradeRowReadsAsASentence) {
  run([](fw::Window& w) {
    QAccessibleInterface* list = QAccessible::queryAccessibleInterface(&grades(w));
    ASSERT_TRUE(list && list->tableInterface());
    EXPECT_EQ(list->text(QAccessible::Name), "Informe de Progreso");
    const struct {
      int row;
      const char* sentence;
    } rows[] = {{0, "Acosta, Luis, legajo 1002: nota anual 4.00, nota final sin nota, COLOQUIO; registro 2."},
                {1, "Zárate, Ana, legajo 1001: nota anual 7.00, nota final 7.00, APRUEBA; registro 1."}};
    ASSERT_EQ(list->tableInterface()->columnCount(), 3) << "FINAL, ETADO and NRO_REGISTRO are read out";
    for (const auto& r : rows)
      for (int column = 0; column < 3; ++column) {
        QAccessibleInterface* cell = list->tableInterface()->cellAt(r.row, column);
        ASSERT_TRUE(cell);
        EXPECT_EQ(cell->text(QAccessible::Description).toStdString(), r.sentence) << "column " << column;
      }
  });
}

TEST_F(Tracking, TheWindowDrawsASingleLineBorder) {
  run([](fw::Window& w) {
    const QImage img = w.grab().toImage();
    const int r = img.width() - 1, b = img.height() - 1;
    for (QPoint p : {QPoint(0, b / 2), QPoint(r, b / 2), QPoint(r / 2, 0), QPoint(r / 2, b), QPoint(0, 0), QPoint(r, b)}) {
      SCOPED_TRACE(p.x() * 10000 + p.y());
      EXPECT_EQ(img.pixelColor(p), QColor(Qt::black));
    }
  });
}

// The lists have no horizontal scroll bar: the columns beyond their width
// (FINAL, ETADO, NRO_REGISTRO; the subjects' DNI_DOCENTE, NRO_REGISTRO,
// COD_CURSO) are never shown, whatever the keys or the wheel do. Home and End
// go to the first and last row.
TEST_F(Tracking, HomeAndEndGoToTheFirstAndLastRowAndNothingScrollsSideways) {
  run([](fw::Window& w) {
    QTableView& t = grades(w);
    EXPECT_EQ(t.model()->columnCount(), 3);
    auto* popup = qobject_cast<QTableView*>(subjects(w).view());
    ASSERT_TRUE(popup);
    EXPECT_EQ(popup->model()->columnCount(), 5) << "the teacher's D.N.I. is in the drop-down";
    t.setFocus();
    const struct {
      Qt::Key key;
      Qt::KeyboardModifiers modifiers;
      int row;
    } keys[] = {{Qt::Key_End, {}, 2},    {Qt::Key_Home, {}, 0},   {Qt::Key_Right, {}, 0},
                {Qt::Key_End, {}, 2},    {Qt::Key_Left, {}, 2},   {Qt::Key_Home, Qt::ControlModifier, 0},
                {Qt::Key_End, Qt::ControlModifier, 2}};
    for (const auto& k : keys) {
      SCOPED_TRACE(QKeySequence(k.key | k.modifiers).toString().toStdString());
      QTest::keyClick(&t, k.key, k.modifiers);
      EXPECT_EQ(t.currentIndex().row(), k.row);
      EXPECT_TRUE(t.selectionModel()->isRowSelected(k.row, {}));
      EXPECT_EQ(t.horizontalScrollBar()->value(), 0);
      EXPECT_EQ(t.columnViewportPosition(0), 0) << "the list scrolled sideways";
    }
    // A sideways wheel (a touchpad's) moves nothing either.
    QWheelEvent wheel(QPointF(20, 20), t.viewport()->mapToGlobal(QPointF(20, 20)), {}, QPoint(-240, 0), Qt::NoButton,
                      {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(t.viewport(), &wheel);
    EXPECT_EQ(t.columnViewportPosition(0), 0);
  });
}

TEST_F(Tracking, TheSubjectsCursoColumnAloneHasNoBorder) {
  run([](fw::Window& w) {
    QComboBox& list = subjects(w);
    list.showPopup();
    auto* view = qobject_cast<QTableView*>(list.view());
    ASSERT_TRUE(view);
    ASSERT_TRUE(waitUntil([&] { return view->isVisible(); }));
    const QImage img = view->viewport()->grab().toImage();
    const int y = view->visualRect(view->model()->index(1, 0)).center().y();  // a row not selected
    auto rightEdge = [&](int column) {
      return img.pixelColor(view->columnViewportPosition(column) + view->columnWidth(column) - 1, y);
    };
    const QColor grey(230, 230, 230);  // the background of columns 1, 3 and 4
    EXPECT_EQ(rightEdge(2), grey) << "CURSO";
    EXPECT_NE(rightEdge(0), grey) << "MATERIA";
    EXPECT_NE(rightEdge(3), grey) << "DIVISION";
    list.hidePopup();
  });
}

TEST_F(Tracking, TheSystemMenuMaximisesAndClosesWithoutRecalculating) {
  const Stored before = stored(3);
  run([](fw::Window& w) {
    QTest::keyClick(&grades(w), Qt::Key_Space, Qt::AltModifier);
    QMenu* menu = popupMenu();
    ASSERT_TRUE(menu) << "Alt+Space opens no menu";
    QTest::keyClick(menu, Qt::Key_X);  // "Ma&ximizar"
    EXPECT_TRUE(waitUntil([&] { return w.isMaximized(); }));
    // A right click on the window's own surface opens it too.
    const QPoint free(w.width() - 4, 4);
    QContextMenuEvent click(QContextMenuEvent::Mouse, free, w.mapToGlobal(free));
    QApplication::sendEvent(&w, &click);
    menu = popupMenu();
    ASSERT_TRUE(menu) << "a right click opens no menu";
    QTest::keyClick(menu, Qt::Key_C);  // "&Cerrar"
    EXPECT_TRUE(w.manager->Dead);
  });
  const Stored after = stored(3);
  EXPECT_EQ(after.final, before.final);
  EXPECT_EQ(after.ingreso, before.ingreso);
}

}  // namespace
