// The question KAMO asks when the desktop's menu starts it and nothing says
// where the school's data is: a folder, a server, or a new demo school in a
// folder. Every answer is checked before the dialog takes it.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "store/origin.h"

class QLineEdit;

class DataOriginDialog : public QDialog {
 public:
  explicit DataOriginDialog(QWidget* parent = nullptr);
  // The origin the user chose, once the dialog is accepted.
  const store::Origin& chosen() const { return chosen_; }

 private:
  void useFolder();
  void useServer();
  void createDemo();
  void chooseFolderInto(QLineEdit* edit, const QString& title);
  // A folder as typed: "~/" is the home folder, a relative path is taken
  // from the current folder, and the result is absolute and clean.
  static QString absoluteFolder(const QString& typed);
  void take(store::Origin origin);

  QLineEdit* folder_;
  QLineEdit* server_;
  QLineEdit* demo_;
  store::Origin chosen_;
};

// Shows the dialog; the origin chosen, or nothing when the user cancelled.
std::optional<store::Origin> AskDataOrigin();

// A problem that keeps KAMO from starting, in a message box ("problema").
void TellStartProblem(const std::string& text);
