// The fonts the windows and the reports name, mapped to installed families
// with the same metrics, so that texts measure and break the same everywhere.
// Qt Gui only: the data tool installs them too, without any window.
#pragma once

namespace fw {

// Maps the font names the windows and reports use to installed families with
// the same metrics: Consolas → Inconsolata, Calibri → Carlito, Arial →
// Liberation Sans. Installing them again changes nothing.
void installFontSubstitutes();

}  // namespace fw
