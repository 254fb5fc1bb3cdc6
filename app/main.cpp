// kamo: the program. It works on the school's data files where the data
// origin says (see ChooseDataOrigin): a folder, by default the current one,
// or a PostgreSQL server.
#include <QApplication>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "dictionary/globals.h"
#include "framework/window_manager.h"
#include "kamoapp.h"

namespace {

constexpr const char* kUsage =
    "Uso: kamo [--datos ORIGEN]\n"
    "\n"
    "ORIGEN es la carpeta de los archivos de datos, o un servidor PostgreSQL\n"
    "(postgresql://servidor/escuela, service=escuela). Sin --datos: la variable\n"
    "KAMO_DATOS, la clave Origen de la sección [Datos] de KAMOAPP.INI o la carpeta\n"
    "actual, en ese orden.\n";

}  // namespace

int main(int argc, char** argv) {
  // Help needs no display.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  std::optional<std::string> origin;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (std::strcmp(a, "--datos") == 0 && i + 1 < argc) {
      origin = argv[++i];
    } else if (std::strncmp(a, "--datos=", 8) == 0) {
      origin = a + 8;
    } else {
      std::fprintf(stderr, "kamo: opción desconocida o incompleta: %s\n\n%s", a, kUsage);
      return 2;
    }
  }
  SetCommandLineOrigin(origin);
  fw::installFontSubstitutes();
  static fw::MessageBoxSink messageBoxes;
  GlobalErrors.SetSink(&messageBoxes);
  EntryPoint();
  return 0;
}
