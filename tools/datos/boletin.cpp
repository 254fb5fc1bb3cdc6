// kamo-datos boletin: a report card per student (report_cards.h), as a PDF
// per student in a folder or every card in one PDF (boletin_pdf.h).
#include <charconv>
#include <filesystem>
#include <set>

#include "boletin_pdf.h"
#include "common.h"
#include "procedures/planilla.h"
#include "verbs.h"

namespace kamo::datos {
namespace {

bool number(const std::optional<std::string>& word, std::optional<std::int32_t>& n) {
  if (!word) return true;
  std::int32_t v = 0;
  auto [ptr, ec] = std::from_chars(word->data(), word->data() + word->size(), v);
  if (ec != std::errc() || ptr != word->data() + word->size()) return false;
  n = v;
  return true;
}

// A card's file in the folder: "<legajo> <name>.pdf", and " (2)" before the
// extension when two cards would share one name.
std::string cardFile(const ReportCard& card, std::set<std::string>& used) {
  const std::string plain = PlanillaFileName(card.legajo, card.name);
  std::string name = plain;
  for (int n = 2; !used.insert(name).second; ++n)
    name = plain.substr(0, plain.size() - 4) + " (" + std::to_string(n) + ").pdf";
  return name;
}

}  // namespace

int runBoletin(const Args& args, std::ostream& out, std::ostream& err) {
  if (!args.positional().empty()) return usage(err, "boletin", "no lleva más palabras que sus opciones");
  CardChoice choice;
  if (!number(args.value("--legajo"), choice.legajo))
    return usage(err, "boletin", "«" + shown(*args.value("--legajo")) + "» no es un número de legajo");
  if (!number(args.value("--curso"), choice.curso))
    return usage(err, "boletin", "«" + shown(*args.value("--curso")) + "» no es un número de curso");
  if (choice.legajo && choice.curso) return usage(err, "boletin", "--legajo o --curso, no los dos");
  const auto folder = args.value("--hacia"), onePdf = args.value("--un-pdf");
  if (!folder == !onePdf) return usage(err, "boletin", "los boletines van --hacia CARPETA o a --un-pdf ARCHIVO.pdf");

  const store::Origin origin = args.origin();
  std::string problem;
  ReportCards cards;
  if (!readReportCards(origin, choice, cards, problem)) return fail(err, problem + "; no se escribió ningún boletín");
  for (const std::string& notice : cards.notices) err << "kamo-datos: aviso: " << notice << "\n";
  if (cards.cards.empty()) {
    if (choice.legajo) return fail(err, "no hay ningún alumno con legajo " + std::to_string(*choice.legajo));
    err << "kamo-datos: "
        << (choice.curso ? "el curso " + std::to_string(*choice.curso) + " no tiene alumnos" : std::string("la escuela no tiene alumnos"))
        << "; no hay boletines que escribir\n";
    return 0;
  }

  std::vector<std::size_t> first;
  const std::vector<fw::report::Page> pages = boletinPages(cards, first);
  const std::string count = plural(static_cast<std::int64_t>(cards.cards.size()), "boletín", "boletines") + ", " +
                            plural(static_cast<std::int64_t>(pages.size()), "página", "páginas");
  if (onePdf) {
    if (!writeBoletinPdf(pages, 0, pages.size(), *onePdf, problem)) return fail(err, problem);
    out << count << ", en " << *onePdf << "\n";
    return 0;
  }

  std::set<std::string> used;
  std::vector<std::string> paths;
  for (const ReportCard& card : cards.cards)
    paths.push_back((std::filesystem::path(*folder) / cardFile(card, used)).string());
  // A folder that cannot be made or written is said once, before any card.
  std::error_code ec;
  if (std::filesystem::exists(*folder, ec) && !std::filesystem::is_directory(*folder, ec))
    return fail(err, *folder + " no es una carpeta; no se escribió ningún boletín");
  if (const std::string why = whyNotWritable(paths.front()); !why.empty())
    return fail(err, why + "; no se escribió ningún boletín");
  // The first card that cannot be written stops the rest (a full disk would
  // refuse them all); the cards written before it are whole.
  for (std::size_t i = 0; i < cards.cards.size(); ++i)
    if (!writeBoletinPdf(pages, first[i], first[i + 1], paths[i], problem))
      return fail(err, problem + "; se escribieron " + std::to_string(i) + " de " +
                           std::to_string(cards.cards.size()) + " boletines en " + *folder);
  out << count << ", en " << *folder << "\n";
  return 0;
}

}  // namespace kamo::datos
