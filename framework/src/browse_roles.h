// Item-data roles by which a BrowseModel tells the list's delegate
// (ShowColumnLines) how to draw a cell beyond Qt's own roles.
#pragma once

#include <Qt>

namespace fw {

enum BrowseRole : int {
  SelectedForegroundRole = Qt::UserRole + 1,  // QColor, when the column has one
  SelectedBackgroundRole,                     // QColor, when the column has one
  BorderRole,                                 // bool
  EditingRowRole,                             // bool: the row is being edited
};

}  // namespace fw
