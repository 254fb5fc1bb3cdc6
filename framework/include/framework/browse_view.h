// Browse lists on Qt: a table model over a BrowseClass's rows with the
// columns' headers, widths, formats and colours, and the edit-in-place
// component that edits one column of a row through an editor placed over the
// cell, with key handling of our own:
//
//   key            editor action (EditEntryClass)   what the manager does
//   Enter          Complete                          take the text, save the row, stop
//   Tab            Forward (no next column)          same as Enter
//   Shift+Tab      Backward                          stay on the column
//   Up / Down      Previous / Next                   take the text, save, edit the row above/below
//                                                    (the same row at either end)
//   Esc            Cancel                            discard: the row shows the file again
//   focus lost     —                                 take the text, save, stop
//
// When another station's change ends the editing (the write is refused and
// the row shows what that station wrote), the text the teacher had typed is
// kept: Ctrl+H in the editor, on the same line, brings it back, as the
// refusal's message says.
//
// A typed value the program refuses (Refuse) is not taken: the row and the
// editor show the line as stored and the key does nothing more, so the
// teacher types again; when the focus left the editor, editing ends with the
// line as stored.
//
// Every event of the editor (focus gained, value accepted, each key twice: a
// pre-key event and the key event) goes to the editor's TakeEvent first,
// which a program may override. Editing a row starts by re-reading its record:
// when that fails (another station erased the line), nothing is written, the
// failure is shown and the list reloaded; when the line changed since the
// list showed it, the row shows the stored values before the editor opens
// (RowWasChanged). The editor opens on the stored value. A write of the row's record refused
// because another station changed it stops the editing with the stored values
// shown.
#pragma once

#include <QAbstractTableModel>
#include <QColor>
#include <QLineEdit>
#include <QTableView>

#include <functional>
#include <optional>
#include <vector>

#include "framework/browse_class.h"
#include "store/decimal.h"

namespace fw {

struct Column {
  QString header;
  int field = 0;                        // row field shown
  int width = 0;                        // dialog units
  Qt::Alignment align = Qt::AlignLeft;  // of the data
  bool headerLeft = false;
  std::function<QString(const char*)> format;
  std::optional<QColor> color, background, selectedColor, selectedBackground;
  bool border = true;  // a vertical line at the column's right edge
  // The column lies beyond the list's width, where the list never scrolls:
  // the rows keep its field for the program, but the view leaves it out, so
  // no key, click or screen reader reaches it. Such columns come last.
  bool beyondView = false;
};

// A browse list's table: Home and End go to the first and last row (as
// Ctrl+Home and Ctrl+End), Left and Right stay on the row, and the list never
// scrolls sideways, so the columns beyond its width stay out of sight.
class BrowseList : public QTableView {
 public:
  using QTableView::QTableView;

 protected:
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  void updateGeometries() override;
};

// Draws a BrowseModel's cells in `view`: each column's selected colours, a
// line under every row, and each column's right border where it has one
// (the view's own grid, the same for every column, is switched off).
void ShowColumnLines(QTableView& view);

// Display formats of list columns and pictures.
QString formatText(const char* ansi, std::size_t size, std::size_t width);
QString formatLong(const char* bytes, bool grouped);
QString formatShort(const char* bytes);
// An integer right-aligned in `width` characters with leading blanks; "#"s
// when it does not fit.
QString formatLongBlanks(const char* bytes, int width);
// Two decimals, blank when zero ("8.50").
QString formatDecimalBlank(const char* bytes, std::size_t size);

// The text colour of a row's other columns while one of its cells is edited.
extern const QColor kGreyText;

class BrowseModel : public QAbstractTableModel {
 public:
  BrowseModel(BrowseClass& browse, std::vector<Column> columns, QObject* parent = nullptr);
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation o, int role) const override;
  void Reload();            // after the browse reloaded its rows
  void RowChanged(int row);
  void SetEditing(int row, int column);  // -1: none; other columns of the row show grey
  // The row as one sentence, for screen readers (each cell's accessible
  // description); none when unset.
  std::function<QString(int row)> RowSentence;
  const std::vector<Column>& columns() const { return columns_; }

 private:
  BrowseClass& browse_;
  std::vector<Column> columns_;
  int editingRow_ = -1, editingColumn_ = -1;
};

// Editing actions.
enum EditAction : int {
  EditActionNone = 0,
  EditActionForward = 1,
  EditActionBackward = 2,
  EditActionComplete = 3,
  EditActionCancel = 4,
  EditActionNext = 5,
  EditActionPrevious = 6,
};

// Events of the editor besides EventAccepted and EventSelected.
enum : int {
  EventPreAlertKey = 0x301,
  EventAlertKey = 0x302,
};

class BrowseEIPManager;

class EditEntryClass {
 public:
  virtual ~EditEntryClass() = default;
  // Returns the action for the event: the framework's mapping of the editing keys.
  virtual int TakeEvent(int event);
  int Key = 0;                          // the key of a (pre-)key event
  BrowseEIPManager* Manager = nullptr;
};

class BrowseEIPManager : public QObject {
 public:
  BrowseEIPManager(QTableView& view, BrowseModel& model, BrowseClass& browse, int column, EditEntryClass& editor);
  void Start(int row);  // starts editing `row` in the editable column
  bool Editing() const { return row_ >= 0; }
  int Row() const { return row_; }
  QLineEdit& Editor() { return *edit_; }
  // Runs just before a row is saved (the program keeps the row consistent).
  std::function<void(int row)> BeforeSave;
  // Judges a typed value before it is taken into the row: true refuses it
  // (the program has said why; the record buffer holds the line as stored,
  // which the row and the editor then show).
  std::function<bool(const store::Dec& typed)> Refuse;
  // Editing of `row` starts on a line another station changed since the list
  // showed it: the row now shows the stored values (the program may say so).
  std::function<void(int row)> RowWasChanged;
  // Runs after editing stops, whichever way.
  std::function<void()> AfterEdit;
  // Reloads the list (the default reloads the browse and the model).
  std::function<void()> Refresh;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  int Deliver(int event);   // the editor's TakeEvent; false when a conflict ended editing
  bool TakeText();  // false: the typed value was refused and the editor shows the row's again
  // Saves the row; `typed`: the editor holds what the user typed, which a
  // clash keeps for Ctrl+H.
  void Save(bool typed);
  // The writes of the editing since it started, or of this key press,
  // gathered to go to the file together (WritesTogether).
  void Gather();
  // Ends the gathered writes that no save ended; false when another
  // station's change to the line refused them, which ends the editing as a
  // clash at the first write does.
  bool Settle(bool typed);
  void Stop();
  void Place();
  QTableView& view_;
  BrowseModel& model_;
  BrowseClass& browse_;
  int column_;
  EditEntryClass& editor_;
  QLineEdit* edit_;
  int row_ = -1;
  bool busy_ = false;
  std::unique_ptr<WritesTogether> together_;  // see Gather
  QString shown_;
  // What the teacher had typed when another station's change ended the
  // editing of the line at `position`: Ctrl+H brings it back.
  struct Recall {
    store::Position position;
    QString text;
  } recall_;
  void KeepForRecall();
};

}  // namespace fw
