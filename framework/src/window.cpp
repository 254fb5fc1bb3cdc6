#include "framework/window.h"

#include <QCloseEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <cmath>

#include "framework/focus_mark.h"
#include "framework/screen_fit.h"
#include "framework/window_manager.h"
#include "picture_input.h"

namespace fw {
namespace {

// The window's border: a line along its edges, drawn over the controls and
// transparent to the mouse.
class BorderLine : public QWidget {
 public:
  BorderLine(QColor color, QWidget* parent) : QWidget(parent), color_(color) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(color_);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
  }

 private:
  QColor color_;
};

// An entry whose text is selected whenever it gets the focus, so that typing
// replaces it, however the focus came.
class Entry : public QLineEdit {
 protected:
  void focusInEvent(QFocusEvent* e) override {
    QLineEdit::focusInEvent(e);
    selectAll();
  }
};

}  // namespace

Window::Window(const QString& font, int points, QColor background, QSize size, bool resizable)
    : resizable_(resizable) {
  setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);  // no title text, so no caption bar
  setWindowModality(Qt::ApplicationModal);
  QFont f(font, points);
  setFont(f);
  const QFontMetrics m(f);
  charWidth_ = std::max(1, m.averageCharWidth());
  charHeight_ = std::max(1, m.height());
  QPalette p = palette();
  p.setColor(QPalette::Window, background);
  setPalette(p);
  setAutoFillBackground(true);
  designSize_ = QSize(PixelsX(size.width()), PixelsY(size.height()));
  // The controls lie on a surface of the window's declared size; where the
  // screen is smaller, the window shows part of it, with scroll bars.
  content_ = new QWidget;
  content_->setObjectName("superficie");
  ScrollingContent(*this, content_, designSize_);
  ShowFocus(*this);
  if (resizable_) resize(designSize_);
  else setFixedSize(designSize_);
  KeepOnScreen(*this);
}

void Window::SetBorder(QColor color) {
  delete border_;
  border_ = new BorderLine(color, this);
  border_->setGeometry(rect());
  border_->raise();
}

void Window::SetSystemMenu() {
  if (menu_) return;
  menu_ = new QMenu(this);
  menu_->setObjectName("SystemMenu");
  restore_ = menu_->addAction("&Restaurar", this, [this] { restore(); });
  maximize_ = menu_->addAction("Ma&ximizar", this, [this] { maximize(); });
  menu_->addSeparator();
  QAction* close = menu_->addAction("&Cerrar", this, [this] { QDialog::close(); });
  close->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));
  close->setShortcutContext(Qt::WidgetShortcut);  // shown in the menu; the system delivers Alt+F4 itself
  auto* key = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
  key->setContext(Qt::WindowShortcut);
  QObject::connect(key, &QShortcut::activated, this, [this] { showSystemMenu(mapToGlobal(QPoint(0, 0))); });
}

void Window::showSystemMenu(QPoint global) {
  restore_->setEnabled(isMaximized() || isMinimized());
  maximize_->setEnabled(!isMaximized());
  menu_->popup(global);
}

void Window::contextMenuEvent(QContextMenuEvent* e) {
  // Only on the window's own surface and its texts: the lists keep their right click.
  QWidget* under = content_->childAt(content_->mapFrom(this, e->pos()));
  if (!menu_ || (under && !qobject_cast<QLabel*>(under))) {
    e->ignore();
    return;
  }
  showSystemMenu(e->globalPos());
}

void Window::showEvent(QShowEvent* e) {
  QDialog::showEvent(e);
  KeepOnScreen(*this);  // now with the frame the system gave it
  if (border_) border_->raise();
}

void Window::resizeEvent(QResizeEvent* e) {
  QDialog::resizeEvent(e);
  if (border_) border_->setGeometry(rect());
}

int Window::PixelsX(int dlu) const { return static_cast<int>(std::lround(dlu * charWidth_ / 4.0)); }
int Window::PixelsY(int dlu) const { return static_cast<int>(std::lround(dlu * charHeight_ / 8.0)); }
int Window::DluX(int px) const { return static_cast<int>(std::lround(px * 4.0 / charWidth_)); }
int Window::DluY(int px) const { return static_cast<int>(std::lround(px * 8.0 / charHeight_)); }

QRect Window::PixelRect(Rect r) const { return {PixelsX(r.x), PixelsY(r.y), PixelsX(r.w), PixelsY(r.h)}; }

QFont Window::fontFor(const Look& look) const {
  QFont f = font();
  if (!look.font.isEmpty()) f.setFamily(look.font);
  if (look.points > 0) f.setPointSize(look.points);
  f.setBold(look.bold);
  return f;
}

void Window::place(int n, const QString& label, QWidget* w, Rect r, const Look* look) {
  w->setParent(content_);
  w->setObjectName(label);
  if (look) {
    w->setFont(fontFor(*look));
    QPalette p = w->palette();
    if (look->color) {
      p.setColor(QPalette::WindowText, *look->color);
      p.setColor(QPalette::Text, *look->color);
      p.setColor(QPalette::ButtonText, *look->color);
    }
    if (look->background) p.setColor(QPalette::Base, *look->background);
    if (look->selectedColor) p.setColor(QPalette::HighlightedText, *look->selectedColor);
    if (look->selectedBackground) p.setColor(QPalette::Highlight, *look->selectedBackground);
    w->setPalette(p);
    if (look->transparent) w->setAttribute(Qt::WA_TranslucentBackground);
  }
  QRect g = PixelRect(r);
  if (r.w < 0) g.setWidth(w->sizeHint().width());  // natural size
  if (r.h < 0) g.setHeight(QFontMetrics(w->font()).height());
  w->setGeometry(g);
  controls_[n] = w;
  labels_[n] = label;
}

QLabel* Window::AddString(int n, const QString& label, const QString& text, Rect r, const Look& look) {
  auto* l = new QLabel(text);
  if (look.centred) l->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  place(n, label, l, r, &look);
  return l;
}

QLineEdit* Window::AddEntry(int n, const QString& label, Variable v, Picture p, Rect r, const Look& look) {
  auto* e = new Entry;
  SetUpEntry(*e, p);
  place(n, label, e, r, &look);
  bindings_[n] = {v, p};
  return e;
}

QLabel* Window::AddDisplay(int n, const QString& label, Variable v, Picture p, Rect r, const Look& look) {
  QLabel* l = AddString(n, label, QString(), r, look);
  bindings_[n] = {v, p};
  return l;
}

QWidget* Window::AddLine(int n, const QString& label, Rect r, QColor color) {
  auto* line = new QWidget;
  QPalette p = line->palette();
  p.setColor(QPalette::Window, color);
  line->setPalette(p);
  line->setAutoFillBackground(true);
  place(n, label, line, r, nullptr);
  if (line->height() < 1) line->setFixedHeight(1);
  return line;
}

QPushButton* Window::AddButton(int n, const QString& label, const QString& text, const QIcon& icon, Rect r,
                               const Look& look, bool isDefault) {
  auto* b = new QPushButton(icon, text);
  b->setFlat(true);
  b->setAutoDefault(false);
  b->setDefault(isDefault);
  place(n, label, b, r, &look);
  if (isDefault) defaultButton_ = n;
  QObject::connect(b, &QPushButton::clicked, this, [this, n] {
    if (manager) manager->TakeButton(n);
  });
  return b;
}

void Window::LabelFor(int label, int control) {
  if (auto* l = qobject_cast<QLabel*>(Control(label))) l->setBuddy(Control(control));
}

void Window::AddWidget(int n, const QString& label, QWidget* w, Rect r) { place(n, label, w, r, nullptr); }

void Window::Register(int n, const QString& label, QWidget* w) {
  w->setObjectName(label);
  controls_[n] = w;
  labels_[n] = label;
}

QWidget* Window::Control(int n) const {
  auto it = controls_.find(n);
  return it == controls_.end() ? nullptr : it->second;
}

int Window::NumberOf(const QObject* w) const {
  for (const auto& [n, c] : controls_)
    if (c == w) return n;
  return 0;
}

QString Window::LabelOf(int n) const {
  auto it = labels_.find(n);
  return it == labels_.end() ? QString() : it->second;
}

std::vector<int> Window::Numbers() const {
  std::vector<int> v;
  for (const auto& [n, c] : controls_) v.push_back(n);
  return v;
}

const Window::Binding* Window::BindingOf(int n) const {
  auto it = bindings_.find(n);
  return it == bindings_.end() ? nullptr : &it->second;
}

bool Window::isMaximized() const { return windowState() & Qt::WindowMaximized; }
bool Window::isMinimized() const { return windowState() & Qt::WindowMinimized; }
int Window::xPos() const { return DluX(x()); }
int Window::yPos() const { return DluY(y()); }
int Window::widthUnits() const { return DluX(QDialog::width()); }
int Window::heightUnits() const { return DluY(QDialog::height()); }

// A saved placement is kept inside the screen: it may come from a larger
// monitor than the one the window opens on now.
void Window::setPosition(std::optional<int> px, std::optional<int> py) {
  move(px ? PixelsX(*px) : x(), py ? PixelsY(*py) : y());
  KeepOnScreen(*this);
}

void Window::setSize(std::optional<int> w, std::optional<int> h) {
  resize(w ? PixelsX(*w) : QDialog::width(), h ? PixelsY(*h) : QDialog::height());
  KeepOnScreen(*this);
}

void Window::maximize() {
  if (!resizable_) setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);  // a fixed window may still fill the screen
  setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowMaximized);
}

void Window::restore() {
  setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized));
  if (!resizable_) setFixedSize(designSize_);
  KeepOnScreen(*this);
}
void Window::minimize() { setWindowState(windowState() | Qt::WindowMinimized); }

// Enter presses the button that has the focus, as Space does; elsewhere it
// goes on to the window's default button (the window manager sends Enter in
// an entry there itself).
void Window::keyPressEvent(QKeyEvent* e) {
  const bool enter = e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter;
  auto* b = qobject_cast<QPushButton*>(focusWidget());
  if (enter && b && content_->isAncestorOf(b) && (e->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier) {
    b->click();
    return;
  }
  QDialog::keyPressEvent(e);
}

// Esc closes no window: a window ends through its own buttons or the system's
// close command, so an Esc meant for an editor that has just closed cannot
// end a procedure (and with it the program).
void Window::reject() {}

void Window::closeEvent(QCloseEvent* e) {
  if (manager && !manager->Dead) {
    e->ignore();
    manager->Dispatch(EventCloseWindow, 0);
  } else {
    e->accept();
  }
}

}  // namespace fw
