// kamo-datos historial: the change log of a data file, decoded field by field.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "store/layout.h"
#include "store/origin.h"
#include "store/status.h"

namespace kamo::datos {

struct HistorialOptions {
  const store::FileDesc* file = nullptr;
  store::Origin origin;
  std::int64_t registro = 0;  // --registro N; 0: every record
  std::optional<std::int32_t> materia, legajo;
  std::optional<std::int64_t> desdeMs, hastaMs;  // UTC, inclusive
  bool csv = false;
  int switchTo = -1;  // --activar 1, --desactivar 0
};

// Prints every changed field of every entry that `o` selects: as an aligned
// table, or as CSV with `csv`. Or switches the file's log on or off.
int historial(const HistorialOptions& o, std::ostream& out, std::ostream& err);

}  // namespace kamo::datos
