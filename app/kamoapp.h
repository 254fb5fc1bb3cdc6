// The program's entry point, apart from main() so that tests can run it.
#pragma once

// Runs the start-up, Main and the shutdown, in the orders the program keeps.
// A QApplication must exist.
void EntryPoint();

#include <optional>
#include <string>

#include "store/origin.h"

// Where the school's data lives, from the first of these that is set: the
// command line's --datos, the environment variable KAMO_DATOS, key "Origen"
// of section "Datos" in KAMOAPP.INI, the current folder. `source` says which,
// for messages.
struct DataOriginChoice {
  store::Origin origin;
  std::string source;
};
DataOriginChoice ChooseDataOrigin(const std::optional<std::string>& commandLine);

// The origin named on the command line, for the entry point's choice.
void SetCommandLineOrigin(std::optional<std::string> origin);
