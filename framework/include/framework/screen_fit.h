// Keeping top-level windows where a teacher can see and reach them: on a
// netbook's small screen, after moving from a large monitor to a laptop (a
// saved position beyond the screen), under a large scale factor.
//
// A window never lies outside the available area of its screen (the screen
// without its panels): larger than the area, it is shrunk to it; partly
// outside, it is moved in. What no longer fits is reached through scroll
// bars: a window's controls live in a scroll area that follows the keyboard
// focus, so every control can be reached with the mouse and the keyboard.
#pragma once

#include <QRect>

class QScrollArea;
class QWidget;

namespace fw {

// The available area of the screen that holds the middle of top-level `w`,
// or of the primary screen when none does (a position saved on a monitor
// that is gone).
QRect AvailableArea(const QWidget& w);

// Shrinks top-level `w` to the available area when it is larger (a window of
// fixed size stays fixed, at the smaller size), then moves it so that all of
// it, its frame included, lies inside. A maximised window is left alone.
void KeepOnScreen(QWidget& w);

// Puts `content` in a scroll area that fills `owner` (which gets a layout of
// its own) and returns the area. The content is never smaller than its
// minimum size, nor than `least` when given; where the owner is smaller, the
// area shows scroll bars. Whenever a control inside gets the keyboard focus,
// the area scrolls it into view. The area itself takes no focus, so the tab
// order is that of the controls.
QScrollArea* ScrollingContent(QWidget& owner, QWidget* content, QSize least = {});

}  // namespace fw
