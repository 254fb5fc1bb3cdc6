// kamo: the program. It works on the school's data files where the data
// origin says (see ChooseDataOrigin): a folder, by default the current one,
// or a PostgreSQL server.
#include <QApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "dictionary/globals.h"
#include "framework/fonts.h"
#include "framework/message_box.h"
#include "framework/translations.h"
#include "help/help.h"
#include "kamoapp.h"
#include "platform/runtime_folder.h"

namespace {

// Exit statuses (kamo(1), ESTADO DE SALIDA).
constexpr int kBadOption = 2;
constexpr int kNoDisplay = 3;

const char* const kNoDisplayMessage =
    "kamo: no hay una pantalla donde abrir las ventanas (la variable DISPLAY no está definida o el servidor "
    "gráfico no responde). KAMO necesita un escritorio gráfico; para los datos sin ventanas use kamo-datos.\n";

bool is(const char* a, const char* option) { return std::strcmp(a, option) == 0; }

// Whether the platform Qt will pick needs a display this session lacks: X11
// without DISPLAY and Wayland without WAYLAND_DISPLAY. Any other platform
// (offscreen, a VNC server, a named -platform) is Qt's to judge.
bool noDisplay(int argc, char** argv) {
  for (int i = 1; i + 1 < argc; ++i)
    if (is(argv[i], "-platform")) return false;
  const char* platform = std::getenv("QT_QPA_PLATFORM");
  if (platform && *platform && std::strncmp(platform, "xcb", 3) != 0 && std::strncmp(platform, "wayland", 7) != 0)
    return false;
  const char* x = std::getenv("DISPLAY");
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  return !(x && *x) && !(wayland && *wayland);
}

// What Qt says while its platform starts, held back: Qt ends the program
// when the platform cannot start (a display that does not answer), and that
// is said in Spanish first, with the documented status, Qt's own words after.
std::string qtSaid;

void onQtMessage(QtMsgType type, const QMessageLogContext&, const QString& text) {
  qtSaid += text.toLocal8Bit().toStdString() + "\n";
  if (type != QtFatalMsg) return;
  std::fputs(kNoDisplayMessage, stderr);
  std::fprintf(stderr, "Qt dijo:\n%s", qtSaid.c_str());
  std::_Exit(kNoDisplay);
}

int badOption(const char* a) {
  std::fprintf(stderr, "kamo: opción desconocida o incompleta: %s\n\n%s", a, kamo::help::helpText(kamo::help::kamo()).c_str());
  return kBadOption;
}

}  // namespace

int main(int argc, char** argv) {
  // Help, the version and a mistyped option are answered before any window
  // (and so without a display). Options of one dash are Qt's own.
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (is(a, "--help") || is(a, "-h")) {
      std::fputs(kamo::help::helpText(kamo::help::kamo()).c_str(), stdout);
      return 0;
    }
    if (is(a, "--version")) {
      std::fputs(kamo::help::versionText("kamo").c_str(), stdout);
      return 0;
    }
    if (is(a, "--datos")) {
      if (i + 1 == argc) return badOption(a);
      ++i;
    } else if (std::strncmp(a, "--", 2) == 0 && std::strncmp(a, "--datos=", 8) != 0 && !is(a, "--menu")) {
      return badOption(a);
    }
  }
  if (noDisplay(argc, argv)) {
    std::fputs(kNoDisplayMessage, stderr);
    return kNoDisplay;
  }
  platform::ensureRuntimeFolder();
  qInstallMessageHandler(onQtMessage);
  QApplication app(argc, argv);  // takes Qt's own options out of argv
  qInstallMessageHandler(nullptr);
  std::fputs(qtSaid.c_str(), stderr);
  std::optional<std::string> origin;
  bool fromMenu = false;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (is(a, "--datos") && i + 1 < argc) {
      origin = argv[++i];
    } else if (std::strncmp(a, "--datos=", 8) == 0) {
      origin = a + 8;
    } else if (is(a, "--menu")) {
      fromMenu = true;
    } else {
      return badOption(a);
    }
  }
  SetCommandLineOrigin(origin);
  SetStartedFromMenu(fromMenu);
  fw::installFontSubstitutes();
  if (const std::string missing = fw::installSpanishTranslations(); !missing.empty())
    std::fprintf(stderr, "kamo: aviso: faltan %s; los diálogos de impresión y de archivos se verán en inglés.\n",
                 missing.c_str());
  static fw::MessageBoxSink messageBoxes;
  GlobalErrors.SetSink(&messageBoxes);
  return EntryPoint();
}
