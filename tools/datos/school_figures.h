// The school at a glance (kamo-datos resumen): per course and subject, what
// the grade lines hold, read from one snapshot of the grade book.
//
// How a line counts:
//  - an annual mark above 0 counts as the status rule gives for it today:
//    APRUEBA from 6, COLOQUIO below, whatever status the line stores (a mark
//    saved and not yet recalculated by "Salir" still holds the status of the
//    mark before). The mark goes into the mean and the chart.
//  - an annual mark of 0 with a status stored counts as the rule gives for
//    0: COLOQUIO (the rule erased the failing mark, which is in neither the
//    mean nor the chart);
//  - an annual mark of 0 that never got a status has no annual mark yet.
#pragma once

#include <array>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "store/origin.h"

namespace kamo::datos {

struct SubjectFigures {
  std::int32_t nro = 0;
  std::string name;  // UTF-8, without trailing spaces
  int students = 0;  // grade lines
  int aprueba = 0;
  int coloquio = 0;
  int withoutMark = 0;
  int marks = 0;                // annual marks above 0
  std::int64_t markCents = 0;   // their sum, in hundredths
  std::array<int, 11> bins{};   // those marks by whole number: 0–0.99, ..., 10 and over
};

struct CourseFigures {
  std::int32_t curso = 0;
  std::string division;  // UTF-8, without trailing spaces
  std::string turno;
  std::string ciclo, especialidad;       // as its first subject in the school's order holds them
  std::vector<SubjectFigures> subjects;  // in the school's order (KAM:NRO_ORDEN, then number)
};

struct SchoolFigures {
  std::vector<CourseFigures> courses;  // in course, division and shift order
  std::time_t readAt = 0;              // when the grade book's snapshot was taken
};

// Every course with its subjects; only course `curso` (every division and
// shift) when given. False with `message` (in Spanish) when a file cannot be
// opened or read: then `school` is not to be used.
bool readSchoolFigures(const store::Origin& origin, std::optional<std::int32_t> curso, SchoolFigures& school,
                       std::string& message);

// "5º B — Tarde": the course, its division and its shift, as the school
// writes them (the parts it has).
std::string courseName(std::int32_t curso, const std::string& division, const std::string& turno);

}  // namespace kamo::datos
