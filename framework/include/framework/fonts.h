// The fonts the windows and reports name, mapped to installed families with
// the same metrics, so that texts measure and break the same everywhere.
// Qt Gui only: the data tool installs them too, without any window.
#pragma once

#include <span>

namespace fw {

struct FontSubstitute {
  const char* named;      // the name a window or a report uses
  const char* drawnWith;  // the installed family that stands in for it
};

// Consolas → Inconsolata, Calibri → Carlito, Arial → Liberation Sans.
std::span<const FontSubstitute> fontSubstitutes();

// Makes Qt draw each named font with its stand-in. Installing them again
// changes nothing.
void installFontSubstitutes();

}  // namespace fw
