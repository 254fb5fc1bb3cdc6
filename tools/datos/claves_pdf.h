// The slips of first passwords that kamo-datos docentes prints: one page per
// teacher, to be handed over in person.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kamo::datos {

struct PasswordSlip {
  std::string teacher;     // the name, UTF-8
  std::int32_t dni = 0;
  std::string password;
  std::string validUntil;  // "21/12/2026 18:30", the server's time
  std::string school;      // the server and database, as the program names them
};

// Writes `slips` as a PDF at `path`, whole or not at all (the file appears
// only once complete); false with the reason in Spanish.
bool writePasswordSlips(const std::vector<PasswordSlip>& slips, const std::string& path, std::string& problem);

}  // namespace kamo::datos
