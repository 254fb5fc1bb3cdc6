// Pictures: the display formats of the windows' entries and displays, and how
// a value shows under them. An integer picture shows the value in decimal
// with a minus in front of negatives; a date picture shows day/month/
// four-digit year ("DD/MM/YYYY"), and blanks for the empty date; a text
// picture shows up to its width in characters.
#pragma once

#include <QString>

#include <cstdint>

#include "store/field_types.h"

namespace fw {

// Display formats of the controls.
struct Picture {
  enum Kind { Integer, Date, Text } kind = Text;
  int width = 0;          // characters
  bool leadingMinus = true;
  static Picture integer(int width) { return {Integer, width, true}; }
  static Picture date() { return {Date, 10, false}; }      // day/month/four-digit year
  static Picture text(int width) { return {Text, width, false}; }
};

// Integer pictures: the value in decimal, a minus in front of negatives.
QString formatInteger(std::int64_t v);
// Date pictures: "DD/MM/YYYY"; an empty date shows as blanks.
QString formatDate(const store::Date& d);

}  // namespace fw
