// What a screen reader finds: every control of the windows a teacher meets
// has a name, and every message is announced. Read through Qt's
// accessibility interfaces, as the desktop's accessibility bus reads them.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QProgressBar>
#include <QDialog>
#include <vector>

#include "framework/message_box.h"
#include "dictionary/globals.h"
#include "recording_errors.h"
#include "gui_driver.h"
#include "session_walk.h"

namespace {

QString accessibleName(QWidget& w) {
  QAccessibleInterface* i = QAccessible::queryAccessibleInterface(&w);
  return i ? i->text(QAccessible::Name).trimmed() : QString();
}

// The controls of `top` a screen reader stops at: what takes the focus, every
// button, text and progress bar shown.
std::vector<QWidget*> controlsOf(QWidget& top) {
  std::vector<QWidget*> v;
  for (QWidget* w : top.findChildren<QWidget*>()) {
    if (!w->isVisibleTo(&top)) continue;
    const auto* label = qobject_cast<QLabel*>(w);
    const bool stop = (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
    if (stop || (label && !label->text().trimmed().isEmpty()) || qobject_cast<QAbstractButton*>(w) ||
        qobject_cast<QProgressBar*>(w))
      v.push_back(w);
  }
  return v;
}

class Accessibility : public kamo::testing::DemoSession {};

TEST_F(Accessibility, EveryControlOfEveryWindowHasAName) {
  kamo::testing::walkSession([](QWidget& top, const char* what) {
    SCOPED_TRACE(what);
    for (QWidget* w : controlsOf(top))
      EXPECT_FALSE(accessibleName(*w).isEmpty())
          << w->metaObject()->className() << " " << w->objectName().toStdString() << " has no name";
  });
}

// The report's progress window, while it runs.
TEST_F(Accessibility, TheProgressWindowsControlsHaveNames) {
  KAM.clear();
  KAL.clear();
  KAL.COD_MATERIA = 201;
  bool seen = false;
  kamo::testing::runWithScript(
      Imprimir_Planilla_Informe_Progreso, "Imprimir_Planilla_Informe_Progreso", [](fw::Window&) { return true; },
      [&](fw::Window& w) {
        seen = true;
        for (QWidget* c : controlsOf(w))
          EXPECT_FALSE(accessibleName(*c).isEmpty()) << c->objectName().toStdString() << " has no name";
        kamo::testing::acceptDialogWhenOpen("_PreviewWindow_");
      },
      [](fw::Window&) {});
  EXPECT_TRUE(seen);
}

TEST_F(Accessibility, TheSignInsEntriesAreNamedByTheirLabels) {
  kamo::testing::whenWindowActive("Main", [](fw::Window& w) {
    EXPECT_EQ(accessibleName(*w.Control(2)), "Ingresa tu D.N.I.");
    EXPECT_EQ(accessibleName(*w.Control(7)), "Clave (Fecha de Nacimiento):");
    QTest::mouseClick(w.Control(9), Qt::LeftButton);  // "Salir"
  });
  Main();
}

// A message shows in a box a screen reader announces: an alert message that
// holds the message's text. (The desktop's bridge announces an alert as it
// opens; offscreen there is no bridge, so the box's interface is read.)
TEST(Messages, AreAlertsThatHoldTheirText) {
  QAccessible::Role role = QAccessible::NoRole;
  QString said;
  kamo::testing::whenDialogOpens("mensaje", [&](QDialog& box) {
    QAccessibleInterface* i = QAccessible::queryAccessibleInterface(&box);
    if (i) {
      role = i->role();
      for (auto t : {QAccessible::Name, QAccessible::Description, QAccessible::Value}) said += i->text(t) + "\n";
    }
    box.accept();
  });
  fw::MessageBoxSink boxes;
  boxes.show({"Nota fuera de rango", "La nota 11.00 no es válida: las notas van de 0 a 10.", fw::kLevelNotify, ""});
  EXPECT_EQ(role, QAccessible::AlertMessage);
  EXPECT_TRUE(said.contains("Nota fuera de rango")) << said.toStdString();
  EXPECT_TRUE(said.contains("las notas van de 0 a 10")) << said.toStdString();
}

// Each message box's one button is the word its text tells the user to
// press: "OK" for the framework's messages (the fatal ones end "Press OK to
// end this application"), "Aceptar" for the program's Spanish notices.
// The labels of the buttons of the next message box, which it then closes.
void readButtonsOfNextBox(QStringList& labels) {
  kamo::testing::whenDialogOpens("mensaje", [&labels](QDialog& box) {
    for (QAbstractButton* b : box.findChildren<QAbstractButton*>())
      if (b->isVisible()) labels << b->text().remove('&');
    box.accept();
  });
}

TEST(Messages, TheButtonIsTheWordTheTextNames) {
  kamo::testing::RecordedErrors quiet(GlobalErrors);  // no halt: the boxes are only shown
  std::vector<std::pair<fw::Message, QString>> cases;
  for (int id = 0; id <= static_cast<int>(fw::Msg::NoRecords); ++id)
    cases.emplace_back(GlobalErrors.Format(static_cast<fw::Msg>(id)), "OK");
  fw::MessageBoxSink boxes;
  GlobalErrors.SetSink(&boxes);
  for (auto& [message, button] : cases) {
    SCOPED_TRACE(message.title);
    QStringList labels;
    readButtonsOfNextBox(labels);
    boxes.show(message);
    EXPECT_EQ(labels, QStringList{button});
    const std::string& text = message.text;
    if (const auto at = text.find("Press "); at != std::string::npos) {
      EXPECT_EQ(text.substr(at + 6, text.find(' ', at + 6) - at - 6), button.toStdString());
    }
  }
  // A notice of the program's own, through the error manager as the windows
  // send it.
  QStringList labels;
  readButtonsOfNextBox(labels);
  GlobalErrors.Notify("Nota fuera de rango", "La nota 11.00 no es válida: las notas van de 0 a 10.");
  EXPECT_EQ(labels, QStringList{"Aceptar"});
  GlobalErrors.SetSink(&quiet.sink);
}

}  // namespace
