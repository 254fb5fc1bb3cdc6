// The sign-in window (Main), typed into for real under the offscreen platform.
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <filesystem>

#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "gui_driver.h"
#include "kamoapp.h"
#include "procedures/procedures.h"
#include "recording_errors.h"
#include "store/codepage.h"
#include "school_folder.h"
#include "temp_dir.h"

namespace {

namespace fs = std::filesystem;
using kamo::testing::readBytes;
using kamo::testing::RecordedErrors;
using kamo::testing::TempDir;
using kamo::testing::waitUntil;
using kamo::testing::writeBytes;

// One row for seed(). It is a plain aggregate, so FillFolder can list rows in braces. The text
// stays in UTF-8 until seed() passes it through ansi().
struct Subject {
  std::int32_t nro;
  std::int32_t dni;
  const char* profesor;  // UTF-8
  const char* materia;
  int d, m, y;           // date of birth; 0/0/0 for none
};

// Gives the ANSI bytes that the record fields hold, for seeding as well as for the expected
// values. A failed conversion marks the test as failed but does not stop it, so the caller still
// gets whatever is in out.
std::string ansi(const char* utf8) {
  std::string out;
  EXPECT_TRUE(store::cp::utf8ToAnsi(utf8, out).ok());
  return out;
}

// Each test drives the real Main procedure against a small KAMATERIAS file. The controls are
// addressed by number: 2 is the D.N.I. entry and 5 its "Aceptar", 7 is the date entry and 8 its
// "Aceptar", 3 shows the message or the teacher's name, and 9 is "Salir". dir_ and errors_ are
// inherited.
class SignIn : public kamo::testing::SchoolFolder {
 protected:
  // The rows are chosen for their edge cases. Records 11 and 13 share one D.N.I., so a lookup has
  // to pick between duplicates, and record 14 has no date of birth. Tests depend on these exact
  // numbers, names and dates.
  void FillFolder() override {
    seed({{11, 20123456, "Gómez, María Inés", "Historia", 15, 3, 1975},
          {12, 25987654, "Fernández de la Peña, José Ignacio", "Matemática", 2, 11, 1980},
          {13, 20123456, "Gómez, María Inés", "Geografía", 15, 3, 1975},
          {14, 31000111, "Sin Fecha, Ana", "Música", 0, 0, 0}});
  }

  // An ASSERT that fails here returns from seed() alone. The test is marked as failed, but its
  // caller carries on.
  static void seed(std::initializer_list<Subject> subjects) {
    store::DataFile f(KAMATERIAS);
    KAM_RECORD r;
    // add() takes no argument: what it stores is the content of r, reached through this binding,
    // so r must outlive the use of f.
    f.bind(r.image(), r.memo());
    ASSERT_TRUE(f.create().ok());
    ASSERT_TRUE(f.open().ok());
    for (const Subject& s : subjects) {
      // Without this a field that is not assigned would keep the previous row's value. Record 14
      // skips the date below and would otherwise inherit 15/3/1975 from record 13.
      r.clear();
      r.NRO_REGISTRO = s.nro;
      r.DNI_DOCENTE = s.dni;
      r.PROFESOR = ansi(s.profesor);
      r.MATERIA = ansi(s.materia);
      // A month of 0 stands for no date, and the field then stays as clear() left it.
      if (s.m) r.KAP_FECHANAC.set(s.d, s.m, s.y);
      ASSERT_TRUE(f.add().ok());
    }
  }

  // Runs Main with `script`; returns whether the window closed during the
  // script (an admitted teacher, or "Salir" pressed by the script) rather than
  // through "Salir" after it.
  bool runMain(const std::function<void(fw::Window&)>& script) {
    // Set by the closing callback below, which presses "Salir" when the script has left the window
    // open. The result is its negation: true means that the script itself brought the window to
    // its end.
    bool closedBySalir = false;
    const bool ran = kamo::testing::runWithScript(
        // Ready once the open-window event, which hides the second
        // "Aceptar", has been taken: the entry can have the focus before.
        Main, "Main", [](fw::Window& w) { return w.manager->OpenEventTaken && w.Control(2)->hasFocus(); }, script,
        [&](fw::Window& w) {
          closedBySalir = true;
          QTest::mouseClick(w.Control(9), Qt::LeftButton);
        });
    // If the window never opens, neither callback runs and the function still returns true, so
    // this check is what reports that case.
    EXPECT_TRUE(ran) << "the sign-in window never opened";
    return !closedBySalir;
  }

  // The keys go to the given control directly. Nothing is cleared first, so what happens to text
  // already there depends on the entry's own selection and cursor.
  static void type(fw::Window& w, int control, const QString& text) {
    QTest::keyClicks(w.Control(control), text);
  }
  static void key(fw::Window& w, int control, Qt::Key k) { QTest::keyClick(w.Control(control), k); }
  // The result follows the order of w.Numbers(), and the tests compare it with ascending lists.
  static std::vector<int> visible(fw::Window& w) {
    std::vector<int> v;
    for (int n : w.Numbers())
      if (w.Control(n)->isVisible()) v.push_back(n);
    return v;
  }
  // The control must be a line edit, a label or a push button; the last cast is used without a
  // check.
  static QString text(fw::Window& w, int control) {
    if (auto* e = qobject_cast<QLineEdit*>(w.Control(control))) return e->text();
    if (auto* l = qobject_cast<QLabel*>(w.Control(control))) return l->text();
    return qobject_cast<QPushButton*>(w.Control(control))->text();
  }
  // A control's place in dialog units.
  static QRect where(fw::Window& w, int control) {
    const QWidget* c = w.Control(control);
    return {w.DluX(c->x()), w.DluY(c->y()), w.DluX(c->width()), w.DluY(c->height())};
  }

};

TEST_F(SignIn, OpensOnTheDniStepWithItsControlsInPlace) {
  runMain([](fw::Window& w) {
    EXPECT_EQ(w.widthUnits(), 400);
    EXPECT_EQ(w.heightUnits(), 106);
    EXPECT_EQ(w.palette().color(QPalette::Window), QColor(230, 230, 230));
    // Control 3 is missing because there is no message yet, and 6 to 8 belong to the password
    // step.
    EXPECT_EQ(visible(w), (std::vector<int>{1, 2, 4, 5, 9}));
    EXPECT_EQ(text(w, 1), "Ingresa tu D.N.I.");
    EXPECT_EQ(text(w, 2), "0");
    EXPECT_EQ(text(w, 5), "Aceptar");
    EXPECT_EQ(text(w, 9), "Salir");
    EXPECT_EQ(where(w, 1), QRect(4, 12, 388, 12));
    EXPECT_EQ(where(w, 2), QRect(168, 32, 60, 12));
    EXPECT_EQ(where(w, 5), QRect(116, 76, 80, 24));
    EXPECT_EQ(where(w, 9), QRect(204, 76, 80, 24));
    EXPECT_TRUE(w.Control(1)->font().bold());
    EXPECT_EQ(w.LabelOf(2), "?AUXILIAR_DNI");
    EXPECT_TRUE(w.Control(2)->hasFocus());
  });
  EXPECT_EQ(KAM.DNI_DOCENTE, 0);
  // The variable has a fixed width of 80 characters, so when nothing was looked up it reads as 80
  // blanks rather than as an empty string.
  EXPECT_EQ(std::string(AUXILIAR_DOCENTE.view()), std::string(80, ' '));
  EXPECT_EQ(GlobalResponse, 2);
  EXPECT_TRUE(errors_.messages().empty());
}

TEST_F(SignIn, UnknownDniShowsNotFoundAndKeepsTheDniStep) {
  runMain([](fw::Window& w) {
    type(w, 2, "12345");
    // Leaving the entry with Tab is what sets off the lookup.
    key(w, 2, Qt::Key_Tab);
    EXPECT_EQ(visible(w), (std::vector<int>{1, 2, 3, 4, 5, 9}));
    EXPECT_EQ(text(w, 3), "No encontrado .....");
    const QWidget* message = w.Control(3);
    // In this step the message stands below the entry, at 56. The same control moves up to 8 when
    // it shows a teacher's name in the password step.
    EXPECT_EQ(where(w, 3).y(), 56);
    EXPECT_EQ(message->font().pointSize(), 14);
    EXPECT_TRUE(message->font().bold());
    EXPECT_EQ(message->font().family(), "Consolas");
    EXPECT_EQ(message->palette().color(QPalette::WindowText), QColor(0, 128, 255));
    EXPECT_EQ(qobject_cast<QLabel*>(w.Control(3))->alignment() & Qt::AlignHCenter, Qt::AlignHCenter);
  });
  // The message with its trailing blank is 20 characters long, and 60 more blanks fill the width
  // of 80.
  EXPECT_EQ(std::string(AUXILIAR_DOCENTE.view()), "No encontrado ..... " + std::string(60, ' '));
  EXPECT_EQ(KAM.DNI_DOCENTE, 0);  // the failed lookup cleared the buffer
}

TEST_F(SignIn, KnownDniAfterAnUnknownOneSwitchesToThePasswordStep) {
  runMain([](fw::Window& w) {
    type(w, 2, "999");
    key(w, 2, Qt::Key_Tab);
    ASSERT_EQ(text(w, 3), "No encontrado .....");
    // Tab moved the focus away, so it has to come back before typing. The test does not clear
    // "999": the second number can be found only if it replaces the old text.
    w.Control(2)->setFocus();
    ASSERT_TRUE(waitUntil([&] { return w.Control(2)->hasFocus(); }));
    type(w, 2, "20123456");
    key(w, 2, Qt::Key_Tab);
    // Controls 1, 2 and 5 have given way to 6, 7 and 8, while 3, 4 and 9 stay.
    EXPECT_EQ(visible(w), (std::vector<int>{3, 4, 6, 7, 8, 9}));
    EXPECT_EQ(text(w, 3), "Gómez, María Inés");
    EXPECT_EQ(where(w, 3).y(), 8);
    // The second "Aceptar" takes exactly the rectangle that the first one had.
    EXPECT_EQ(where(w, 8), QRect(116, 76, 80, 24));
    EXPECT_EQ(where(w, 6).y(), 30);
    EXPECT_EQ(text(w, 6), "Clave (Fecha de Nacimiento):");
    EXPECT_EQ(where(w, 7).y(), 52);
    EXPECT_TRUE(w.Control(7)->hasFocus());
  });
  // Of the teacher's two subject records, the first in D.N.I. order is kept.
  EXPECT_EQ(KAM.NRO_REGISTRO, 11);
  EXPECT_EQ(KAM.MATERIA.trimmed(), "Historia");
  EXPECT_EQ(AUXILIAR_DOCENTE.trimmed(), ansi("Gómez, María Inés"));
}

TEST_F(SignIn, TheRightDateOpensTheTrackingWindowAndThenEndsTheProgram) {
  bool tracking = false;
  const bool admitted = runMain([&](fw::Window& w) {
    type(w, 2, "25987654");
    key(w, 2, Qt::Key_Return);
    ASSERT_TRUE(w.Control(7)->hasFocus());
    type(w, 7, "02111980");
    // This must be set up before Enter is pressed, because the tracking window opens while that
    // key is still being handled. The check of Dead right after the key relies on it having closed
    // by then.
    kamo::testing::closeWhenOpen("Ventana_Seguimiento_Notas", &tracking);
    key(w, 7, Qt::Key_Return);  // the second "Aceptar" is the default button
    EXPECT_TRUE(w.manager->Dead);
  });
  EXPECT_TRUE(tracking);
  EXPECT_TRUE(admitted);
  EXPECT_EQ(KAM.DNI_DOCENTE, 25987654);
  EXPECT_EQ(GlobalResponse, 2);
}

TEST_F(SignIn, WrongAndEmptyDatesAreNotAccepted) {
  const bool admitted = runMain([](fw::Window& w) {
    type(w, 2, "20123456");
    key(w, 2, Qt::Key_Tab);
    // One day after the stored 15/3/1975.
    type(w, 7, "16031975");
    QTest::mouseClick(w.Control(8), Qt::LeftButton);
    EXPECT_FALSE(w.manager->Dead);
    qobject_cast<QLineEdit*>(w.Control(7))->clear();
    QTest::mouseClick(w.Control(8), Qt::LeftButton);
    EXPECT_FALSE(w.manager->Dead);
    w.Control(7)->setFocus();
    type(w, 7, "31021975");  // not a date: not taken
    key(w, 7, Qt::Key_Return);
    EXPECT_FALSE(w.manager->Dead);
    // There is no limit on tries: the right date still opens the way.
    type(w, 7, "15031975");
    kamo::testing::closeWhenOpen("Ventana_Seguimiento_Notas");
    key(w, 7, Qt::Key_Return);
    EXPECT_TRUE(w.manager->Dead);
  });
  EXPECT_TRUE(admitted);
  EXPECT_TRUE(errors_.messages().empty());
}

// A touchpad tap, a remote desktop or a busy PC can deliver a click's press
// and release back to back, with no event processed between them: the typed
// date must be in its variable before the button's accepted event.
TEST_F(SignIn, AClickWhosePressAndReleaseArriveTogetherChecksTheTypedDate) {
  bool tracking = false;
  const bool admitted = runMain([&](fw::Window& w) {
    type(w, 2, "25987654");
    key(w, 2, Qt::Key_Tab);
    ASSERT_TRUE(w.Control(7)->hasFocus());
    type(w, 7, "02111980");
    kamo::testing::closeWhenOpen("Ventana_Seguimiento_Notas", &tracking);
    QWidget* aceptar = w.Control(8);
    QTest::mousePress(aceptar, Qt::LeftButton);  // the focus leaves the date entry here
    // No events are processed between press and release, and Dead is checked at once, so the date
    // must already have been stored and compared by then.
    QTest::mouseRelease(aceptar, Qt::LeftButton);
    EXPECT_TRUE(w.manager->Dead);
  });
  EXPECT_TRUE(tracking);
  EXPECT_TRUE(admitted);
}

TEST_F(SignIn, EscEndsNeitherStepButTheSystemsCloseDoes) {
  const bool ended = runMain([](fw::Window& w) {
    key(w, 2, Qt::Key_Escape);
    EXPECT_FALSE(w.manager->Dead);
    type(w, 2, "25987654");
    key(w, 2, Qt::Key_Return);
    ASSERT_TRUE(w.Control(7)->isVisible());
    key(w, 7, Qt::Key_Escape);
    EXPECT_FALSE(w.manager->Dead);
    // Closing within the script means runMain has no "Salir" to press, hence the true result
    // below.
    w.close();
    EXPECT_TRUE(w.manager->Dead);
  });
  EXPECT_TRUE(ended);
}

TEST_F(SignIn, TheWindowDrawsAThinBorder) {
  runMain([](fw::Window& w) {
    const QImage img = w.grab().toImage();
    const int r = img.width() - 1, b = img.height() - 1;
    // The middle of each of the four edges.
    for (QPoint p : {QPoint(0, b / 2), QPoint(r, b / 2), QPoint(r / 2, 0), QPoint(r / 2, b)}) {
      // Packs the point into one number for the failure message: (800, 106) becomes 8000106.
      SCOPED_TRACE(p.x() * 10000 + p.y());
      EXPECT_EQ(img.pixelColor(p), QColor(128, 128, 128));
    }
    EXPECT_EQ(img.pixelColor(2, b / 2), QColor(230, 230, 230));  // the background inside it
  });
}

// Record 14 was stored with a cleared date, so a bare comparison with an empty entry could match.
// The false result shows that runMain had to press "Salir" itself.
TEST_F(SignIn, AnEmptyDateNeverAdmitsEvenATeacherWithoutAStoredDate) {
  const bool admitted = runMain([](fw::Window& w) {
    type(w, 2, "31000111");
    key(w, 2, Qt::Key_Tab);
    ASSERT_TRUE(w.Control(7)->isVisible());
    QTest::mouseClick(w.Control(8), Qt::LeftButton);
    EXPECT_FALSE(w.manager->Dead);
  });
  EXPECT_FALSE(admitted);
}

TEST_F(SignIn, TheDniEntryTakesOnlyAnIntegerThatFits) {
  // The limit is on the value, not on the number of digits. A tenth 9 would make 9999999999, above
  // 2147483647, so the entry stops at nine digits, yet 2147483647 itself goes in with all ten. A
  // minus sign counts only in front.
  const struct {
    const char* typed;
    const char* shown;
  } cases[] = {
      {"12a3", "123"},
      {"5-", "5"},
      {"-42", "-42"},
      {"99999999999999", "999999999"},  // never beyond the 32-bit range
      {"2147483647", "2147483647"},
      {"1 2.3,4", "1234"},
  };
  runMain([&](fw::Window& w) {
    auto* entry = qobject_cast<QLineEdit*>(w.Control(2));
    for (const auto& c : cases) {
      SCOPED_TRACE(c.typed);
      // With everything selected, the first accepted key replaces the previous case's text.
      entry->selectAll();
      type(w, 2, c.typed);
      EXPECT_EQ(entry->text(), c.shown);
    }
    key(w, 2, Qt::Key_Tab);
    // The last case left 1234 in the entry, which matches no seeded teacher.
    EXPECT_EQ(text(w, 3), "No encontrado .....");
  });
}

TEST_F(SignIn, TheDateEntryTakesOnlyDigitsInDayMonthYear) {
  runMain([](fw::Window& w) {
    type(w, 2, "20123456");
    key(w, 2, Qt::Key_Tab);
    auto* entry = qobject_cast<QLineEdit*>(w.Control(7));
    // The letters are dropped, leaving 15031975, and the entry supplies the slashes.
    type(w, 7, "1a5b0c3x1975");
    EXPECT_EQ(entry->text(), "15/03/1975");
    kamo::testing::closeWhenOpen("Ventana_Seguimiento_Notas");
    key(w, 7, Qt::Key_Return);
    EXPECT_TRUE(w.manager->Dead);
  });
}

TEST_F(SignIn, SalirEndsFromEitherStepAndSavesThePlacement) {
  EXPECT_TRUE(runMain([](fw::Window& w) { QTest::mouseClick(w.Control(9), Qt::LeftButton); }));
  INIMgr.Kill();
  EXPECT_EQ(INIMgr.TryFetch("Main", "Maximize"), "No");
  EXPECT_TRUE(INIMgr.TryFetch("Main", "XPos").has_value());
  // Here the script stops at the password step and leaves the window open, so runMain presses
  // "Salir" there and returns false.
  EXPECT_FALSE(runMain([](fw::Window& w) {
    type(w, 2, "20123456");
    key(w, 2, Qt::Key_Tab);
  }));
}

// Enter presses the button that has the focus, as Space does; in an entry it
// still goes to the default button.
TEST_F(SignIn, EnterPressesTheFocusedButton) {
  for (Qt::Key k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space}) {
    SCOPED_TRACE(k);
    EXPECT_TRUE(runMain([k](fw::Window& w) {
      w.Control(9)->setFocus(Qt::TabFocusReason);  // "Salir"
      // True only if the key itself closed the window; a key without effect would leave it to
      // runMain's closing click.
      key(w, 9, k);
    }));
  }
  EXPECT_TRUE(runMain([](fw::Window& w) {
    type(w, 2, "20123456");
    key(w, 2, Qt::Key_Tab);
    // Typed with its slashes here, where other tests type bare digits; both forms are accepted.
    type(w, 7, "15/03/1975");
    kamo::testing::closeWhenOpen("Ventana_Seguimiento_Notas");
    key(w, 7, Qt::Key_Return);  // the default button, the second "Aceptar"
  }));
}

// --- the INI file ------------------------------------------------------------------------

TEST_F(SignIn, FirstRunWritesMainsPlacementThenTheSectionList) {
  int x = 0, y = 0;
  // The position is read while the window is open, since the test does not fix where it appears.
  runMain([&](fw::Window& w) {
    x = w.xPos();
    y = w.yPos();
  });
  // Kill is what adds the [Sectors] part to the file. Placement is written earlier, when the
  // window closes.
  INIMgr.Kill();
  EXPECT_EQ(readBytes(dir_.file("config/KAMOAPP.INI")), "[Main]\nMaximize=No\nMinimize=No\nXPos=" + std::to_string(x) +
                                                          "\nYPos=" + std::to_string(y) +
                                                          "\n\n[Sectors]\n__Dont_Touch_Me__=0\n");
}

TEST_F(SignIn, AMovedWindowReopensWhereItWasLeft) {
  runMain([](fw::Window& w) { w.setPosition(10, 20); });
  runMain([](fw::Window& w) {
    EXPECT_EQ(w.xPos(), 10);
    EXPECT_EQ(w.yPos(), 20);
  });
}

TEST_F(SignIn, ClosedMaximisedOrMinimisedTheWindowReopensSo) {
  runMain([](fw::Window& w) { w.maximize(); });
  EXPECT_EQ(INIMgr.TryFetch("Main", "Maximize"), "Yes");
  // A maximised window stores no coordinates.
  EXPECT_EQ(INIMgr.TryFetch("Main", "XPos"), std::nullopt);
  EXPECT_EQ(INIMgr.TryFetch("Main", "YPos"), std::nullopt);
  runMain([](fw::Window& w) {
    EXPECT_TRUE(w.isMaximized());
    // Restoring first drops the maximised state, so the run ends with Minimize=Yes and
    // Maximize=No.
    w.restore();
    w.minimize();
  });
  EXPECT_EQ(INIMgr.TryFetch("Main", "Maximize"), "No");
  EXPECT_EQ(INIMgr.TryFetch("Main", "Minimize"), "Yes");
  EXPECT_EQ(INIMgr.TryFetch("Main", "XPos"), std::nullopt);
  const std::string text = readBytes(dir_.file("config/KAMOAPP.INI"));
  // There is no [Sectors] section because Kill has not been called in this test.
  EXPECT_EQ(text, "[Main]\nMaximize=No\nMinimize=Yes\n");
}

TEST_F(SignIn, UnrelatedSectionsKeysAndLinesSurvive) {
  fs::create_directories(dir_.file("config"));
  // The old file differs from a fresh one on purpose: CRLF line ends, a comment, a foreign
  // section, [main] in lower case and an extra key in it.
  writeBytes(dir_.file("config/KAMOAPP.INI"),
             "; configuración de la escuela\r\n[Otra]\r\nclave=valor\r\n\r\n[main]\r\nColor=Azul\r\nMaximize=Yes\r\n"
             "[Sectors]\r\n__Dont_Touch_Me__=1\r\n__Dont_Touch_Me___1=a,b,c\r\n");
  INIMgr.Init("KAMOAPP.INI");
  // The count of 1 in the file yields one entry, and "a,b,c" is split at the commas, so its field
  // b holds "b".
  ASSERT_EQ(INIMgr.Sectors().size(), 1u);
  EXPECT_EQ(INIMgr.Sectors()[0].b, "b");
  int x = 0, y = 0;
  runMain([&](fw::Window& w) {
    EXPECT_TRUE(w.isMaximized());  // the stored placement was applied
    w.restore();
    x = w.xPos();
    y = w.yPos();
  });
  INIMgr.Kill();
  // Maximize changes in place, the new keys go to the end of the existing [main] section, and CRLF
  // is kept. The section is matched whatever its case and keeps its spelling.
  EXPECT_EQ(readBytes(dir_.file("config/KAMOAPP.INI")),
            "; configuración de la escuela\r\n[Otra]\r\nclave=valor\r\n\r\n[main]\r\nColor=Azul\r\nMaximize=No\r\n"
            "Minimize=No\r\nXPos=" + std::to_string(x) + "\r\nYPos=" + std::to_string(y) +
                "\r\n[Sectors]\r\n__Dont_Touch_Me__=1\r\n__Dont_Touch_Me___1=a,b,c\r\n");
}

TEST_F(SignIn, TheEntryPointRunsMainAndWritesTheSectionListAtTheEnd) {
  DctKill();  // the entry point makes the thread's objects itself
  std::int32_t x = 0, y = 0;
  // This calls runWithScript directly because runMain is tied to Main. Waiting for the focus is
  // enough here, as the script does not touch the second "Aceptar".
  const bool ran = kamo::testing::runWithScript(
      EntryPoint, "Main", [](fw::Window& w) { return w.Control(2)->hasFocus(); },
      [&](fw::Window& w) {
        // These objects are checked from inside the script because they are in use while the entry
        // point runs; afterwards the matcher is inactive again.
        EXPECT_NE(Access::KAMATERIAS, nullptr);
        EXPECT_TRUE(FuzzyMatcher.active());
        EXPECT_TRUE(FuzzyMatcher.caseInsensitive());
        x = w.xPos();
        y = w.yPos();
        QTest::mouseClick(w.Control(9), Qt::LeftButton);
      },
      [](fw::Window&) {});
  EXPECT_TRUE(ran);
  EXPECT_FALSE(FuzzyMatcher.active());
  EXPECT_EQ(GlobalResponse, 2);
  // The test does not call INIMgr.Kill before reading: the entry point has already written the
  // section list on its way out.
  EXPECT_EQ(readBytes(dir_.file("config/KAMOAPP.INI")), "[Main]\nMaximize=No\nMinimize=No\nXPos=" + std::to_string(x) +
                                                          "\nYPos=" + std::to_string(y) +
                                                          "\n\n[Sectors]\n__Dont_Touch_Me__=0\n");
  DctKill();
  DctInit();  // for TearDown
}

}  // namespace
