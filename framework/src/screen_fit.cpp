#include "framework/screen_fit.h"

#include <QApplication>
#include <QScreen>
#include <QScrollArea>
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

QScrollArea* ScrollingContent(QWidget& owner, QWidget* content, QSize least) {
  auto* area = new QScrollArea;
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
    if (now && area->widget() && area->widget()->isAncestorOf(now)) area->ensureWidgetVisible(now, 4, 4);
  });
  return area;
}

}  // namespace fw
