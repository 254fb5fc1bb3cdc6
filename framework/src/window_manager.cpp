/*
 * Runs one window: Run calls Init, turns an event loop until finish, then calls Kill and returns
 * the response. Focus, key and click events come in through eventFilter and TakeButton, which hand
 * them to Dispatch and so to the Take handlers; a fatal level from a handler ends the loop.
 * Display copies the bound variables into the controls and TakeEntry copies an entry back. Both
 * note the text in shown_, so an entry that differs from it is still to be accepted. Open needs a
 * window from SetWindow first.
 */
#include "framework/window_manager.h"

#include <QApplication>
#include <QEventLoop>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QTimer>

#include "framework/focus_mark.h"
#include "framework/screen_fit.h"
#include "store/codepage.h"

namespace fw {
namespace {

QString fromAnsi(std::string_view ansi) { return QString::fromStdString(store::cp::ansiToUtf8(ansi)); }

}  // namespace

WindowManager::WindowManager() = default;

// A manager that never ran still owns its window. (Run destroys the window
// while the derived class, whose members the window's controls show, still
// exists.)
WindowManager::~WindowManager() { releaseWindow(); }

void WindowManager::releaseWindow() {
  if (!window_) return;
  // Cleared before the window goes, so that a click or close reaching it from here on finds no
  // manager to call.
  window_->manager = nullptr;
  window_->hide();
  window_.reset();
}

// The reference holds until the next SetWindow or the end of Run, which destroy the window.
Window& WindowManager::SetWindow(std::unique_ptr<Window> w) {
  releaseWindow();
  window_ = std::move(w);
  return *window_;
}

int WindowManager::Init() {
  Dead = false;
  Opened = false;
  return kLevelBenign;
}

int WindowManager::Kill() { return kLevelBenign; }

void WindowManager::Update() {}

void WindowManager::Reset(bool) { Display(); }

int WindowManager::TakeAccepted() { return kLevelBenign; }

int WindowManager::TakeFieldEvent() { return kLevelBenign; }

// Closing the window is fatal by default, and that is what makes Dispatch end the loop.
int WindowManager::TakeWindowEvent() { return event_ == EventCloseWindow ? kLevelFatal : kLevelBenign; }

// Field 0 stands for the window itself. For a control, a level other than benign from TakeAccepted
// is returned at once and TakeFieldEvent is not called.
int WindowManager::TakeEvent() {
  if (field_ == 0) return TakeWindowEvent();
  if (event_ == EventAccepted)
    if (int level = TakeAccepted(); level != kLevelBenign) return level;
  return TakeFieldEvent();
}

int WindowManager::Dispatch(int event, int field) {
  if (Dead) return kLevelFatal;
  // A handler may dispatch another event before it returns, for instance by moving the focus; the
  // outer event and field are put back afterwards.
  const int oldEvent = event_, oldField = field_;
  event_ = event;
  field_ = field;
  const int level = TakeEvent();
  event_ = oldEvent;
  field_ = oldField;
  if (level == kLevelFatal) finish();
  return level;
}

void WindowManager::finish() {
  Dead = true;
  // There is no loop yet when Init itself leads here; Run then sees Dead and never starts one.
  if (loop_) loop_->quit();
}

int WindowManager::Run() {
  int level = Init();
  if (level == kLevelBenign && !Dead) {
    QEventLoop loop;
    loop_ = &loop;
    loop.exec();
    loop_ = nullptr;
  }
  // Kill runs even when Init failed, and before the window is destroyed, so it can still reach the
  // controls.
  Kill();
  Dead = true;
  releaseWindow();
  return Response ? Response : 2;
}

void WindowManager::Open() {
  if (!window_) return;
  Window& w = *window_;
  w.manager = this;
  for (int n : w.Numbers()) {
    QWidget* c = w.Control(n);
    // The filter goes on the controls registered by now that can take the focus; one added after
    // Open sends no events here.
    if (c->focusPolicy() != Qt::NoFocus) c->installEventFilter(this);
  }
  // Centred on the screen, and within it; a saved placement may move it afterwards.
  const QRect area = AvailableArea(w);
  w.move(area.center() - QPoint(w.QDialog::width() / 2, w.QDialog::height() / 2));
  KeepOnScreen(w);
  Display();
  w.show();
  if (QGuiApplication::platformName() != "offscreen") w.raise();
  w.activateWindow();
  Opened = true;
  // Queued, so the open event waits for the event loop and the code that called Open finishes
  // first. If its handler answers fatal, no focus is set and OpenEventTaken is left as it was.
  QTimer::singleShot(0, this, [this] {
    if (Dead || !window_) return;
    if (Dispatch(EventOpenWindow, 0) == kLevelFatal) return;
    // The focus goes to the first control at or after the first field that can take it.
    for (int n : window_->Numbers()) {
      QWidget* c = window_->Control(n);
      if (n >= FirstField && c->isVisible() && c->isEnabled() && c->focusPolicy() != Qt::NoFocus) {
        c->setFocus(Qt::OtherFocusReason);
        break;
      }
    }
    OpenEventTaken = true;
  });
}

void WindowManager::Hide(int n) {
  if (QWidget* c = window_ ? window_->Control(n) : nullptr) {
    // Hiding the control that has the focus makes Qt move it; while quiet_ is set, eventFilter
    // neither reports a selection nor accepts an entry for that move.
    quiet_ = true;
    c->hide();
    quiet_ = false;
  }
}

void WindowManager::Unhide(int n) {
  if (QWidget* c = window_ ? window_->Control(n) : nullptr) {
    quiet_ = true;
    c->show();
    quiet_ = false;
  }
}

void WindowManager::SetX(int n, int x) {
  if (QWidget* c = window_ ? window_->Control(n) : nullptr) c->move(window_->PixelsX(x), c->y());
}

void WindowManager::SetY(int n, int y) {
  if (QWidget* c = window_ ? window_->Control(n) : nullptr) c->move(c->x(), window_->PixelsY(y));
}

void WindowManager::Select(int n) {
  if (QWidget* c = window_ ? window_->Control(n) : nullptr) c->setFocus(Qt::OtherFocusReason);
}

// Zero shows all the bound controls, another number just that one. Controls without a binding are
// passed over.
void WindowManager::Display(int only) {
  if (!window_) return;
  for (int n : window_->Numbers()) {
    if (only && n != only) continue;
    const Window::Binding* b = window_->BindingOf(n);
    if (!b) continue;
    QString text;
    switch (b->variable.type) {
      case Variable::Long: text = formatInteger(static_cast<const store::Long*>(b->variable.address)->get()); break;
      case Variable::Short: text = formatInteger(static_cast<const store::Short*>(b->variable.address)->get()); break;
      case Variable::Date: text = formatDate(*static_cast<const store::Date*>(b->variable.address)); break;
      case Variable::Text: {
        // The text is blank-padded, so its length comes from the sizes: a variable of 20 with a
        // picture of 10 shows at most its first 10 bytes, less the trailing blanks.
        std::string_view s(static_cast<const char*>(b->variable.address),
                           static_cast<std::size_t>(std::min(b->variable.size, b->picture.width)));
        while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
        text = fromAnsi(s);
        break;
      }
    }
    QWidget* c = window_->Control(n);
    if (auto* e = qobject_cast<QLineEdit*>(c)) {
      e->setText(text);
      if (e->hasFocus()) e->selectAll();  // as when it got the focus: typing replaces
      // Read back from the entry, which may have cut the text to its maximum length; noting the
      // uncut text would make an untouched entry look changed.
      shown_[n] = e->text();
    } else if (auto* l = qobject_cast<QLabel*>(c)) {
      l->setText(text);
    }
  }
}

void WindowManager::TakeEntry(int n) {
  auto* e = qobject_cast<QLineEdit*>(window_->Control(n));
  const Window::Binding* b = window_->BindingOf(n);
  if (!e || !b) return;
  const QString text = e->text();
  // Noted before the accepted event is dispatched, so that an accept still queued for this entry
  // finds nothing new and does not repeat it.
  shown_[n] = text;
  switch (b->variable.type) {
    case Variable::Long:
    case Variable::Short: {
      bool ok = false;
      const qlonglong v = text.toLongLong(&ok);
      // Text that is no number, or one outside 32 bits such as 3000000000, is taken as 0.
      const std::int32_t taken = ok && v >= INT32_MIN && v <= INT32_MAX ? static_cast<std::int32_t>(v) : 0;
      if (b->variable.type == Variable::Long) static_cast<store::Long*>(b->variable.address)->set(taken);
      else static_cast<store::Short*>(b->variable.address)->set(static_cast<std::int16_t>(taken));
      break;
    }
    case Variable::Date: {
      // Only a whole, real day/month/year date is taken; anything else is no date.
      store::Date d{};
      if (!store::Date::parse(text.trimmed().toStdString(), d).ok()) d.clear();
      *static_cast<store::Date*>(b->variable.address) = d;
      break;
    }
    case Variable::Text: {
      std::string ansi;
      if (!store::cp::utf8ToAnsi(text.toStdString(), ansi).ok()) ansi.clear();
      char* p = static_cast<char*>(b->variable.address);
      // Text longer than the variable is cut, and the rest is filled with blanks: AB in a size of
      // 4 is stored as AB and two blanks, with no terminator. Text that cannot be converted leaves
      // only blanks.
      const std::size_t n2 = std::min(ansi.size(), static_cast<std::size_t>(b->variable.size));
      std::copy(ansi.begin(), ansi.begin() + static_cast<std::ptrdiff_t>(n2), p);
      std::fill(p + n2, p + b->variable.size, ' ');
      break;
    }
  }
}

void WindowManager::TakeButton(int n) {
  if (!window_ || Dead) return;
  // The focus may have left an entry for this button an instant ago (its
  // accepted event is still queued): the typed value goes first.
  for (int e : window_->Numbers()) {
    auto* entry = qobject_cast<QLineEdit*>(window_->Control(e));
    if (!entry || !window_->BindingOf(e) || entry->text() == shown_[e]) continue;
    TakeEntry(e);
    // The handler may have ended the procedure, and then the button's own event must not follow.
    if (Dispatch(EventAccepted, e) == kLevelFatal || Dead || !window_) return;
  }
  QWidget* b = window_->Control(n);
  FocusReturn keys;  // whatever the button opens, the keys come back here
  // Looked at only now, because accepting the entries may have hidden or disabled the button.
  if (b && b->isVisible() && b->isEnabled()) Dispatch(EventAccepted, n);
}

// Returning true keeps the event from the control; false lets it go on as usual.
bool WindowManager::eventFilter(QObject* watched, QEvent* e) {
  if (!window_ || Dead) return false;
  const int n = window_->NumberOf(watched);
  if (!n) return false;
  auto* entry = qobject_cast<QLineEdit*>(watched);
  switch (e->type()) {
    case QEvent::FocusIn:
      if (!quiet_) Dispatch(EventSelected, n);
      break;
    case QEvent::FocusOut: {
      const auto reason = static_cast<QFocusEvent*>(e)->reason();
      // Switching to another window or opening a popup does not count as leaving the entry, so
      // half-typed text is not accepted then.
      if (entry && !quiet_ && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
          entry->text() != shown_[n]) {
        // Accept once the focus has settled (a click elsewhere moved it).
        QTimer::singleShot(0, this, [this, n] {
          auto* e2 = window_ ? qobject_cast<QLineEdit*>(window_->Control(n)) : nullptr;
          // By the time this runs, TakeButton or a key press may have accepted the same text
          // already; the second comparison stops a double accept.
          if (Dead || !e2 || e2->text() == shown_[n]) return;
          TakeEntry(n);
          Dispatch(EventAccepted, n);
        });
      }
      break;
    }
    case QEvent::KeyPress: {
      if (!entry) break;
      const int key = static_cast<QKeyEvent*>(e)->key();
      const bool enter = key == Qt::Key_Return || key == Qt::Key_Enter;
      if (!enter && key != Qt::Key_Tab && key != Qt::Key_Backtab) break;
      // Enter and Tab accept the entry at once, before the focus moves, so the handler runs with
      // the entry still focused.
      if (entry->text() != shown_[n]) {
        TakeEntry(n);
        if (Dispatch(EventAccepted, n) == kLevelFatal || Dead) return true;
      }
      if (enter) {
        // Enter is spent here even when the window has no default button, so the dialog does not
        // handle it a second time.
        if (const int d = window_->DefaultButton()) TakeButton(d);
        return true;
      }
      // The accepted event may have moved the focus itself: then Tab is spent.
      return !entry->hasFocus();
    }
    default:
      break;
  }
  return false;
}

}  // namespace fw
