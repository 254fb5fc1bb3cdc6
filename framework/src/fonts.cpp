/*
 * Tells Qt which font to draw in place of each named one, from a table included at compile time.
 */
#include "framework/fonts.h"

#include <QFont>

namespace fw {

namespace {
const FontSubstitute kSubstitutes[] = {
#include "font_substitutes.inc"
};
}  // namespace

std::span<const FontSubstitute> fontSubstitutes() { return kSubstitutes; }

void installFontSubstitutes() {
  for (const FontSubstitute& s : kSubstitutes) QFont::insertSubstitution(s.named, s.drawnWith);
}

}  // namespace fw
