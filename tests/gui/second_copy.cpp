/*
 * Runs the tracking window inside this process under a script, already signed in, and turns what
 * happened into an exit status. The folder and environment are set first, then the error recorder,
 * INI and dictionary, then the sign-in; the script leaves its result in `status`, which is weighed
 * with the recorded messages after the dictionary is closed.
 */
#include "second_copy.h"

#include <QByteArray>
#include <cstdio>
#include <filesystem>
#include <string>

#include "dictionary/dictionary.h"
#include "dictionary/globals.h"
#include "gui_driver.h"
#include "procedures/procedures.h"
#include "recording_errors.h"
#include "tracking_driver.h"

namespace kamo::testing {

int RunSecondCopy(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "uso: %s %s CARPETA LEGAJO TEXTO\n", argv[0], kSecondCopyFlag);
    return 64;
  }
  const std::filesystem::path folder = argv[2];
  const std::int32_t legajo = std::stoi(argv[3]);
  const QString typed = QString::fromUtf8(argv[4]);
  std::filesystem::current_path(folder);
  // Set before INIMgr.Init, so that this copy's settings have a folder of their own.
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((folder / "config-segunda-copia").string()));
  RecordedErrors errors(GlobalErrors);
  GlobalErrors.Init(&CurrentGlobalErrorStatus);
  INIMgr.Init("KAMOAPP.INI");
  DctInit();
  tracking::signedIn(25987654);
  int status = 0;
  const bool ran = runWithScript(
      Ventana_Seguimiento_Notas, "Ventana_Seguimiento_Notas",
      [](fw::Window& w) { return QApplication::activeWindow() == &w; },
      [&](fw::Window& w) {
        const int row = tracking::rowOfLegajo(w, legajo);
        if (row < 0) {
          std::fprintf(stderr, "segunda copia: no hay línea con legajo %d\n", legajo);
          status = 2;
          return;
        }
        QLineEdit& e = tracking::edit(w, row);
        tracking::type(e, typed);
        QTest::keyClick(&e, Qt::Key_Return);
        // An editor still open after Enter has not finished the entry.
        if (e.isVisible()) status = 3;
      },
      [](fw::Window& w) { w.close(); });  // the system's close command: no recalculation
  Relate::KAMATERIAS->Close(0);
  DctKill();
  for (const fw::Message& m : errors.messages()) std::fprintf(stderr, "segunda copia: %s: %s\n", m.title.c_str(), m.text.c_str());
  if (!ran) return 4;
  // The script's own result outranks the messages: an editor left open with one message gives 3, a
  // closed one with that message 1.
  return status != 0 ? status : errors.messages().empty() ? 0 : 1;
}

}  // namespace kamo::testing
