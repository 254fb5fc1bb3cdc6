/*
 * Tallies the grade book in two reads: the subjects come first and give each set of figures its
 * place, then the grade lines are streamed once and each is added to its subject through a map by
 * number. A line whose subject was not kept is dropped, which is also how the course filter
 * reaches the grades. The tallies are sorted and cut into courses only after both reads succeed,
 * so a failed read leaves the course list empty.
 */
#include "school_figures.h"

#include <algorithm>
#include <map>
#include <tuple>

#include "common.h"
#include "dictionary/records.h"
#include "school/status_rule.h"
#include "store/data_file.h"

namespace kamo::datos {
namespace {

// Each line raises exactly one of aprueba, coloquio and withoutMark, so the three add up to
// students.
void count(SubjectFigures& s, const KAL_RECORD& line) {
  ++s.students;
  const std::int64_t cents = line.EVALUACION_ANUAL.get().cents();
  if (cents > 0) {
    ++(school::passes(line.EVALUACION_ANUAL.get()) ? s.aprueba : s.coloquio);
    ++s.marks;
    s.markCents += cents;
    // The division drops the decimals and the cap keeps the index inside the array: 7.50 is 750
    // cents and goes to bin 7, 10.00 to bin 10.
    ++s.bins[static_cast<std::size_t>(std::min<std::int64_t>(cents / 100, 10))];
  } else if (!line.ETADO.trimmed().empty()) {
    ++s.coloquio;
  } else {
    ++s.withoutMark;
  }
}

}  // namespace

std::string courseName(std::int32_t curso, const std::string& division, const std::string& turno) {
  std::string name = std::to_string(curso) + "º";
  if (!division.empty()) name += " " + division;
  if (!turno.empty()) name += " — " + turno;
  return name;
}

bool readSchoolFigures(const store::Origin& origin, std::optional<std::int32_t> curso, SchoolFigures& school,
                       std::string& message) {
  std::vector<CourseFigures>& courses = school.courses;
  courses.clear();
  KAM_RECORD subject;
  KAL_RECORD line;
  store::DataFile subjects(KAMATERIAS, origin);
  store::DataFile grades(KALIBRETA, origin);
  subjects.bind(subject.image(), subject.memo());
  grades.bind(line.image());
  if (!openToRead({&subjects, &grades}, message)) return false;

  // The subjects, in course order and the school's order within a course.
  struct Place {
    std::int32_t curso;
    std::string division, turno;
    std::int16_t orden;
    std::int32_t nro;
    std::string ciclo, especialidad;
  };
  std::vector<std::pair<Place, SubjectFigures>> all;
  store::Status s = subjects.setKey(KAM.CLAVE_PRINCIPAL);
  while (s.ok() && (s = subjects.next()).ok()) {
    if (curso && subject.CURSO.get() != *curso) continue;
    SubjectFigures figures;
    figures.nro = subject.NRO_REGISTRO.get();
    figures.name = fieldText(subject.MATERIA.view());
    all.push_back({{subject.CURSO.get(), fieldText(subject.DIVISION.view()), fieldText(subject.TURNO.view()),
                    subject.NRO_ORDEN.get(), figures.nro, fieldText(subject.CICLO.view()),
                    fieldText(subject.ESPECIALIDAD.view())},
                   std::move(figures)});
  }
  // Running out of records is the loop's normal end; a failed setKey skips the loop and is
  // reported here too.
  if (s.code() != store::kRecordNotAvailable) {
    message = failureOf(subjects, s);
    return false;
  }
  std::map<std::int32_t, std::size_t> bySubject;
  // The map holds positions in `all`, so `all` must not be sorted until the counting is over.
  for (std::size_t i = 0; i < all.size(); ++i) bySubject.emplace(all[i].second.nro, i);

  // Every line once, from one snapshot: saves made meanwhile are in it whole
  // or not at all.
  (void)grades.send("QUICKSCAN=on");
  if ((s = grades.beginRead()).ok()) s = grades.setPhysical();
  school.readAt = std::time(nullptr);
  while (s.ok() && (s = grades.next()).ok())
    if (auto it = bySubject.find(line.COD_MATERIA.get()); it != bySubject.end()) count(all[it->second].second, line);
  (void)grades.rollback();
  // `s` still holds how the reading ended, because the rollback's own status is discarded.
  if (s.code() != store::kRecordNotAvailable) {
    message = failureOf(grades, s);
    return false;
  }

  auto key = [](const Place& p) { return std::tie(p.curso, p.division, p.turno, p.orden, p.nro); };
  std::stable_sort(all.begin(), all.end(), [&](const auto& a, const auto& b) { return key(a.first) < key(b.first); });
  for (auto& [place, figures] : all) {
    // The sort made equal courses neighbours, so comparing with the last one is enough: 5 A, 5 A,
    // 5 B opens two courses.
    if (courses.empty() || courses.back().curso != place.curso || courses.back().division != place.division ||
        courses.back().turno != place.turno)
      courses.push_back({place.curso, place.division, place.turno, place.ciclo, place.especialidad, {}});
    courses.back().subjects.push_back(std::move(figures));
  }
  return true;
}

}  // namespace kamo::datos
