// Qt's own dialogs in Spanish: the print dialog, the file dialog, the
// buttons of message boxes. Qt's Spanish translations come from the system's
// Qt translations folder (Debian's qt6-translations-l10n).
#pragma once

#include <string>

namespace fw {

// Installs Qt's Spanish translations in the running application. Returns an
// empty string, or, when they cannot be loaded, what is missing (the dialogs
// then speak English).
std::string installSpanishTranslations();

}  // namespace fw
