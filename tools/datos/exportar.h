// kamo-datos exportar, for the verbs that compare two origins' files by their
// exports (migrar).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "common.h"
#include "store/origin.h"

namespace kamo::datos {

struct ExportOptions {
  const store::FileDesc* file = nullptr;
  store::Origin origin;
  char separator = ',';                // ',' RFC 4180; ';' as a Spanish spreadsheet
  int key = -1;                        // -1: physical order
  std::vector<Column> columns;         // empty: every field, then the memo
  std::optional<std::string> salida;   // the CSV file; none: `out`
};

// Writes the file's records as CSV from one snapshot. On failure nothing is
// left at `salida`, and what went to `out` must not be used.
int exportFile(const ExportOptions& o, std::ostream& out, std::ostream& err);

}  // namespace kamo::datos
