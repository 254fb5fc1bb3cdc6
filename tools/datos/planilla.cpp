// kamo-datos planilla: one subject's progress sheet, or every subject's, as
// PDF (drawn by planilla_pdf.cpp).
#include <charconv>

#include "common.h"
#include "datos.h"
#include "verbs.h"

namespace kamo::datos {

int runPlanilla(const Args& args, std::ostream& out, std::ostream& err) {
  const auto& words = args.positional();
  const store::Origin origin = args.origin();
  const auto pdf = args.value("--pdf"), unPdf = args.value("--un-pdf");
  std::optional<store::Origin> hacia;
  if (const auto h = args.value("--hacia")) hacia = store::Origin::parse(*h);
  if (args.has("--todas")) {
    // Either target is enough and both may be given; --pdf belongs to the single sheet, and a
    // subject number would contradict --todas.
    if (!words.empty() || pdf || (!hacia && !unPdf))
      return usage(err, "planilla", "--todas va con --hacia CARPETA o --un-pdf SALIDA.pdf, sin número de materia");
    if (hacia && hacia->server()) return usage(err, "planilla", "--hacia es una carpeta");
    // An empty folder or file name tells writeAllPlanillas to skip that output.
    return writeAllPlanillas(origin, hacia ? hacia->where : std::string(), unPdf.value_or(""), out, err);
  }
  if (hacia || unPdf) return usage(err, "planilla", "--hacia y --un-pdf van con --todas");
  if (words.size() != 1 || !pdf) return usage(err, "planilla", "se esperan NRO_REGISTRO y --pdf SALIDA.pdf");
  std::int32_t nro = 0;
  {
    const std::string& t = words[0];
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), nro);
    // from_chars stops at the first character that is not a digit, so "12a" gives 12 with no
    // error; only the pointer shows whether the whole word was read.
    if (ec != std::errc() || ptr != t.data() + t.size())
      return usage(err, "planilla", "«" + shown(t) + "» no es un número de materia");
  }
  std::string message;
  // The message serves both ways: the reason when the result is negative, otherwise the line that
  // reports the sheet.
  const int pages = writePlanillaPdf(origin, nro, *pdf, message);
  if (pages < 0) return fail(err, message);
  out << message << "\n";
  return 0;
}

}  // namespace kamo::datos
