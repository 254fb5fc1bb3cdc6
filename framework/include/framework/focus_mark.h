// The keyboard focus made visible: a frame in the highlight colour around
// the control that has the focus in a window, drawn by us whatever the style
// draws (the system's flat buttons draw nothing, and some styles show the
// focus only after certain keys). A teacher stepping with Tab always sees
// where Space or Enter will act.
#pragma once

class QWidget;

namespace fw {

// From now on, the control that has the focus in top-level `window` wears the
// frame, for the life of the window.
void ShowFocus(QWidget& window);

}  // namespace fw
