// The framework's windows on Qt: a window whose controls are addressed by
// their number in window order and placed in dialog units, each control
// optionally bound to a variable it shows under a picture (and, for an entry,
// changes). A window is run by a window manager (window_manager.h), which
// turns its controls' events into the framework's.
//
// The controls lie on a surface of the window's declared size, in a scroll
// area: a window larger than the screen is shown within it, with scroll bars
// (screen_fit.h).
//
// Dialog units: a horizontal unit is a quarter of the window font's average
// character width, a vertical unit an eighth of its height.
#pragma once

#include <QColor>
#include <QDialog>
#include <QIcon>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "framework/ini_class.h"
#include "framework/picture.h"
#include "store/field_types.h"

class QAction;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;

namespace fw {

// Position and size in dialog units; a width of -1 takes the control's natural
// width, a height of -1 its font's height.
struct Rect {
  int x, y, w, h;
};

// How a control looks.
struct Look {
  bool bold = true;
  bool centred = false;
  bool transparent = false;
  QString font;           // empty: the window's font
  int points = 0;         // 0: the window's size
  std::optional<QColor> color;
  std::optional<QColor> background;
  std::optional<QColor> selectedColor;
  std::optional<QColor> selectedBackground;
};

// A variable a control shows and, for an entry, changes.
struct Variable {
  enum Type { Long, Short, Date, Text } type = Text;
  void* address = nullptr;
  int size = 0;  // characters, for Text
  static Variable of(std::int32_t& v) { return {Long, &v, 4}; }
  static Variable of(store::Long& v) { return {Long, &v, 4}; }
  static Variable of(store::Short& v) { return {Short, &v, 2}; }
  static Variable of(store::Date& v) { return {Date, &v, 4}; }
  template <std::size_t N>
  static Variable of(store::String<N>& v) { return {Text, v.c, static_cast<int>(N)}; }
};

class WindowManager;

// A window is owned by the window manager that runs it (WindowManager::SetWindow)
// and is destroyed when that run ends.
class Window : public QDialog, public PlacementTarget {
 public:
  // A window of `size` dialog units in font `font` `points`.
  Window(const QString& font, int points, QColor background, QSize size, bool resizable);

  // A one-pixel line of `color` around the window, drawn over its controls
  // (the windows have no caption, so nothing else shows where they end).
  void SetBorder(QColor color);
  // The system menu ("Restaurar", "Maximizar", "Cerrar"): Alt+Space, or a
  // right click on the window's own surface, opens it.
  void SetSystemMenu();
  QMenu* SystemMenu() const { return menu_; }

  QLabel* AddString(int n, const QString& label, const QString& text, Rect r, const Look& look);
  QLineEdit* AddEntry(int n, const QString& label, Variable v, Picture p, Rect r, const Look& look);
  QLabel* AddDisplay(int n, const QString& label, Variable v, Picture p, Rect r, const Look& look);
  QWidget* AddLine(int n, const QString& label, Rect r, QColor color);
  QPushButton* AddButton(int n, const QString& label, const QString& text, const QIcon& icon, Rect r,
                         const Look& look, bool isDefault = false);
  // Label `label` names control `control` (what a screen reader says of it).
  void LabelFor(int label, int control);
  // Any other widget, placed and numbered like the rest.
  void AddWidget(int n, const QString& label, QWidget* w, Rect r);
  // Numbers a widget that lives inside another control (a tab page).
  void Register(int n, const QString& label, QWidget* w);

  QWidget* Control(int n) const;
  int NumberOf(const QObject* w) const;
  QString LabelOf(int n) const;
  std::vector<int> Numbers() const;
  int DefaultButton() const { return defaultButton_; }

  int PixelsX(int dlu) const;
  int PixelsY(int dlu) const;
  int DluX(int px) const;
  int DluY(int px) const;
  QRect PixelRect(Rect r) const;

  // PlacementTarget, in dialog units
  bool isMaximized() const override;
  bool isMinimized() const override;
  bool isResizable() const override { return resizable_; }
  int xPos() const override;
  int yPos() const override;
  int widthUnits() const override;
  int heightUnits() const override;
  void setPosition(std::optional<int> x, std::optional<int> y) override;
  void setSize(std::optional<int> w, std::optional<int> h) override;
  void maximize() override;
  void restore() override;
  void minimize() override;

  struct Binding {
    Variable variable;
    Picture picture;
  };
  const Binding* BindingOf(int n) const;

  WindowManager* manager = nullptr;

 protected:
  void reject() override;  // Esc: no close command here
  void closeEvent(QCloseEvent* e) override;  // the system's close command
  void keyPressEvent(QKeyEvent* e) override;  // Enter on a focused button presses it
  void showEvent(QShowEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void contextMenuEvent(QContextMenuEvent* e) override;

 private:
  void place(int n, const QString& label, QWidget* w, Rect r, const Look* look);
  QFont fontFor(const Look& look) const;
  void showSystemMenu(QPoint global);

  bool resizable_;
  QSize designSize_;           // pixels
  QWidget* content_ = nullptr;  // the surface the controls lie on, in a scroll area
  QWidget* border_ = nullptr;   // the border line, over every control
  QMenu* menu_ = nullptr;
  QAction* restore_ = nullptr;
  QAction* maximize_ = nullptr;
  std::map<int, QWidget*> controls_;
  std::map<int, QString> labels_;
  std::map<int, Binding> bindings_;
  int defaultButton_ = 0;
  int charWidth_ = 1, charHeight_ = 1;
};

}  // namespace fw
