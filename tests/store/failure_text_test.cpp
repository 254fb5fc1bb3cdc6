// The system's failures as the tools show them: the Spanish explanation
// first, the system's own words after it, whatever the errno.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "store/failure_text.h"

namespace {

TEST(SystemFailure, SaysTheCauseInSpanishFirstAndKeepsTheSystemsWords) {
  const struct {
    int error;
    const char* spanish;
  } cases[] = {
      {EACCES, "permiso denegado"},
      {EROFS, "el disco o la carpeta es de solo lectura"},
      {ENOSPC, "el disco está lleno"},
      {ENOENT, "no existe"},
      {EIO, "error de lectura o escritura en el disco"},
      {9999, "error del sistema"},  // one no table knows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(store::systemFailure(c.error), std::string(c.spanish) + " (sistema: " + std::strerror(c.error) + ")");
  }
}

}  // namespace
