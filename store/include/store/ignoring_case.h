// Names compared without regard to case: INI sections and keys, a data file
// named on kamo-datos's command line.
#pragma once

#include <string_view>

namespace store {

// True when `a` and `b` have the same bytes once each is folded by
// std::tolower: the letters A-Z in the "C" locale and in UTF-8 locales, and,
// in a single-byte locale the program runs in, that locale's own letters too.
bool sameIgnoringCase(std::string_view a, std::string_view b);

}  // namespace store
