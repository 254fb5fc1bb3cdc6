// How an entry takes input under its picture; the framework's own, for the
// windows' entries. An entry never holds what its picture cannot show: an
// integer entry refuses any key that would leave more than the picture's
// width, anything but digits after an optional leading minus, or a value
// beyond the 32-bit range of the variables.
#pragma once

#include "framework/picture.h"

class QLineEdit;

namespace fw {

// Sets `entry` up for picture `p`: an integer picture takes integers only,
// right-aligned; a date picture is typed over a "99/99/9999" mask (typing
// overwrites); a text picture takes up to its width in characters.
void SetUpEntry(QLineEdit& entry, const Picture& p);

}  // namespace fw
