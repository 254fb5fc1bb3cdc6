/*
 * Joins number, space and subject into a PDF name, turning control bytes and characters Windows
 * forbids in file names into dashes.
 */
#include <string_view>

#include "procedures/planilla.h"

std::string PlanillaFileName(std::int32_t nro, const std::string& materiaUtf8) {
  std::string name = std::to_string(nro);
  if (!materiaUtf8.empty()) name += " ";
  // Read as unsigned, so UTF-8 bytes from 0x80 up don't count as control characters and pass
  // unchanged.
  for (unsigned char c : materiaUtf8)
    name += c < 0x20 || std::string_view("/\\:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos
                ? '-'
                : static_cast<char>(c);
  return name + ".pdf";
}
