// How a browse list's cells are drawn: a column's own selected colours, the
// row being edited unselected, a line under every row and a column's right
// border where it has one.
#include "framework/browse_view.h"

#include <QPainter>
#include <QStyledItemDelegate>

#include <utility>

#include "browse_roles.h"

namespace fw {
namespace {

class ColumnLinesDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* o, const QModelIndex& index) const override {
    QStyledItemDelegate::initStyleOption(o, index);
    // The row being edited is drawn unselected, so its other columns show in
    // grey on their own background rather than white on the selection.
    if (index.data(EditingRowRole).toBool()) o->state &= ~QStyle::State_Selected;
    // A selected row keeps a column's own selected colours.
    for (auto [role, paletteRole] : {std::pair{SelectedForegroundRole, QPalette::HighlightedText},
                                     std::pair{SelectedBackgroundRole, QPalette::Highlight}}) {
      const QVariant v = index.data(role);
      if (!v.isValid()) continue;
      for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        o->palette.setColor(group, paletteRole, v.value<QColor>());
    }
  }

  void paint(QPainter* p, const QStyleOptionViewItem& o, const QModelIndex& index) const override {
    // The view has already drawn the row as selected beneath the cell; the
    // row being edited shows the list's own background instead, which a
    // column's background then covers.
    if (index.data(EditingRowRole).toBool()) p->fillRect(o.rect, o.palette.brush(QPalette::Active, QPalette::Base));
    QStyledItemDelegate::paint(p, o, index);
    const QStyle* style = o.widget ? o.widget->style() : nullptr;
    const QColor line = style ? QColor::fromRgba(static_cast<QRgb>(style->styleHint(QStyle::SH_Table_GridLineColor, &o, o.widget)))
                              : QColor(Qt::gray);
    p->save();
    p->setPen(line);
    p->drawLine(o.rect.bottomLeft(), o.rect.bottomRight());
    if (index.data(BorderRole).toBool()) p->drawLine(o.rect.topRight(), o.rect.bottomRight());
    p->restore();
  }
};

}  // namespace

void ShowColumnLines(QTableView& view) {
  view.setShowGrid(false);
  view.setItemDelegate(new ColumnLinesDelegate(&view));
}

}  // namespace fw
