#include "framework/focus_mark.h"

#include <QApplication>
#include <QFocusFrame>
#include <QPainter>
#include <QPointer>

namespace fw {
namespace {

// Qt's focus frame places itself around its widget, over the widget's
// siblings, and follows it; this one paints a two-pixel line in the
// highlight colour.
class FocusMark : public QFocusFrame {
 public:
  explicit FocusMark(QWidget* parent) : QFocusFrame(parent) {
    setObjectName("marcaDelFoco");
    setAttribute(Qt::WA_TransparentForMouseEvents);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(QPen(palette().color(QPalette::Active, QPalette::Highlight), 2));
    p.drawRect(QRectF(rect()).adjusted(1, 1, -1, -1));
  }
};

}  // namespace

void ShowFocus(QWidget& window) {
  auto mark = std::make_shared<QPointer<FocusMark>>();
  QObject::connect(qApp, &QApplication::focusChanged, &window, [&window, mark](QWidget* old, QWidget* now) {
    if (!now) {  // no control has the focus any more
      if (*mark && old && old->window() == &window) (*mark)->setWidget(nullptr);
      return;
    }
    if (now == &window || now->window() != &window) return;  // another window's matter
    // The frame lives beside the control it marks, so it goes when that
    // control's parent goes: then a new one is made.
    if (!*mark) *mark = new FocusMark(&window);
    (*mark)->setWidget(now);
    (*mark)->update();
  });
}

struct FocusReturn::Noted {
  QPointer<QWidget> window, focus;
};

FocusReturn::FocusReturn() : noted_(std::make_unique<Noted>()) {
  noted_->window = QApplication::activeWindow();
  noted_->focus = QApplication::focusWidget();
}

FocusReturn::~FocusReturn() {
  QWidget* window = noted_->window;
  if (!window || !window->isVisible()) return;
  QWidget* now = QApplication::focusWidget();
  if (QApplication::activeWindow() == window && now && window->isAncestorOf(now)) return;  // it has them
  if (QWidget* focus = noted_->focus; focus && focus->window() == window && focus->isVisible() && focus->isEnabled())
    focus->setFocus(Qt::ActiveWindowFocusReason);
  window->activateWindow();
}

}  // namespace fw
