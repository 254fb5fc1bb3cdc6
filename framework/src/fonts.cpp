#include "framework/fonts.h"

#include <QFont>

namespace fw {

void installFontSubstitutes() {
  QFont::insertSubstitution("Consolas", "Inconsolata");
  QFont::insertSubstitution("Calibri", "Carlito");
  QFont::insertSubstitution("Arial", "Liberation Sans");
}

}  // namespace fw
