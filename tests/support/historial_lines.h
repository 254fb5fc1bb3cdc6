// The lines of kamo-datos historial --csv, as the tests read them.
#pragma once

#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace kamo::testing {

// The CSV's lines (the header and line ends left out) that hold every one of
// `parts`.
inline std::vector<std::string> historialLines(const std::string& csv, std::initializer_list<std::string> parts = {}) {
  std::vector<std::string> lines;
  std::istringstream in(csv);
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    bool all = true;
    for (const std::string& p : parts) all = all && line.find(p) != std::string::npos;
    if (all) lines.push_back(line);
  }
  return lines;
}

}  // namespace kamo::testing
