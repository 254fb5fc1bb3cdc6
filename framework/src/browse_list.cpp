// A browse list's table view: the keys move between rows only, and the list
// never scrolls sideways. A list without a horizontal scroll bar shows its
// first columns; the columns beyond its width stay out of sight and out of
// reach, whatever key, click or wheel the user tries.
#include <QScrollBar>

#include "framework/browse_view.h"

namespace fw {

QModelIndex BrowseList::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
  const QModelIndex current = currentIndex();
  const int rows = model() ? model()->rowCount() : 0;
  if (!current.isValid() || rows == 0) return QTableView::moveCursor(action, modifiers);
  switch (action) {
    case MoveHome: return current.siblingAtRow(0);  // the first row, as Ctrl+Home
    case MoveEnd: return current.siblingAtRow(rows - 1);
    case MoveLeft:
    case MoveRight:
    case MoveNext:
    case MovePrevious: return current;  // no sideways move
    default: return QTableView::moveCursor(action, modifiers);
  }
}

void BrowseList::updateGeometries() {
  QTableView::updateGeometries();
  horizontalScrollBar()->setRange(0, 0);  // nothing to scroll to sideways
}

}  // namespace fw
