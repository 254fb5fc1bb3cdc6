// The progress sheet as a PDF file, without any window: the same layout the
// program's report prints, filled from the data files directly.
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <filesystem>

#include "datos.h"
#include "dictionary/records.h"
#include "framework/window_manager.h"
#include "procedures/planilla.h"
#include "store/codepage.h"
#include "store/data_file.h"

namespace kamo::datos {
namespace {

// Fonts and PDF writing need a GUI application object; the data tool has no
// windows, so it uses Qt's offscreen platform.
void ensureGuiApplication() {
  if (QGuiApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Qt wants the session's private runtime folder and warns on stderr when
  // there is none (a shell over ssh, a cron job). The tool then gets a
  // private folder of its own (mode 0700), removed when it ends, after the
  // application object.
  if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR")) {
    static QTemporaryDir runtime(QDir::tempPath() + "/kamo-datos-runtime-XXXXXX");
    if (runtime.isValid()) qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
  }
  static int argc = 1;
  static char name[] = "kamo-datos";
  static char* argv[] = {name, nullptr};
  static QGuiApplication app(argc, argv);
  fw::installFontSubstitutes();
}

// "1 alumno", "29 alumnos".
std::string counted(int n, const char* one, const char* many) { return std::to_string(n) + " " + (n == 1 ? one : many); }

}  // namespace

int writePlanillaPdf(const store::Origin& origin, std::int32_t nro, const std::string& pdf, std::string& message) {
  store::DataFile subjects(KAMATERIAS, origin);
  store::DataFile grades(KALIBRETA, origin);
  subjects.bind(KAM.image(), KAM.memo());
  grades.bind(KAL.image());
  if (store::Status s = subjects.open(store::kSharedReadOnly); !s.ok()) {
    message = std::string(KAMATERIAS.diskName) + ": " + s.describe();
    return -1;
  }
  KAM.clear();
  KAM.NRO_REGISTRO = nro;
  if (store::Status s = subjects.fetch(KAM.CLAVE_PRINCIPAL); !s.ok()) {
    message = s.code() == store::kRecordNotFound
                  ? "no hay ninguna materia con KAM:NRO_REGISTRO " + std::to_string(nro)
                  : std::string(KAMATERIAS.diskName) + ": " + s.describe();
    return -1;
  }
  if (store::Status s = grades.open(store::kSharedReadOnly); !s.ok()) {
    message = std::string(KALIBRETA.diskName) + ": " + s.describe();
    return -1;
  }
  ensureGuiApplication();
  fw::report::Engine* engine = nullptr;
  const fw::report::Layout layout = PlanillaLayout([&engine] { return engine ? engine->Count() : 0; });
  fw::report::Engine sheet(layout);
  engine = &sheet;
  sheet.Open();
  KAL.clear();
  KAL.COD_MATERIA = nro;
  (void)grades.send("QUICKSCAN=on");
  // Only the end of the range ends the sheet: a read error leaves it
  // incomplete, and an incomplete sheet is never written.
  store::Status read = grades.setRange(KAL.CLAVE_CODMATERIA_ALUALFA, 1);
  while (read.ok()) {
    read = grades.next();
    if (read.ok()) sheet.PrintDetail();
  }
  if (read.code() != store::kRecordNotAvailable) {
    message = std::string(KALIBRETA.diskName) + ": " + read.describe() + "; no se escribió ninguna planilla";
    return -1;
  }
  if (sheet.Count() == 0) {
    message = "la materia " + std::to_string(nro) + " no tiene alumnos: no se escribió ninguna planilla";
    return -1;
  }
  sheet.End();
  if (!fw::report::WritePdf(layout, sheet.Pages(), QString::fromStdString(pdf))) {
    message = "no se pudo escribir " + pdf;
    return -1;
  }
  message = "Planilla de " + store::cp::ansiToUtf8(KAM.MATERIA.trimmed()) + ": " +
            counted(sheet.Count(), "alumno", "alumnos") + " en " +
            counted(static_cast<int>(sheet.Pages().size()), "página", "páginas") + ", en " + pdf;
  return static_cast<int>(sheet.Pages().size());
}

}  // namespace kamo::datos
