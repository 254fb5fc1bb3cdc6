// Helpers for driving the real windows from a test: wait for a condition while
// Qt processes events, find a procedure's window, run a procedure with a
// script that acts on its window once it is open.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

#include "framework/window_manager.h"

namespace kamo::testing {

inline bool waitUntil(const std::function<bool()>& done, int ms = 3000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
  }
  return true;
}

inline fw::Window* findWindow(const QString& name) {
  for (QWidget* w : QApplication::topLevelWidgets())
    if (auto* window = dynamic_cast<fw::Window*>(w); window && window->objectName() == name && window->isVisible())
      return window;
  return nullptr;
}

// Runs `procedure`; once its window `name` is open and `ready` holds, runs
// `script` on it. If the window is still open after the script, `closer`
// closes it (the procedure's exit button, say).
inline bool runWithScript(const std::function<void()>& procedure, const QString& name,
                          const std::function<bool(fw::Window&)>& ready, const std::function<void(fw::Window&)>& script,
                          const std::function<void(fw::Window&)>& closer) {
  bool ran = false;
  QTimer::singleShot(0, [&] {
    fw::Window* w = nullptr;
    if (!waitUntil([&] { return (w = findWindow(name)) && w->manager && ready(*w); })) {
      if (w && w->manager) closer(*w);  // never leave a test waiting on a window
      return;
    }
    script(*w);
    ran = true;
    if (w->manager && !w->manager->Dead) closer(*w);
  });
  procedure();
  return ran;
}

// The watchers below that are still waiting; each test's end stops them
// (gui_main.cpp), so none outlives its test, acts on a later test's window or
// writes to a finished test's flag.
inline std::vector<QPointer<QTimer>>& pendingWatchers() {
  static std::vector<QPointer<QTimer>> watchers;
  return watchers;
}
inline void stopWatchers() {
  for (const QPointer<QTimer>& t : pendingWatchers()) delete t.data();
  pendingWatchers().clear();
}

// Closes window `name` (as the system's close command does) as soon as it
// opens: for a window a procedure opens inside the step a test drives.
inline void closeWhenOpen(const QString& name, bool* seen = nullptr) {
  auto* timer = new QTimer;
  pendingWatchers().push_back(timer);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, name, seen] {
    fw::Window* w = findWindow(name);
    if (!w || !w->manager || QApplication::activeWindow() != w) return;
    if (seen) *seen = true;
    timer->stop();
    timer->deleteLater();
    w->close();
  });
  timer->start();
}

// Runs `act` on the dialog `name` (a QDialog: a message box, the print
// preview) as soon as it shows: for a modal dialog that a step the test
// drives opens. The watcher stops first, so `act` may open dialogs in turn.
inline void whenDialogOpens(const QString& name, std::function<void(QDialog&)> act) {
  auto* timer = new QTimer;
  pendingWatchers().push_back(timer);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, name, act] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* d = qobject_cast<QDialog*>(w);
      if (!d || d->objectName() != name || !d->isVisible()) continue;
      timer->stop();
      timer->deleteLater();
      const std::function<void(QDialog&)> run = act;  // outlives the watcher, whatever `act` opens
      run(*d);
      return;
    }
  });
  timer->start();
}

// Runs `act` on the window `name` once its procedure has set it up and it is
// the active window: for a window that a step the test drives opens.
inline void whenWindowActive(const QString& name, std::function<void(fw::Window&)> act) {
  auto* timer = new QTimer;
  pendingWatchers().push_back(timer);
  timer->setInterval(10);
  QObject::connect(timer, &QTimer::timeout, [timer, name, act] {
    fw::Window* w = findWindow(name);
    if (!w || !w->manager || !w->manager->OpenEventTaken || QApplication::activeWindow() != w) return;
    timer->stop();
    timer->deleteLater();
    const std::function<void(fw::Window&)> run = act;  // outlives the watcher
    run(*w);
  });
  timer->start();
}

// Accepts (closes) the dialog `name` as soon as it shows.
inline void acceptDialogWhenOpen(const QString& name, bool* seen = nullptr) {
  whenDialogOpens(name, [seen](QDialog& d) {
    if (seen) *seen = true;
    d.accept();
  });
}

}  // namespace kamo::testing
