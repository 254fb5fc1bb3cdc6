// kamo-datos run in-process, as the tools' tests call it.
#pragma once

#include <sstream>
#include <string>
#include <vector>

#include "datos.h"

namespace kamo::testing {

struct DatosResult {
  int status;
  std::string out, err;
};

inline DatosResult datos(const std::vector<std::string>& args) {
  std::ostringstream out, err;
  const int status = kamo::datos::run(args, out, err);
  return {status, out.str(), err.str()};
}

}  // namespace kamo::testing
