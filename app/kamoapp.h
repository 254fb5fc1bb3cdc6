// The program's entry point, apart from main() so that tests can run it.
#pragma once

// Runs the start-up, Main and the shutdown, in the orders the program keeps.
// A QApplication must exist. Returns the program's exit status: 0, or 1 when
// the configured origin is refused (a connection that carries a password),
// which is said on standard error and in a message box before anything is
// opened or written.
int EntryPoint();

#include <optional>
#include <string>

#include "store/origin.h"

// Where the school's data lives, from the first of these that is set: the
// command line's --datos, the environment variable KAMO_DATOS, key "Origen"
// of section "Datos" in KAMOAPP.INI; nothing when none is. `source` says
// which, for messages.
struct DataOriginChoice {
  store::Origin origin;
  std::string source;
};
std::optional<DataOriginChoice> ConfiguredDataOrigin(const std::optional<std::string>& commandLine);
// The configured origin, else the current folder.
DataOriginChoice ChooseDataOrigin(const std::optional<std::string>& commandLine);

// The origin named on the command line, for the entry point's choice.
void SetCommandLineOrigin(std::optional<std::string> origin);
// Whether the desktop's menu started the program (kamo --menu). Then, with no
// origin configured, the entry point asks where the data is (AskDataOrigin)
// instead of taking the current folder, which is then the user's home folder
// or wherever the desktop happens to start programs; the answer is kept in
// KAMOAPP.INI as [Datos] Origen=.
void SetStartedFromMenu(bool fromMenu);
