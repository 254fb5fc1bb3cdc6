/*
 * Compares two strings byte by byte through the C locale's tolower, after ruling out different
 * lengths.
 */
#include "store/ignoring_case.h"

#include <cctype>

namespace store {

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // tolower requires an unsigned char value; a negative char would be undefined behavior.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

}  // namespace store
