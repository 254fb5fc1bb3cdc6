// Every student's report card (kamo-datos boletin): the student's grade
// lines, one per subject, gathered from one snapshot of the grade book.
//
// A student is a legajo (KAL:NRO_LEGAJO); lines without one (0) are gathered
// by the student's name. The card's course is the course, division and shift
// (KAM:CURSO, KAM:DIVISION, KAM:TURNO of the subjects) that holds most of the
// student's lines, the highest course on a tie: a student who still owes a
// subject of an earlier year is in the later one.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "store/decimal.h"
#include "store/origin.h"

namespace kamo::datos {

struct CardCourse {
  bool known = false;  // false: none of the student's subjects is in KAMATERIAS
  std::int32_t curso = 0;
  std::string division, turno;  // UTF-8, without trailing spaces
  std::string ciclo, especialidad;
  bool operator==(const CardCourse& o) const {
    return known == o.known && curso == o.curso && division == o.division && turno == o.turno;
  }
};

// One subject of a card, with the marks the progress sheet prints.
struct CardLine {
  std::int32_t nro = 0;  // KAL:COD_MATERIA
  std::string subject;   // KAM:MATERIA, or the line's KAL:MATERIAS for a subject not in KAMATERIAS
  CardCourse course;     // the subject's
  std::array<store::Dec, 6> stages{};  // KAL:ETAPA21 to KAL:ETAPA26 (U.D. 1 to 6)
  store::Dec exacto, anual, final;     // KAL:ETAPA30, KAL:EVALUACION_ANUAL, KAL:FINAL
  std::string status;                  // KAL:ETADO
};

struct ReportCard {
  std::int32_t legajo = 0;
  std::string name;  // KAL:ALUMNO, UTF-8
  CardCourse course;
  std::vector<CardLine> lines;  // in course order, then the school's order of subjects
};

struct ReportCards {
  std::vector<ReportCard> cards;  // by course, division and shift, then name in Spanish order
  std::time_t readAt = 0;         // when the grade book's snapshot was taken
  std::vector<std::string> notices;  // what was found odd and how it was taken (Spanish)
};

struct CardChoice {
  std::optional<std::int32_t> legajo, curso;  // none: every student
};

// The cards `choice` asks for. False with `message` (Spanish) when a file
// cannot be opened or read: then `cards` is not to be used.
bool readReportCards(const store::Origin& origin, const CardChoice& choice, ReportCards& cards, std::string& message);

}  // namespace kamo::datos
