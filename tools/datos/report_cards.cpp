/*
 * Reads the subjects into a map by number, then goes once through the grade lines, gathering them
 * by student and giving each line its subject's name, course and order. A card's name and course
 * are chosen only when its lines are all in, since both go by how many lines agree. The lines of
 * each card are sorted next, and the cards themselves last. A read that stops for a reason other
 * than running out of records makes the whole call fail, so cards with lines missing are not
 * passed on as complete.
 */
#include "report_cards.h"

#include <QCollator>
#include <QLocale>
#include <QString>

#include <algorithm>
#include <map>
#include <tuple>

#include "common.h"
#include "dictionary/records.h"
#include "store/data_file.h"

namespace kamo::datos {
namespace {

// What a grade line takes from its subject, kept in memory so that each line needs a lookup and
// not another read.
struct Subject {
  CardCourse course;
  std::int16_t orden = 0;
  std::string name;
};

// Known courses first, in course, division and shift order.
auto courseOrder(const CardCourse& c) { return std::make_tuple(!c.known, c.curso, c.division, c.turno); }

// A card while it is being gathered. Until the lines are sorted, orders runs parallel to
// card.lines, so whoever pushes a line must push its order too.
struct Student {
  ReportCard card;
  std::map<std::string, int> names;  // each spelling of the name, with its lines
  std::vector<std::string> spellings;  // in the order first seen
  std::vector<std::int16_t> orders;    // each line's subject order, for sorting
};

// The name the most lines give, the first seen on a tie.
std::string chosenName(const Student& s) {
  std::string best;
  int most = 0;
  // A later spelling needs strictly more lines to replace the best so far, which is what leaves a
  // tie with the earlier one.
  for (const std::string& n : s.spellings)
    if (s.names.at(n) > most) most = s.names.at(n), best = n;
  return best;
}

// The course most lines are in; the highest on a tie.
CardCourse chosenCourse(const std::vector<CardLine>& lines) {
  std::vector<std::pair<CardCourse, int>> counts;
  for (const CardLine& l : lines) {
    // A line whose subject is not in KAMATERIAS has no course to vote for.
    if (!l.course.known) continue;
    // Equality looks at curso, division and turno but not at ciclo or especialidad, so those two
    // come from the first line counted for the course.
    auto it = std::find_if(counts.begin(), counts.end(), [&](const auto& c) { return c.first == l.course; });
    if (it == counts.end()) counts.push_back({l.course, 1});
    else ++it->second;
  }
  if (counts.empty()) return {};
  // The comparison puts the better course first, so a larger count and a higher curso compare as
  // less. With three lines in curso 4 and three in curso 5, curso 5 wins; with equal counts in
  // divisions A and B of one curso, A does.
  const auto best = std::min_element(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    if (a.first.curso != b.first.curso) return a.first.curso > b.first.curso;
    return std::tie(a.first.division, a.first.turno) < std::tie(b.first.division, b.first.turno);
  });
  return best->first;
}

}  // namespace

bool readReportCards(const store::Origin& origin, const CardChoice& choice, ReportCards& result,
                     std::string& message) {
  result = {};
  KAM_RECORD subjectRecord;
  KAL_RECORD line;
  store::DataFile subjects(KAMATERIAS, origin);
  store::DataFile grades(KALIBRETA, origin);
  subjects.bind(subjectRecord.image(), subjectRecord.memo());
  grades.bind(line.image());
  if (!openToRead({&subjects, &grades}, message)) return false;

  std::map<std::int32_t, Subject> byNumber;
  store::Status s = subjects.setKey(KAM.CLAVE_PRINCIPAL);
  while (s.ok() && (s = subjects.next()).ok()) {
    Subject subject;
    subject.course = {true, subjectRecord.CURSO.get(), fieldText(subjectRecord.DIVISION.view()),
                      fieldText(subjectRecord.TURNO.view()), fieldText(subjectRecord.CICLO.view()),
                      fieldText(subjectRecord.ESPECIALIDAD.view())};
    subject.orden = subjectRecord.NRO_ORDEN.get();
    subject.name = fieldText(subjectRecord.MATERIA.view());
    byNumber.emplace(subjectRecord.NRO_REGISTRO.get(), std::move(subject));  // the first of a repeated number
  }
  if (s.code() != store::kRecordNotAvailable) {
    message = failureOf(subjects, s);
    return false;
  }

  // Every line once, from one snapshot.
  std::map<std::pair<std::int32_t, std::string>, Student> students;
  (void)grades.send("QUICKSCAN=on");
  // The transaction begins before the first read, so all the lines come from it. If either call
  // fails, the loop is skipped and the status is reported after it.
  if ((s = grades.beginRead()).ok()) s = grades.setPhysical();
  result.readAt = std::time(nullptr);
  while (s.ok() && (s = grades.next()).ok()) {
    const std::int32_t legajo = line.NRO_LEGAJO.get();
    if (choice.legajo && legajo != *choice.legajo) continue;
    const std::string name = fieldText(line.ALUMNO.view());
    // With a legajo the name part of the key is empty, so different spellings meet in one card, as
    // {120, ""}. Without one the name tells the students apart, as {0, "Ana"}.
    Student& student = students[{legajo, legajo ? std::string() : name}];
    student.card.legajo = legajo;
    // The count is zero only when a spelling is first met, so the list holds each spelling once.
    if (student.names[name]++ == 0) student.spellings.push_back(name);
    CardLine l;
    l.nro = line.COD_MATERIA.get();
    const auto subject = byNumber.find(l.nro);
    l.subject = subject != byNumber.end() ? subject->second.name : fieldText(line.MATERIAS.view());
    // For a subject not found, known stays false: the line sorts after those with a course.
    if (subject != byNumber.end()) l.course = subject->second.course;
    const store::Decimal<4>* stages[] = {&line.ETAPA21, &line.ETAPA22, &line.ETAPA23,
                                         &line.ETAPA24, &line.ETAPA25, &line.ETAPA26};
    for (std::size_t i = 0; i < 6; ++i) l.stages[i] = stages[i]->get();
    l.exacto = line.ETAPA30.get();
    l.anual = line.EVALUACION_ANUAL.get();
    l.final = line.FINAL.get();
    l.status = fieldText(line.ETADO.view());
    student.card.lines.push_back(std::move(l));
    student.orders.push_back(subject != byNumber.end() ? subject->second.orden : std::int16_t{0});
  }
  (void)grades.rollback();
  // The rollback's own status is dropped, so this is still the one that ended the loop or kept it
  // from starting.
  if (s.code() != store::kRecordNotAvailable) {
    message = failureOf(grades, s);
    return false;
  }

  for (auto& [key, student] : students) {
    ReportCard& card = student.card;
    card.name = chosenName(student);
    if (student.spellings.size() > 1) {
      std::string all;
      for (const std::string& n : student.spellings) all += (all.empty() ? "«" : ", «") + n + "»";
      result.notices.push_back("el legajo " + std::to_string(card.legajo) + " tiene nombres distintos en sus líneas (" +
                               all + "); el boletín dice «" + card.name + "»");
    }
    card.course = chosenCourse(card.lines);
    // This filter has to wait until here: the course depends on all of the student's lines, and
    // some of them may be in another curso.
    if (choice.curso && !(card.course.known && card.course.curso == *choice.curso)) continue;
    // The subjects in course order, then the school's order within a course.
    std::vector<std::size_t> order(card.lines.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Indexes are sorted instead of the lines because the orders are still in reading order and
    // must be looked up by the same index.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      const CardLine &x = card.lines[a], &y = card.lines[b];
      return std::tuple_cat(courseOrder(x.course), std::make_tuple(student.orders[a], x.nro)) <
             std::tuple_cat(courseOrder(y.course), std::make_tuple(student.orders[b], y.nro));
    });
    std::vector<CardLine> sorted;
    for (std::size_t i : order) sorted.push_back(std::move(card.lines[i]));
    card.lines = std::move(sorted);
    result.cards.push_back(std::move(card));
  }

  // Course by course; within one, the names as a Spanish reader orders them
  // (accents and case aside at first, ñ after n), then the legajo.
  QCollator collator(QLocale(QLocale::Spanish, QLocale::Spain));
  collator.setCaseSensitivity(Qt::CaseInsensitive);
  // Each name's sort key is computed once, at its card's index, so the sort does not collate the
  // text again at every comparison.
  std::vector<std::pair<QCollatorSortKey, std::size_t>> keys;
  for (std::size_t i = 0; i < result.cards.size(); ++i)
    keys.emplace_back(collator.sortKey(QString::fromStdString(result.cards[i].name)), i);
  std::vector<std::size_t> order(result.cards.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    const ReportCard &x = result.cards[a], &y = result.cards[b];
    if (courseOrder(x.course) != courseOrder(y.course)) return courseOrder(x.course) < courseOrder(y.course);
    // Names that differ only in case give 0 here and are told apart by the legajo.
    if (const int c = keys[a].first.compare(keys[b].first); c != 0) return c < 0;
    return x.legajo < y.legajo;
  });
  std::vector<ReportCard> sorted;
  for (std::size_t i : order) sorted.push_back(std::move(result.cards[i]));
  result.cards = std::move(sorted);
  return true;
}

}  // namespace kamo::datos
