// The windows on the screen they open on: a whole session on the demo school
// (sign-in, tracking window, print preview) walked by keyboard, checking at
// each window that it lies inside the screen's available area and that every
// control that can take the focus is reached with Tab and then shown in the
// window. CTest runs this suite once more on each screen of screens/ (a
// netbook, a laptop, a monitor at scale factor 2); plainly, it runs on the
// offscreen platform's own 800×600 screen.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QtTest/QTest>
#include <filesystem>
#include <iostream>
#include <set>
#include <sstream>

#include "gui_driver.h"
#include "session_walk.h"

namespace {

namespace fs = std::filesystem;
using kamo::testing::waitUntil;
using kamo::testing::whenWindowActive;

std::string describe(const QRect& r) {
  std::ostringstream s;
  s << r.width() << "x" << r.height() << "+" << r.x() << "+" << r.y();
  return s.str();
}

std::string nameOf(const QWidget* w) {
  std::string s = w->metaObject()->className();
  if (!w->objectName().isEmpty()) s += " " + w->objectName().toStdString();
  if (auto* b = qobject_cast<const QPushButton*>(w)) s += " \"" + b->text().toStdString() + "\"";
  return s;
}

// The part of `w` its window shows: its rectangle, in global coordinates,
// cut by every scroll area's view and every parent on the way up.
QRect shownPart(const QWidget& w) {
  QRect shown(w.mapToGlobal(QPoint(0, 0)), w.size());
  for (const QWidget* p = w.parentWidget(); p; p = p->parentWidget())
    shown &= QRect(p->mapToGlobal(QPoint(0, 0)), p->size());
  return shown;
}

// The size of the view `w` is seen through: the window's scrolling surface
// it lies on, or the window.
QSize viewAround(const QWidget& w, const QWidget& top) {
  for (const QWidget* p = w.parentWidget(); p && p != &top; p = p->parentWidget())
    if (auto* area = qobject_cast<const QScrollArea*>(p); area && area->objectName() == "desplazamiento")
      return area->viewport()->size();
  return top.size();
}

// What can take the focus with Tab in `top`, as the keyboard reaches it.
std::set<QWidget*> tabStops(QWidget& top) {
  std::set<QWidget*> stops;
  for (QWidget* w : top.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&top) || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus)) continue;
    if (w->focusProxy()) continue;  // its proxy is the stop
    stops.insert(w);
  }
  return stops;
}

// `top` lies inside its screen's available area, and Tab reaches each of its
// stops and shows it: whole, or, when it is larger than the view it lies in,
// nearly as much of it as that view holds.
void expectOnScreenAndReachable(QWidget& top, const char* what) {
  SCOPED_TRACE(what);
  QScreen* screen = top.screen();
  ASSERT_TRUE(screen);
  const QRect area = screen->availableGeometry();
  EXPECT_TRUE(area.contains(top.frameGeometry()))
      << "window " << describe(top.frameGeometry()) << " outside the screen's area " << describe(area);
  const std::set<QWidget*> stops = tabStops(top);
  ASSERT_FALSE(stops.empty());
  std::set<QWidget*> reached;
  for (std::size_t i = 0; i < 2 * stops.size() + 4; ++i) {
    QWidget* now = QApplication::focusWidget();
    ASSERT_TRUE(now && (now == &top || top.isAncestorOf(now))) << "the focus left the window";
    reached.insert(now);
    // A list shows its current row; another control, itself.
    const QRect shown = shownPart(*now);
    QRect wanted(now->mapToGlobal(QPoint(0, 0)), now->size());
    if (auto* list = qobject_cast<QAbstractItemView*>(now); list && list->currentIndex().isValid())
      wanted = QRect(list->viewport()->mapToGlobal(list->visualRect(list->currentIndex()).topLeft()),
                     list->visualRect(list->currentIndex()).size()) & QRect(list->viewport()->mapToGlobal(QPoint(0, 0)), list->viewport()->size());
    // Larger than the view, it fills the view less a margin at each side,
    // from its left or top edge, where its text begins.
    const QSize view = viewAround(*now, top);
    const QSize whole(wanted.width() > view.width() ? view.width() - 32 : wanted.width(),
                      wanted.height() > view.height() ? view.height() - 32 : wanted.height());
    const QRect seen = shown & wanted;
    EXPECT_GE(seen.width(), whole.width() - 1) << nameOf(now) << " shows " << describe(seen) << " of " << describe(wanted);
    EXPECT_GE(seen.height(), whole.height() - 1) << nameOf(now) << " shows " << describe(seen) << " of " << describe(wanted);
    EXPECT_EQ(seen.topLeft(), wanted.topLeft()) << nameOf(now) << " shows " << describe(seen) << " of " << describe(wanted);
    EXPECT_TRUE(area.contains(shown)) << nameOf(now) << " shown outside the screen at " << describe(shown);
    QTest::keyClick(now, Qt::Key_Tab);
  }
  for (QWidget* s : stops) EXPECT_TRUE(reached.count(s)) << nameOf(s) << " is never reached with Tab";
}

class Screens : public kamo::testing::DemoSession {};

TEST_F(Screens, EveryWindowOfASessionLiesOnTheScreenAndEveryControlIsReached) {
  const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
  std::cout << "screen " << describe(screen) << " at scale " << QGuiApplication::primaryScreen()->devicePixelRatio()
            << std::endl;
  kamo::testing::walkSession([](QWidget& top, const char* what) {
    expectOnScreenAndReachable(top, what);
    auto* w = dynamic_cast<fw::Window*>(&top);
    if (!w || w->objectName() != "Ventana_Seguimiento_Notas") return;
    // The annual mark's editor, in the list's third column, is shown too.
    auto* list = w->Control(12);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_End);
    w->Control(15)->setFocus();
    QTest::keyClick(w->Control(15), Qt::Key_Space);  // "&Editar"
    auto* editor = list->findChild<QLineEdit*>("EditInPlace");
    ASSERT_TRUE(editor && waitUntil([&] { return editor->hasFocus(); }));
    const QRect shown = shownPart(*editor);
    EXPECT_GE(shown.width(), editor->width() - 1) << "editor shown " << describe(shown);
    EXPECT_GE(shown.height(), editor->height() - 1) << "editor shown " << describe(shown);
    QTest::keyClick(editor, Qt::Key_Escape);
  });
}

// Every control that takes the focus shows that it has it: stepping onto it
// with Tab changes how it is drawn.
TEST_F(Screens, EveryControlShowsTheKeyboardFocus) {
  kamo::testing::walkSession([](QWidget& top, const char* what) {
    SCOPED_TRACE(what);
    for (QWidget* stop : tabStops(top)) {
      QWidget* away = nullptr;  // another stop, to take the focus from it
      for (QWidget* s : tabStops(top))
        if (s != stop) away = s;

      // The control and a few pixels around it, as its parent shows them
      // (wherever the window has scrolled to).
      QWidget& parent = *stop->parentWidget();
      const QRect around = stop->geometry().adjusted(-3, -3, 3, 3);
      if (away) away->setFocus(Qt::TabFocusReason);
      else stop->clearFocus();  // the window's only stop
      const QImage without = parent.grab(around).toImage();
      stop->setFocus(Qt::TabFocusReason);
      ASSERT_TRUE(waitUntil([&] { return stop->hasFocus(); }));
      const QImage with = parent.grab(around).toImage();
      EXPECT_NE(with, without) << nameOf(stop) << " looks the same with the focus as without";
    }
  });
}

// A placement saved on a larger monitor (or a window dragged half off the
// screen) comes back inside the screen, whole.
TEST_F(Screens, ASavedPositionBeyondTheScreenComesBackInsideIt) {
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  const struct {
    int x, y;
  } saved[] = {{2000, 1500}, {100, 900}, {-300, -200}, {100, 100}};
  for (const auto& s : saved) {
    SCOPED_TRACE(std::to_string(s.x) + "," + std::to_string(s.y));
    INIMgr.Update("Main", "Maximize", "No");
    INIMgr.Update("Main", "XPos", std::to_string(s.x));
    INIMgr.Update("Main", "YPos", std::to_string(s.y));
    bool seen = false;
    whenWindowActive("Main", [&](fw::Window& w) {
      seen = true;
      EXPECT_TRUE(area.contains(w.frameGeometry())) << describe(w.frameGeometry()) << " in " << describe(area);
      QTest::mouseClick(w.Control(9), Qt::LeftButton);  // "Salir"
    });
    Main();
    EXPECT_TRUE(seen);
  }
}

}  // namespace
