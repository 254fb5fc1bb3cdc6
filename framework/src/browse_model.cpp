// A browse list's table model: its columns' headers, alignments, formats and
// colours over the BrowseClass's rows, the row being edited shown apart, and
// each row as one sentence for screen readers.
#include "framework/browse_view.h"

#include <algorithm>

#include "browse_roles.h"

namespace fw {

// The grey text of a row being edited: the system's grey, dark enough to read
// (4.5:1 at least) on white and on a column's light grey, RGB(230,230,230).
const QColor kGreyText(102, 102, 102);

BrowseModel::BrowseModel(BrowseClass& browse, std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), browse_(browse), columns_(std::move(columns)) {}

int BrowseModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(browse_.Records());
}

int BrowseModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(std::count_if(columns_.begin(), columns_.end(), [](const Column& c) { return !c.beyondView; }));
}

QVariant BrowseModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const Column& c = columns_[index.column()];
  switch (role) {
    case Qt::DisplayRole: return c.format(browse_.Field(index.row(), c.field));
    // A screen reader says the value, not the blanks that align it.
    case Qt::AccessibleTextRole: return c.format(browse_.Field(index.row(), c.field)).trimmed();
    case Qt::TextAlignmentRole: return QVariant::fromValue(c.align | Qt::AlignVCenter);
    case Qt::ForegroundRole:
      if (index.row() == editingRow_ && index.column() != editingColumn_) return kGreyText;
      return c.color ? QVariant(*c.color) : QVariant();
    case Qt::BackgroundRole: return c.background ? QVariant(*c.background) : QVariant();
    case SelectedForegroundRole: return c.selectedColor ? QVariant(*c.selectedColor) : QVariant();
    case SelectedBackgroundRole: return c.selectedBackground ? QVariant(*c.selectedBackground) : QVariant();
    case BorderRole: return c.border;
    case EditingRowRole: return index.row() == editingRow_;
    case Qt::AccessibleDescriptionRole: return RowSentence ? QVariant(RowSentence(index.row())) : QVariant();
    default: return {};
  }
}

QVariant BrowseModel::headerData(int section, Qt::Orientation o, int role) const {
  if (o != Qt::Horizontal || section < 0 || section >= columnCount()) return {};
  const Column& c = columns_[section];
  if (role == Qt::DisplayRole) return c.header;
  if (role == Qt::TextAlignmentRole)
    return QVariant::fromValue((c.headerLeft ? Qt::AlignLeft : (c.align & Qt::AlignHorizontal_Mask)) | Qt::AlignVCenter);
  return {};
}

void BrowseModel::Reload() {
  beginResetModel();
  endResetModel();
}

void BrowseModel::RowChanged(int row) {
  if (row >= 0 && row < rowCount()) emit dataChanged(index(row, 0), index(row, columnCount() - 1));
}

void BrowseModel::SetEditing(int row, int column) {
  const int old = editingRow_;
  editingRow_ = row;
  editingColumn_ = column;
  RowChanged(old);
  RowChanged(row);
}

}  // namespace fw
