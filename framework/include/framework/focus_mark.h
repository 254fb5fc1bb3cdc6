// The keyboard focus, made visible and given back.
//
// Made visible: a frame in the highlight colour around
// the control that has the focus in a window, drawn by us whatever the style
// draws (the system's flat buttons draw nothing, and some styles show the
// focus only after certain keys). A teacher stepping with Tab always sees
// where Space or Enter will act.
#pragma once

#include <memory>

class QWidget;

namespace fw {

// From now on, the control that has the focus in top-level `window` wears the
// frame, for the life of the window.
void ShowFocus(QWidget& window);

// Given back: a window that opened another (a preview, a message, a print
// dialog) gets the keys again once that one has closed. The system need not
// give them back to it (it may pick another window, or none), so keys would
// go nowhere. Notes the active window and its focus on creation; on
// destruction, when that window is still shown but no longer has the keys,
// activates it again, with the focus where it was.
class FocusReturn {
 public:
  FocusReturn();
  ~FocusReturn();
  FocusReturn(const FocusReturn&) = delete;
  FocusReturn& operator=(const FocusReturn&) = delete;

 private:
  struct Noted;
  std::unique_ptr<Noted> noted_;
};

}  // namespace fw
