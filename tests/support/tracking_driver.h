// Driving the tracking window from a test as a teacher would: its lists, the
// grade list's cells, the annual-mark editor opened by a double click, typed
// text. Also the buffers as the sign-in leaves them for a teacher.
#pragma once

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <QtTest/QTest>

#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "framework/window.h"

namespace kamo::testing::tracking {

inline QTableView& grades(fw::Window& w) { return *qobject_cast<QTableView*>(w.Control(12)); }
inline QComboBox& subjects(fw::Window& w) { return *qobject_cast<QComboBox*>(w.Control(3)); }
inline QString cell(fw::Window& w, int row, int col) { return grades(w).model()->index(row, col).data().toString(); }
inline QLineEdit* editor(fw::Window& w) { return grades(w).viewport()->findChild<QLineEdit*>("EditInPlace"); }
inline QString label(fw::Window& w, int control) { return qobject_cast<QLabel*>(w.Control(control))->text(); }

// Starts editing `row` by double-clicking its "ALUMNO" cell.
inline QLineEdit& edit(fw::Window& w, int row) {
  QTableView& t = grades(w);
  const QRect r = t.visualRect(t.model()->index(row, 1));
  // A double click as the system delivers it: press, release, then the double click.
  QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, r.center());
  QTest::mouseDClick(t.viewport(), Qt::LeftButton, {}, r.center());
  QLineEdit* e = editor(w);
  EXPECT_TRUE(e && e->isVisible() && e->hasFocus());
  return *e;
}

inline void type(QLineEdit& e, const QString& text) {
  e.selectAll();
  QTest::keyClicks(&e, text);
}

// Clicks a grade row's "ALUMNO" cell, which selects the row.
inline void click(fw::Window& w, int row) {
  QTableView& t = grades(w);
  QTest::mouseClick(t.viewport(), Qt::LeftButton, {}, t.visualRect(t.model()->index(row, 1)).center());
}

// The grade list's row of the student with legajo `legajo`, or -1.
inline int rowOfLegajo(fw::Window& w, std::int32_t legajo) {
  for (int row = 0; row < grades(w).model()->rowCount(); ++row)
    if (cell(w, row, 0).trimmed() == QString::number(legajo)) return row;
  return -1;
}

// As the sign-in leaves things for the teacher with D.N.I. `dni`: the
// subjects file open, the teacher's first record read, the name shown.
inline void signedIn(std::int32_t dni) {
  Relate::KAMATERIAS->Open(0);
  KAM.clear();
  KAM.DNI_DOCENTE = dni;
  Access::KAMATERIAS->Fetch(KAM.CLAVE_DNI_PROFESOR);
  AUXILIAR_DOCENTE.assign(KAM.PROFESOR.view());
}

}  // namespace kamo::testing::tracking
