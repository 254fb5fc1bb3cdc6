// A teacher's session on the demo school, for tests that look at every
// window a teacher meets: the fixture is the demo school in a folder of the
// test's own (SchoolFolder); walkSession goes through the sign-in, the
// tracking window, the report and its preview by keyboard.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QtTest/QTest>
#include <filesystem>
#include <functional>
#include <sstream>

#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "gui_driver.h"
#include "procedures/procedures.h"
#include "recording_errors.h"
#include "school/school.h"
#include "school_folder.h"

namespace kamo::testing {

class DemoSession : public SchoolFolder {};

// A teacher's session by keyboard on the demo school: the sign-in in both
// steps, the tracking window, the report's progress window and the subject's
// print preview; `check` runs on each window once it is active. (The
// progress window may finish before a check can run on it; `progressSeen`
// says whether it did.)
inline void walkSession(const std::function<void(QWidget& top, const char* what)>& check,
                        bool* progressSeen = nullptr) {
  bool signIn = false, tracking = false, preview = false;
  whenWindowActive("Main", [&](fw::Window& w) {
    signIn = true;
    check(w, "sign-in, D.N.I. step");
    w.Control(2)->setFocus();
    QTest::keyClicks(w.Control(2), "20123456");
    QTest::keyClick(w.Control(2), Qt::Key_Tab);
    ASSERT_TRUE(waitUntil([&] { return w.Control(7)->hasFocus(); }));
    check(w, "sign-in, password step");
    w.Control(7)->setFocus();
    QTest::keyClicks(w.Control(7), "15/03/1975");
    QTest::keyClick(w.Control(7), Qt::Key_Return);  // opens the tracking window until it closes
  });
  whenWindowActive("Ventana_Seguimiento_Notas", [&](fw::Window& w) {
    tracking = true;
    check(w, "tracking window");
    whenDialogOpens("_PreviewWindow_", [&](QDialog& d) {
      preview = true;
      ASSERT_TRUE(waitUntil([&] { return QApplication::activeWindow() == &d; }));
      check(d, "print preview");
      d.reject();
    });
    whenWindowActive("Imprimir_Planilla_Informe_Progreso", [&](fw::Window& progress) {
      if (progressSeen) *progressSeen = true;
      check(progress, "report's progress window");
    });
    w.Control(4)->setFocus();
    QTest::keyClick(w.Control(4), Qt::Key_Space);  // "Planilla": the report, then its preview
    w.close();
  });
  Main();
  EXPECT_TRUE(signIn && tracking && preview) << signIn << tracking << preview;
}

}  // namespace kamo::testing
