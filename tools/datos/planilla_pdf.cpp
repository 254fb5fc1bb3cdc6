// The progress sheet as a PDF file, without any window: the same layout the
// program's report prints, filled from the data files directly.
#include <filesystem>
#include <ostream>
#include <string_view>
#include <vector>

#include "common.h"
#include "datos.h"
#include "pdf_output.h"
#include "dictionary/records.h"
#include "procedures/planilla.h"
#include "store/codepage.h"
#include "store/data_file.h"

namespace kamo::datos {
namespace {

// The sheet of the subject now in KAM, read from `grades` (open): its pages
// and its number of students. Only the end of the subject's range ends the
// sheet: a read error leaves it incomplete, and an incomplete sheet is never
// written. Returns 1 when built, 0 for a subject without students and -1
// with `message` on a read error.
int buildSheet(store::DataFile& grades, std::vector<fw::report::Page>& pages, int& students, std::string& message) {
  const std::int32_t nro = KAM.NRO_REGISTRO;
  ensureGuiApplication();
  fw::report::Engine* engine = nullptr;
  const fw::report::Layout layout = PlanillaLayout([&engine] { return engine ? engine->Count() : 0; });
  fw::report::Engine sheet(layout);
  engine = &sheet;
  sheet.Open();
  KAL.clear();
  KAL.COD_MATERIA = nro;
  (void)grades.send("QUICKSCAN=on");
  store::Status read = grades.setRange(KAL.CLAVE_CODMATERIA_ALUALFA, 1);
  while (read.ok()) {
    read = grades.next();
    if (read.ok()) sheet.PrintDetail();
  }
  if (read.code() != store::kRecordNotAvailable) {
    message = failureOf(grades, read);
    return -1;
  }
  students = sheet.Count();
  if (students == 0) {
    message = "la materia " + std::to_string(nro) + " no tiene alumnos";
    return 0;
  }
  sheet.End();
  pages = sheet.Pages();
  return 1;
}

// The sheets' pages as one PDF, written whole or not at all; false with
// `problem` (the system's reason) otherwise.
bool writePdf(const std::vector<fw::report::Page>& pages, const std::string& pdf, std::string& problem) {
  const fw::report::Layout layout = PlanillaLayout([] { return 0; });
  return fw::report::WritePdf(layout, pages, pdf, problem);
}

}  // namespace

int writePlanillaPdf(const store::Origin& origin, std::int32_t nro, const std::string& pdf, std::string& message) {
  store::DataFile subjects(KAMATERIAS, origin);
  store::DataFile grades(KALIBRETA, origin);
  subjects.bind(KAM.image(), KAM.memo());
  grades.bind(KAL.image());
  if (!openToRead({&subjects}, message)) return -1;
  KAM.clear();
  KAM.NRO_REGISTRO = nro;
  if (store::Status s = subjects.fetch(KAM.CLAVE_PRINCIPAL); !s.ok()) {
    message = s.code() == store::kRecordNotFound
                  ? "no hay ninguna materia con KAM:NRO_REGISTRO " + std::to_string(nro)
                  : failureOf(subjects, s);
    return -1;
  }
  if (!openToRead({&grades}, message)) return -1;
  std::vector<fw::report::Page> pages;
  int students = 0;
  if (buildSheet(grades, pages, students, message) != 1) {
    message += ": no se escribió ninguna planilla";
    return -1;
  }
  if (!writePdf(pages, pdf, message)) return -1;
  message = "Planilla de " + store::cp::ansiToUtf8(KAM.MATERIA.trimmed()) + ": " +
            plural(students, "alumno", "alumnos") + " en " +
            plural(static_cast<int>(pages.size()), "página", "páginas") + ", en " + pdf;
  return static_cast<int>(pages.size());
}

int writeAllPlanillas(const store::Origin& origin, const std::string& folder, const std::string& onePdf,
                      std::ostream& out, std::ostream& err) {
  store::DataFile subjects(KAMATERIAS, origin);
  store::DataFile grades(KALIBRETA, origin);
  subjects.bind(KAM.image(), KAM.memo());
  grades.bind(KAL.image());
  if (std::string problem; !openToRead({&subjects, &grades}, problem)) return fail(err, problem);
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (!std::filesystem::is_directory(folder)) {
      err << "kamo-datos: no se pudo crear la carpeta " << folder << "\n";
      return 1;
    }
  }
  // One snapshot of the grade book for every sheet, whatever teachers save
  // meanwhile.
  if (store::Status s = grades.beginRead(); !s.ok()) return fail(err, failureOf(grades, s));
  std::vector<fw::report::Page> all;
  int written = 0, failed = 0, pageCount = 0, studentCount = 0;
  store::Status s = subjects.setKey(KAM.CLAVE_PRINCIPAL);
  while (s.ok() && (s = subjects.next()).ok()) {
    const std::int32_t nro = KAM.NRO_REGISTRO;
    const std::string name = store::cp::ansiToUtf8(KAM.MATERIA.trimmed());
    std::vector<fw::report::Page> pages;
    int students = 0;
    std::string message;
    const int built = buildSheet(grades, pages, students, message);
    if (built == 0) continue;  // only subjects with students get a sheet
    if (built < 0) {
      err << "kamo-datos: materia " << nro << " (" << name << "): " << message << "\n";
      ++failed;
      continue;
    }
    if (!folder.empty()) {
      const std::string pdf = (std::filesystem::path(folder) / PlanillaFileName(nro, name)).string();
      if (std::string problem; !writePdf(pages, pdf, problem)) {
        err << "kamo-datos: materia " << nro << " (" << name << "): " << problem << "\n";
        ++failed;
        continue;
      }
    }
    out << nro << " " << name << ": " << plural(students, "alumno", "alumnos") << ", "
        << plural(static_cast<int>(pages.size()), "página", "páginas") << "\n"
        << std::flush;
    ++written;
    pageCount += static_cast<int>(pages.size());
    studentCount += students;
    all.insert(all.end(), pages.begin(), pages.end());
  }
  if (s.code() != store::kRecordNotAvailable) {
    err << "kamo-datos: " << failureOf(subjects, s) << "\n";
    ++failed;
  }
  (void)grades.rollback();
  // The one PDF is not a subject: its failure is said as its own, with why.
  bool onePdfFailed = false;
  if (!onePdf.empty() && !all.empty()) {
    // whyNotWritable makes a missing folder and says so of a folder given as the file.
    if (std::string why = whyNotWritable(onePdf); !why.empty() || !writePdf(all, onePdf, why)) {
      err << "kamo-datos: el PDF único: " << why << "\n";
      onePdfFailed = true;
    }
  }
  out << plural(written, "materia", "materias") << ", " << plural(pageCount, "página", "páginas") << ", "
      << plural(studentCount, "alumno", "alumnos");
  if (failed) out << "; " << plural(failed, "materia falló", "materias fallaron");
  if (onePdfFailed) out << "; no se escribió " << onePdf;
  out << "\n";
  return failed || onePdfFailed ? 1 : 0;
}

}  // namespace kamo::datos
