// kamo-manual FOLDER: writes the manual pages kamo.1 and kamo-datos.1 into
// FOLDER. Run by the build; not installed.
#include <cstdio>
#include <fstream>

#include "help/help.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("Uso: kamo-manual CARPETA\n", stderr);
    return 2;
  }
  for (const kamo::help::Program* p : {&kamo::help::kamo(), &kamo::help::datos()}) {
    const std::string path = std::string(argv[1]) + "/" + std::string(p->name) + ".1";
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << kamo::help::manPage(*p);
    if (!out.flush()) {
      std::fprintf(stderr, "kamo-manual: no se pudo escribir %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
