// The summary's pages. Two layouts share the paper, the page header and the
// footer: the school's (its bands are headings, a row per course and a row
// per subject of the five) and the courses' (the column captions in the page
// header, a row per subject). Each is composed by an engine of its own; the
// courses' pages are numbered on from the school's.
//
// The values of a band are read from `Now` when the band prints: the code
// that composes points it at the course, the subject or the entry of the
// five, then prints the band.
#include "resumen_pdf.h"

#include <algorithm>

#include "pdf_output.h"
#include "report_controls.h"
#include "school/status_rule.h"

namespace kamo::datos {

namespace g = resumen_geometry;

double g::passRowHeight(int courses) {
  // The chart fits the first page up to 40 courses; more go on over the next.
  constexpr double kRoom = 160;
  return std::clamp(kRoom / std::max(courses, 1), 4.0, 8.0);
}

namespace {

using namespace controls;

const QColor kGrey(128, 128, 128);
const QColor kLightGrey(210, 210, 210);
const QColor kPass(60, 130, 90);      // marks from 6: APRUEBA
const QColor kFail(200, 90, 70);      // marks below 6: COLOQUIO
constexpr double kWidth = 180;        // the printed width, from kLeft
constexpr double kFooterTop = 282;

QString q(const std::string& s) { return QString::fromStdString(s); }

// "46 %": a share rounded to the whole percent, halves up.
QString percent(int part, int whole) { return QString::number((200 * part + whole) / (2 * whole)) + " %"; }

// The mean annual mark to the hundredth, with a decimal comma; "—" without marks.
QString mean(const SubjectFigures& s) {
  if (s.marks == 0) return "—";
  const std::int64_t m = (2 * s.markCents + s.marks) / (2 * static_cast<std::int64_t>(s.marks));
  return numberWithComma("n5.2", store::Dec::fromCents(m));
}

struct CourseTotals {
  int aprueba = 0, coloquio = 0, students = 0;
};
CourseTotals totals(const CourseFigures& c) {
  CourseTotals t;
  for (const SubjectFigures& s : c.subjects) {
    t.aprueba += s.aprueba;
    t.coloquio += s.coloquio;
    t.students += s.students;
  }
  return t;
}

struct Entry {  // one of the five subjects with the most in COLOQUIO
  const CourseFigures* course;
  const SubjectFigures* subject;
};

// What the band printing now shows.
struct Now {
  QString title, subtitle, readAt;
  const fw::report::Engine* engine = nullptr;
  int pageBase = 0;  // pages before the engine's first
  const CourseFigures* course = nullptr;
  const SubjectFigures* subject = nullptr;
  int scale = 0;  // the course's tallest bin
  Entry entry{};
  int rank = 0;
  std::vector<QString> lines;  // a band of text lines
};

// The paper, the page header (title, section, subtitle) and the footer
// (when the data was read, the page number), the same on every page.
fw::report::Layout page(Now& now, double detailTop) {
  fw::report::Layout l = a4Portrait("Resumen");
  l.detailArea = QRectF(g::kLeft, detailTop, kWidth, kFooterTop - 3 - detailTop);
  l.header = {"Encabezado", g::kLeft, 12, kWidth, detailTop - 12, "", 0, {}};
  l.header.controls = {
      text(0, 0, "Resumen del año", 16, true),
      value(0, 8, kWidth, [&now] { return now.title; }, Align::Left, 13, true),
      value(0, 14.5, kWidth, [&now] { return now.subtitle; }, Align::Left, 9),
      line(0, 21, kWidth, 0, kGrey),
  };
  l.footer = {"Pie", g::kLeft, kFooterTop, kWidth, 8, "", 0, {}};
  l.footer.controls = {
      line(0, 0, kWidth, 0, kGrey),
      value(0, 1.5, kWidth, [&now] { return "Datos leídos el " + now.readAt + "."; }, Align::Left, 8),
      value(0, 1.5, kWidth,
            [&now] { return "Página " + QString::number(now.pageBase + (now.engine ? now.engine->PageNumber() : 0)); },
            Align::Right, 8),
  };
  return l;
}

// --- the courses' pages --------------------------------------------------------

// Column boxes of a subject's row: name, then five numbers.
constexpr double kNameWidth = 48, kNumberLeft = 50, kNumberWidth = 15;

fw::report::Layout courseLayout(Now& now) {
  fw::report::Layout l = page(now, g::kRowsTop);
  auto& h = l.header.controls;
  const double y = 24;  // the captions, under the header's line
  h.push_back(caption(0, y, kNameWidth, "Materia", Align::Left, 8));
  const char* numbers[] = {"Alumnos", "Aprueban", "Coloquio", "Sin nota", "Media"};
  for (int i = 0; i < 5; ++i)
    h.push_back(caption(kNumberLeft + i * kNumberWidth, y, kNumberWidth, numbers[i], Align::Right, 8));
  const double chartLeft = g::kChartLeft - g::kLeft;
  h.push_back(caption(chartLeft, y, 11 * g::kBinWidth, "Notas anuales", Align::Centre, 8));
  for (int b = 0; b <= 10; ++b)
    h.push_back(caption(chartLeft + b * g::kBinWidth, y + 4.5, g::kBinWidth, QString::number(b), Align::Centre, 7, false));
  h.push_back(line(0, g::kRowsTop - 12 - 1.5, kWidth, 0, kGrey));

  auto& d = l.detail;
  d = {"Materia", g::kLeft, g::kRowsTop, kWidth, g::kRowHeight, "", 0, {}};
  d.controls.push_back(value(0, 3.2, kNameWidth, [&now] { return q(now.subject->name); }, Align::Left, 9, true, 5));
  const std::function<int(const SubjectFigures&)> counts[] = {
      [](const SubjectFigures& s) { return s.students; }, [](const SubjectFigures& s) { return s.aprueba; },
      [](const SubjectFigures& s) { return s.coloquio; }, [](const SubjectFigures& s) { return s.withoutMark; }};
  for (int i = 0; i < 4; ++i)
    d.controls.push_back(value(kNumberLeft + i * kNumberWidth, 3.2, kNumberWidth,
                               [&now, f = counts[i]] { return QString::number(f(*now.subject)); }, Align::Right, 9));
  d.controls.push_back(
      value(kNumberLeft + 4 * kNumberWidth, 3.2, kNumberWidth, [&now] { return mean(*now.subject); }, Align::Right, 9));
  for (int b = 0; b <= 10; ++b)
    d.controls.push_back(bar(chartLeft + b * g::kBinWidth + g::kBarInset, g::kBarTop, g::kBarWidth, g::kBarHeight,
                             school::passes(store::Dec::fromUnits(b)) ? kPass : kFail,
                             [&now, b] {
                               return now.scale ? double(now.subject->bins[static_cast<std::size_t>(b)]) / now.scale
                                                : 0.0;
                             },
                             true));
  d.controls.push_back(line(chartLeft, g::kBarTop + g::kBarHeight, 11 * g::kBinWidth, 0, kGrey));
  d.controls.push_back(line(0, g::kRowHeight, kWidth, 0, kLightGrey));
  return l;
}

// The line under a course's rows: what its charts' scale is.
fw::report::Band scaleNote(Now& now) {
  fw::report::Band b{"Escala", 0, 0, kWidth, 7, "", 0, {}};
  b.controls.push_back(value(0, 2, kWidth, [&now] {
    return "Cada barra: los alumnos con esa nota anual entera (6 a 10 aprueban). La barra más alta del curso: " +
           QString::number(now.scale) + (now.scale == 1 ? " alumno." : " alumnos.");
  }, Align::Left, 7.5));
  return b;
}

// --- the school's page -------------------------------------------------------------

fw::report::Band heading(Now& now, double h) {
  fw::report::Band b{"Título", 0, 0, kWidth, h, "", 0, {}};
  b.controls.push_back(value(0, 2, kWidth, [&now] { return now.lines.at(0); }, Align::Left, 12, true));
  b.controls.push_back(value(0, 7.5, kWidth, [&now] { return now.lines.size() > 1 ? now.lines[1] : QString(); },
                             Align::Left, 8));
  return b;
}

fw::report::Band passRow(Now& now, double h) {
  fw::report::Band b{"Curso", 0, 0, kWidth, h, "", 0, {}};
  const double x = g::kPassLeft - g::kLeft, inset = g::kPassBarInset;
  const double textY = std::max(0.0, (h - 3.6) / 2);
  b.controls.push_back(value(0, textY, x - 2, [&now] {
    return q(courseName(now.course->curso, now.course->division, now.course->turno));
  }, Align::Left, 8.5, true, 4));
  b.controls.push_back(box(x, inset / 2, g::kPassWidth, h - inset, kLightGrey));
  b.controls.push_back(bar(x, inset / 2, g::kPassWidth, h - inset, kPass, [&now] {
    const CourseTotals t = totals(*now.course);
    return t.aprueba + t.coloquio ? double(t.aprueba) / (t.aprueba + t.coloquio) : 0.0;
  }, false));
  b.controls.push_back(value(x + g::kPassWidth + 3, textY, kWidth - x - g::kPassWidth - 3, [&now] {
    const CourseTotals t = totals(*now.course);
    if (t.aprueba + t.coloquio == 0) return QString("sin notas anuales");
    return percent(t.aprueba, t.aprueba + t.coloquio) + "  (" + QString::number(t.aprueba) + " de " +
           QString::number(t.aprueba + t.coloquio) + ")";
  }, Align::Left, 8.5));
  return b;
}

fw::report::Band passAxis() {
  fw::report::Band b{"Eje", 0, 0, kWidth, 6, "", 0, {}};
  const double x = g::kPassLeft - g::kLeft;
  for (int p : {0, 50, 100}) {
    b.controls.push_back(line(x + g::kPassWidth * p / 100, 0, 0, 1.2, kGrey));
    b.controls.push_back(caption(x + g::kPassWidth * p / 100 - 10, 1.5, 20, QString::number(p) + " %", Align::Centre, 7, false));
  }
  return b;
}

constexpr double kTopName = 8, kTopNameWidth = 70, kTopCourse = 80, kTopCount = 130, kTopCountWidth = 20;

fw::report::Band topCaptions() {
  fw::report::Band b{"Columnas", 0, 0, kWidth, 6, "", 0, {}};
  b.controls = {caption(kTopName, 1, kTopNameWidth, "Materia", Align::Left, 8),
                caption(kTopCourse, 1, 40, "Curso", Align::Left, 8),
                caption(kTopCount, 1, kTopCountWidth, "Coloquio", Align::Right, 8),
                caption(kTopCount + kTopCountWidth, 1, kTopCountWidth, "Alumnos", Align::Right, 8),
                line(0, 5.5, kWidth, 0, kGrey)};
  return b;
}

fw::report::Band topRow(Now& now) {
  fw::report::Band b{"Materia", 0, 0, kWidth, 6, "", 0, {}};
  b.controls = {
      value(0, 1, kTopName - 1, [&now] { return QString::number(now.rank) + "."; }, Align::Right, 9),
      value(kTopName, 1, kTopNameWidth, [&now] { return q(now.entry.subject->name); }, Align::Left, 9, true, 4.5),
      value(kTopCourse, 1, kTopCount - kTopCourse - kTopCountWidth, [&now] {
        return q(courseName(now.entry.course->curso, now.entry.course->division, now.entry.course->turno));
      }, Align::Left, 9, false, 4.5),
      value(kTopCount, 1, kTopCountWidth, [&now] { return QString::number(now.entry.subject->coloquio); }, Align::Right, 9),
      value(kTopCount + kTopCountWidth, 1, kTopCountWidth, [&now] { return QString::number(now.entry.subject->students); },
            Align::Right, 9),
      line(0, 6, kWidth, 0, kLightGrey)};
  return b;
}

// Lines of plain text, 4.2 mm apart.
fw::report::Band textLines(Now& now, int count) {
  fw::report::Band b{"Texto", 0, 0, kWidth, 4.2 * count + 1, "", 0, {}};
  for (int i = 0; i < count; ++i)
    b.controls.push_back(value(0, 4.2 * i, kWidth, [&now, i] {
      return static_cast<std::size_t>(i) < now.lines.size() ? now.lines[static_cast<std::size_t>(i)] : QString();
    }, Align::Left, 8));
  return b;
}

// The five subjects with the most students in COLOQUIO (those with any), the
// most first; a tie keeps the school's order.
std::vector<Entry> fiveMostInColoquio(const SchoolFigures& school) {
  std::vector<Entry> all;
  for (const CourseFigures& c : school.courses)
    for (const SubjectFigures& s : c.subjects)
      if (s.coloquio > 0) all.push_back({&c, &s});
  std::stable_sort(all.begin(), all.end(),
                   [](const Entry& a, const Entry& b) { return a.subject->coloquio > b.subject->coloquio; });
  if (all.size() > 5) all.resize(5);
  return all;
}

void composeSchool(const SchoolFigures& school, Now& now, fw::report::Engine& e) {
  const double rowH = g::passRowHeight(static_cast<int>(school.courses.size()));
  const fw::report::Band title = heading(now, 14), row = passRow(now, rowH), axis = passAxis();
  const fw::report::Band captions = topCaptions(), top = topRow(now);
  e.Open();
  now.engine = &e;
  now.lines = {"Aprueban, por curso",
               "Notas anuales que aprueban (APRUEBA) sobre las notas anuales dadas (APRUEBA y COLOQUIO), en todas las "
               "materias del curso."};
  e.PrintBand(title, rowH);
  for (const CourseFigures& c : school.courses) {
    now.course = &c;
    e.PrintBand(row);
  }
  e.PrintBand(axis);

  const std::vector<Entry> five = fiveMostInColoquio(school);
  now.lines = {"Las cinco materias con más alumnos en coloquio"};
  if (five.empty()) now.lines.push_back("Ninguna materia tiene alumnos en coloquio.");
  e.PrintBand(heading(now, five.empty() ? 14 : 10), 12);
  if (!five.empty()) e.PrintBand(captions, 6);
  for (std::size_t i = 0; i < five.size(); ++i) {
    now.rank = static_cast<int>(i) + 1;
    now.entry = five[i];
    e.PrintBand(top);
  }

  now.lines = {"Cómo se cuenta una línea de la libreta"};
  e.PrintBand(heading(now, 9), 22);
  now.lines = {
      "• Una nota anual mayor que 0 cuenta como la regla de estado la da hoy: APRUEBA desde 6, COLOQUIO por debajo,",
      "   aunque la línea no se haya recalculado todavía con «Salir». Entra en la media y en el gráfico.",
      "• Una nota anual 0 con estado guardado cuenta como COLOQUIO: la regla borró la nota que no aprobaba,",
      "   así que no entra en la media ni en el gráfico.",
      "• Una nota anual 0 que nunca tuvo estado es una línea sin nota anual todavía («Sin nota»).",
  };
  e.PrintBand(textLines(now, static_cast<int>(now.lines.size())));
  e.End();
}

void composeCourses(const SchoolFigures& school, Now& now, fw::report::Engine& e, const fw::report::Band& note) {
  e.Open();
  now.engine = &e;
  for (const CourseFigures& c : school.courses) {
    e.NewPage();
    now.course = &c;
    now.title = q(courseName(c.curso, c.division, c.turno));
    now.subtitle = q(c.ciclo + (!c.ciclo.empty() && !c.especialidad.empty() ? " · " : "") + c.especialidad);
    now.scale = 0;
    for (const SubjectFigures& s : c.subjects)
      for (int n : s.bins) now.scale = std::max(now.scale, n);
    for (const SubjectFigures& s : c.subjects) {
      now.subject = &s;
      e.PrintDetail();
    }
    e.PrintBand(note);
  }
  e.End();
}

}  // namespace

int writeResumenPdf(const SchoolFigures& school, const std::string& whole, const std::string& pdf,
                    std::string& problem) {
  ensureGuiApplication();
  Now now;
  now.readAt = momentText(school.readAt);
  const fw::report::Layout first = page(now, g::kPassRowsTop - 14);
  const fw::report::Layout courses = courseLayout(now);
  const fw::report::Band note = scaleNote(now);

  now.title = q(whole);
  now.subtitle = QString::number(school.courses.size()) + (school.courses.size() == 1 ? " curso" : " cursos");
  fw::report::Engine schoolEngine(first);
  composeSchool(school, now, schoolEngine);
  std::vector<fw::report::Page> pages = schoolEngine.TakePages();

  now.pageBase = static_cast<int>(pages.size());
  fw::report::Engine courseEngine(courses);
  composeCourses(school, now, courseEngine, note);
  for (fw::report::Page& p : courseEngine.TakePages()) pages.push_back(std::move(p));

  if (!fw::report::WritePdf(courses, pages, pdf, problem)) return -1;
  return static_cast<int>(pages.size());
}

}  // namespace kamo::datos
