// kamo: the program. It works on the school's data files where the data
// origin says (see ChooseDataOrigin): a folder, by default the current one,
// or a PostgreSQL server.
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "dictionary/globals.h"
#include "framework/fonts.h"
#include "framework/message_box.h"
#include "help/help.h"
#include "kamoapp.h"

int main(int argc, char** argv) {
  // Help and the version need no display.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kamo::help::helpText(kamo::help::kamo()).c_str(), stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::fputs(kamo::help::versionLine("kamo").c_str(), stdout);
      return 0;
    }
  }
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  std::optional<std::string> origin;
  bool fromMenu = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--datos") == 0 && i + 1 < argc) {
      origin = argv[++i];
    } else if (std::strncmp(a, "--datos=", 8) == 0) {
      origin = a + 8;
    } else if (std::strcmp(a, "--menu") == 0) {
      fromMenu = true;
    } else {
      std::fprintf(stderr, "kamo: opción desconocida o incompleta: %s\n\n%s", a,
                   kamo::help::helpText(kamo::help::kamo()).c_str());
      return 2;
    }
  }
  SetCommandLineOrigin(origin);
  SetStartedFromMenu(fromMenu);
  fw::installFontSubstitutes();
  static fw::MessageBoxSink messageBoxes;
  GlobalErrors.SetSink(&messageBoxes);
  return EntryPoint();
}
