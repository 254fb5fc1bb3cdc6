#include "framework/screen_fit.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>

namespace fw {

QRect AvailableArea(const QWidget& w) {
  QScreen* screen = QGuiApplication::screenAt(w.geometry().center());
  if (!screen) screen = QGuiApplication::primaryScreen();
  return screen ? screen->availableGeometry() : QRect(0, 0, 1024, 600);
}

void KeepOnScreen(QWidget& w) {
  if (w.isMaximized() || w.isFullScreen()) return;
  const QRect area = AvailableArea(w);
  // The frame's size around the window, known once the system has drawn it.
  const QRect frame = w.frameGeometry();
  const QSize margins = frame.size() - w.size();
  const QSize room = (area.size() - margins).expandedTo(QSize(1, 1));
  if (w.width() > room.width() || w.height() > room.height()) {
    const QSize fitted = w.size().boundedTo(room);
    const bool fixed = w.minimumSize() == w.maximumSize();
    w.setMinimumSize(w.minimumSize().boundedTo(fitted));
    if (fixed) w.setFixedSize(fitted);
    else w.resize(fitted);
  }
  const QSize outer = w.size() + margins;
  const int x = std::clamp(frame.x(), area.left(), area.right() + 1 - outer.width());
  const int y = std::clamp(frame.y(), area.top(), area.bottom() + 1 - outer.height());
  if (x != frame.x() || y != frame.y()) w.move(x, y);
}

namespace {

constexpr int kMargin = 4;

// Scrolls `area` so that `w` shows: whole when it fits; its current item or
// cursor (its micro focus) when it has one; otherwise its top-left corner,
// where its text begins, rather than Qt's choice of its middle.
void ShowInView(QScrollArea& area, QWidget& w) {
  area.ensureWidgetVisible(&w, kMargin, kMargin);
  const QRect micro = w.inputMethodQuery(Qt::ImCursorRectangle).toRect();
  if (micro != w.QWidget::inputMethodQuery(Qt::ImCursorRectangle).toRect()) return;  // Qt showed that
  const QRect r(w.mapTo(area.widget(), QPoint(0, 0)), w.size());
  const QSize view = area.viewport()->size();
  if (r.width() + 2 * kMargin > view.width()) area.horizontalScrollBar()->setValue(r.left() - kMargin);
  if (r.height() + 2 * kMargin > view.height()) area.verticalScrollBar()->setValue(r.top() - kMargin);
}

// A scroll area that leaves the scrolling to ShowInView: Qt's own scrolls
// again after Tab, centring what is larger than the view.
class FocusFollowingArea : public QScrollArea {
 protected:
  bool focusNextPrevChild(bool next) override { return QWidget::focusNextPrevChild(next); }
};

}  // namespace

QScrollArea* ScrollingContent(QWidget& owner, QWidget* content, QSize least) {
  auto* area = new FocusFollowingArea;
  area->setObjectName("desplazamiento");
  area->setFrameShape(QFrame::NoFrame);
  area->setFocusPolicy(Qt::NoFocus);
  area->setWidgetResizable(true);
  if (least.isValid()) content->setMinimumSize(least);
  area->setWidget(content);
  auto* box = new QVBoxLayout(&owner);
  box->setContentsMargins(0, 0, 0, 0);
  box->addWidget(area);
  QObject::connect(qApp, &QApplication::focusChanged, area, [area](QWidget*, QWidget* now) {
    if (now && area->widget() && area->widget()->isAncestorOf(now)) ShowInView(*area, *now);
  });
  return area;
}

}  // namespace fw
