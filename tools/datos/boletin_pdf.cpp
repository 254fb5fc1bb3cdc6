// A card's page: the student's name, legajo and course in the page header
// with the column captions; a row per subject with the marks the progress
// sheet prints (U.D. 1 to 6 as whole numbers, P. Exacto, the annual and final
// marks and the status), decimals with a comma; in the footer the date the
// grade book was read and lines for the signatures of the preceptor and of a
// parent. A card longer than a page goes on with the same header.
#include "boletin_pdf.h"

#include "pdf_output.h"
#include "report_controls.h"
#include "school_figures.h"

namespace kamo::datos {
namespace {

using namespace controls;

const QColor kGrey(128, 128, 128);
const QColor kLightGrey(210, 210, 210);
constexpr double kLeft = 15, kWidth = 180, kTop = 12, kRowsTop = 50, kFooterTop = 250;

QString q(const std::string& s) { return QString::fromStdString(s); }

// What the band printing now shows.
struct Now {
  const ReportCard* card = nullptr;
  const CardLine* line = nullptr;
  QString readOn;
};

QString courseText(const CardCourse& c) {
  return c.known ? q(courseName(c.curso, c.division, c.turno)) : QString("sin curso en KAMaterias");
}

// Columns: the subject, six stages, P. Exacto, the annual and final marks, the status.
constexpr double kName = 50, kStage = 10, kExacto = kName + 6 * kStage, kMark = 15, kStatus = kExacto + 16 + 2 * kMark + 2;

fw::report::Layout cardLayout(Now& now) {
  fw::report::Layout l = a4Portrait("Boletín");
  l.detailArea = QRectF(kLeft, kRowsTop, kWidth, kFooterTop - 2 - kRowsTop);

  auto& h = l.header;
  h = {"Encabezado", kLeft, kTop, kWidth, kRowsTop - kTop, "", 0, {}};
  h.controls = {
      text(0, 0, "Boletín de calificaciones", 16, true),
      value(0, 8.5, kWidth, [&now] { return "Alumno/a: " + q(now.card->name); }, Align::Left, 12, true),
      value(0, 15, kWidth, [&now] {
        return (now.card->legajo ? "Legajo " + QString::number(now.card->legajo) : QString("Sin legajo")) + " · " +
               courseText(now.card->course);
      }, Align::Left, 10),
      value(0, 20.5, kWidth, [&now] {
        const CardCourse& c = now.card->course;
        return q(c.ciclo + (!c.ciclo.empty() && !c.especialidad.empty() ? " · " : "") + c.especialidad);
      }, Align::Left, 9),
      line(0, 27, kWidth, 0, kGrey),
      caption(0, 30, kName, "Materia", Align::Left, 8),
  };
  for (int i = 0; i < 6; ++i)
    h.controls.push_back(caption(kName + i * kStage, 30, kStage, "U.D. " + QString::number(i + 1), Align::Centre, 8));
  h.controls.push_back(caption(kExacto, 30, 16, "P. Exacto", Align::Right, 8));
  h.controls.push_back(caption(kExacto + 16, 30, kMark, "Anual", Align::Right, 8));
  h.controls.push_back(caption(kExacto + 16 + kMark, 30, kMark, "Final", Align::Right, 8));
  h.controls.push_back(caption(kStatus, 30, kWidth - kStatus, "Estado", Align::Left, 8));
  h.controls.push_back(line(0, 35.5, kWidth, 0, kGrey));

  auto& d = l.detail;
  d = {"Materia", kLeft, kRowsTop, kWidth, 7, "", 0, {}};
  d.controls.push_back(value(0, 1.5, kName - 1, [&now] {
    const CardLine& x = *now.line;
    // A subject of another course than the card's says which.
    if (x.course.known && !(x.course == now.card->course)) return q(x.subject) + " (" + courseText(x.course) + ")";
    return q(x.subject);
  }, Align::Left, 9, true, 4.5));
  for (std::size_t i = 0; i < 6; ++i)
    d.controls.push_back(value(kName + i * kStage, 1.5, kStage, [&now, i] {
      return numberWithComma("n2B", now.line->stages[i]);
    }, Align::Centre, 9));
  d.controls.push_back(value(kExacto, 1.5, 16, [&now] { return numberWithComma("N5.2B", now.line->exacto); }, Align::Right, 9));
  d.controls.push_back(value(kExacto + 16, 1.5, kMark, [&now] { return numberWithComma("n5.2B", now.line->anual); },
                             Align::Right, 9, true));
  d.controls.push_back(value(kExacto + 16 + kMark, 1.5, kMark, [&now] { return numberWithComma("n5.2B", now.line->final); },
                             Align::Right, 9));
  d.controls.push_back(value(kStatus, 1.5, kWidth - kStatus, [&now] { return q(now.line->status); }, Align::Left, 9, false, 4.5));
  d.controls.push_back(line(0, 7, kWidth, 0, kLightGrey));

  auto& f = l.footer;
  f = {"Pie", kLeft, kFooterTop, kWidth, 35, "", 0, {}};
  f.controls = {
      value(0, 0, kWidth, [&now] { return "Notas de la libreta al " + now.readOn + "."; }, Align::Left, 8),
      line(0, 26, 70, 0, Qt::black),
      caption(0, 27.5, 70, "Firma del preceptor/a", Align::Centre, 8, false),
      line(kWidth - 70, 26, 70, 0, Qt::black),
      caption(kWidth - 70, 27.5, 70, "Firma del padre, madre o tutor/a", Align::Centre, 8, false),
  };
  return l;
}

}  // namespace

std::vector<fw::report::Page> boletinPages(const ReportCards& cards, std::vector<std::size_t>& first) {
  ensureGuiApplication();
  Now now;
  now.readOn = dateText(cards.readAt);
  const fw::report::Layout layout = cardLayout(now);
  fw::report::Engine e(layout);
  e.Open();
  first.clear();
  for (const ReportCard& card : cards.cards) {
    e.NewPage();
    first.push_back(static_cast<std::size_t>(e.PageNumber()));
    now.card = &card;
    for (const CardLine& line : card.lines) {
      now.line = &line;
      e.PrintDetail();
    }
  }
  e.End();
  first.push_back(static_cast<std::size_t>(e.PageNumber()));
  return e.TakePages();
}

bool writeBoletinPdf(const std::vector<fw::report::Page>& pages, std::size_t from, std::size_t to,
                     const std::string& path, std::string& problem) {
  static const fw::report::Layout layout = a4Portrait("Boletín");
  if (from == 0 && to == pages.size()) return fw::report::WritePdf(layout, pages, path, problem);
  const std::vector<fw::report::Page> some(pages.begin() + static_cast<std::ptrdiff_t>(from),
                                           pages.begin() + static_cast<std::ptrdiff_t>(to));
  return fw::report::WritePdf(layout, some, path, problem);
}

}  // namespace kamo::datos
