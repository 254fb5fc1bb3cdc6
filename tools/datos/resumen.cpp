// kamo-datos resumen: the school at a glance, per course and subject (the
// figures of school_figures.h), as a PDF with charts (resumen_pdf.h) or as a
// table a spreadsheet opens (--csv).
#include <strings.h>

#include <charconv>

#include "common.h"
#include "csv.h"
#include "framework/whole_file.h"
#include "resumen_pdf.h"
#include "school_figures.h"
#include "verbs.h"

namespace kamo::datos {
namespace {

// The mean of `cents` over `n` marks to the hundredth (halves away from 0),
// with `point` between units and hundredths; empty without marks.
std::string mean(std::int64_t cents, int n, char point) {
  // Avoids dividing by zero, and keeps a subject without marks apart from one whose mean is 0.
  if (n == 0) return "";
  // Adding n before dividing by 2n rounds in whole numbers: 15 cents over 2 marks is (30 + 2) / 4
  // = 8, and 2000 over 3 is 4003 / 6 = 667, written 6,67.
  const std::int64_t m = (2 * cents + n) / (2 * static_cast<std::int64_t>(n));
  std::string hundredths = std::to_string(m % 100);
  // A mean of 705 leaves 5 here, which needs the zero to read 7,05 and not 7,5.
  if (hundredths.size() < 2) hundredths.insert(0, "0");
  return std::to_string(m / 100) + point + hundredths;
}

std::string table(const std::vector<CourseFigures>& courses, char separator) {
  // A spreadsheet set to Spanish reads ';' with decimal commas, and needs the
  // byte-order mark to take the text as UTF-8.
  std::string text = separator == ';' ? "\xEF\xBB\xBF" : "";
  std::vector<std::string> row = {"Curso",    "División",       "Turno",      "Materia", "Nombre", "Alumnos",
                                  "Aprueban", "Coloquio", "Sin nota anual", "Media anual"};
  // Eleven headings, 0 to 10; each row ends with one cell per element of bins, so the two must
  // agree in number.
  for (int b = 0; b <= 10; ++b) row.push_back("Notas " + std::to_string(b) + (b == 10 ? " o más" : ""));
  writeCsvRecord(row, text, separator);
  // The decimal sign follows the separator, so a comma is not both in the same table.
  const char point = separator == ';' ? ',' : '.';
  for (const CourseFigures& c : courses)
    for (const SubjectFigures& s : c.subjects) {
      // The cells follow the order of the headings above; a column added there must be added here
      // in the same place.
      row = {std::to_string(c.curso),     c.division,
             c.turno,                     std::to_string(s.nro),
             s.name,                      std::to_string(s.students),
             std::to_string(s.aprueba),   std::to_string(s.coloquio),
             std::to_string(s.withoutMark), mean(s.markCents, s.marks, point)};
      for (int n : s.bins) row.push_back(std::to_string(n));
      writeCsvRecord(row, text, separator);
    }
  return text;
}

}  // namespace

int runResumen(const Args& args, std::ostream& out, std::ostream& err) {
  if (!args.positional().empty()) return usage(err, "resumen", "no lleva más palabras que sus opciones");
  const bool csv = args.has("--csv");
  const auto hacia = args.value("--hacia");
  if (!csv && !hacia) return usage(err, "resumen", "el resumen en PDF va con --hacia ARCHIVO.pdf; la tabla, con --csv");
  if (!csv && args.has("--separador")) return usage(err, "resumen", "--separador va con --csv");
  // Compares the last four characters whatever their case, so "notas.CSV" is refused too. The size
  // test comes first to keep the pointer inside the string.
  if (!csv && hacia && hacia->size() > 4 && strcasecmp(hacia->c_str() + hacia->size() - 4, ".csv") == 0)
    return usage(err, "resumen", "sin --csv el resumen es un PDF, no «" + shown(*hacia) + "»: para la tabla, agregue --csv");
  // Stays empty without --curso, which asks for the whole school.
  std::optional<std::int32_t> curso;
  if (const auto c = args.value("--curso")) {
    std::int32_t n = 0;
    auto [ptr, ec] = std::from_chars(c->data(), c->data() + c->size(), n);
    // Text left over after the number, as in "3b", refuses the option instead of taking 3.
    if (ec != std::errc() || ptr != c->data() + c->size())
      return usage(err, "resumen", "«" + shown(*c) + "» no es un número de curso");
    curso = n;
  }
  char separator = ';';
  if (const auto sep = args.value("--separador")) {
    if (*sep != "," && *sep != ";") return usage(err, "resumen", "el separador es «,» o «;», no «" + shown(*sep) + "»");
    // The check above leaves a string of exactly one character.
    separator = (*sep)[0];
  }
  const store::Origin origin = args.origin();
  std::string problem;
  SchoolFigures school;
  if (!readSchoolFigures(origin, curso, school, problem)) return fail(err, problem + "; no se escribió el resumen");
  const std::vector<CourseFigures>& courses = school.courses;
  // Having nothing to summarise is not a failure: the notice goes to err, out stays empty for
  // whoever reads the table from it, no file is started and the exit code is 0.
  if (courses.empty()) {
    err << "kamo-datos: " << (curso ? "el curso " + std::to_string(*curso) + " no tiene materias" : std::string("la escuela no tiene materias"))
        << "; no hay resumen que escribir\n";
    return 0;
  }
  if (!csv) {
    const std::string whole = curso ? "El curso " + std::to_string(*curso) + "º" : "La escuela";
    const int pages = writeResumenPdf(school, whole, *hacia, problem);
    // A negative page count means failure, with the reason in problem.
    if (pages < 0) return fail(err, problem + "; no se escribió el resumen");
    out << "Resumen de " << plural(static_cast<std::int64_t>(courses.size()), "curso", "cursos") << " en "
        << plural(pages, "página", "páginas") << ", en " << *hacia << "\n";
    return 0;
  }
  const std::string text = table(courses, separator);
  if (hacia) {
    fw::WholeFile file;
    // Both start and finish can fail and give their reason in problem; the file counts as written
    // only once finish succeeds.
    if (!file.start(*hacia, problem)) return fail(err, problem);
    file.stream() << text;
    if (!file.finish(problem)) return fail(err, problem);
    return 0;
  }
  out << text << std::flush;
  return 0;
}

}  // namespace kamo::datos
