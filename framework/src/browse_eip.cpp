// Edit-in-place: the editing keys' actions (EditEntryClass) and the manager
// that places an editor over a cell, re-reads the row's record when editing
// starts, saves on leaving and keeps what was typed for Ctrl+H when another
// station's change ends the editing. The keys' table is in browse_view.h.
#include "framework/browse_view.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QRegularExpressionValidator>

#include "framework/window_manager.h"
#include "store/decimal.h"

namespace fw {

int EditEntryClass::TakeEvent(int event) {
  if (event != EventAlertKey) return EditActionNone;
  switch (Key) {
    case Qt::Key_Tab: return EditActionForward;
    case Qt::Key_Backtab: return EditActionBackward;
    case Qt::Key_Return:
    case Qt::Key_Enter: return EditActionComplete;
    case Qt::Key_Escape: return EditActionCancel;
    case Qt::Key_Up: return EditActionPrevious;
    case Qt::Key_Down: return EditActionNext;
    default: return EditActionNone;
  }
}

BrowseEIPManager::BrowseEIPManager(QTableView& view, BrowseModel& model, BrowseClass& browse, int column,
                                   EditEntryClass& editor)
    : view_(view), model_(model), browse_(browse), column_(column), editor_(editor) {
  editor_.Manager = this;
  edit_ = new QLineEdit(view_.viewport());
  edit_->setObjectName("EditInPlace");
  edit_->hide();
  // What the column holds: a sign, digits, one decimal separator ("." or
  // ","), two decimals at most, 99.99 at most. The sign is let in so that a
  // negative value is refused with a word rather than silently made positive.
  edit_->setValidator(new QRegularExpressionValidator(QRegularExpression(R"(-?\d{0,2}([.,]\d{0,2})?)"), edit_));
  edit_->setAlignment(Qt::AlignCenter);
  edit_->installEventFilter(this);
}

void BrowseEIPManager::Place() {
  const QModelIndex cell = model_.index(row_, column_);
  view_.scrollTo(cell);
  edit_->setGeometry(view_.visualRect(cell));
}

int BrowseEIPManager::Deliver(int event) {
  FileManager& file = browse_.File();
  file.LastError = 0;
  // A clash during the hook's writes keeps what was typed for Ctrl+H
  // (below), and its message says so.
  const bool typed = edit_->text() != shown_;
  file.RecallOnClash = typed;
  const int action = editor_.TakeEvent(event);
  file.RecallOnClash = false;
  model_.RowChanged(row_);
  if (file.LastError == store::kRecordChanged) {
    // Another station changed the line: show what it wrote; what was typed
    // waits for Ctrl+H.
    if (typed) KeepForRecall();
    browse_.RecordToRow(row_);
    Stop();
    return -1;
  }
  return action;
}

void BrowseEIPManager::Start(int row) {
  if (row < 0 || row >= static_cast<int>(browse_.Records())) return;
  const int was = browse_.Selected();
  browse_.Select(row);
  // The record as read when editing starts: every write while the row is
  // edited goes over it.
  if (const store::Status s = browse_.File().TryReget(browse_.RowAt(row).position); !s.ok()) {
    // The line is gone (another station erased it) or cannot be read. Nothing
    // may be written now: the buffer holds this row's fields, but the file is
    // still on the record read last.
    browse_.Select(was);
    if (Editing()) Stop();
    if (s.code() != store::kFileNotOpen) browse_.File().Report(Msg::RetrievalError, s);  // else reported
    if (Refresh) {
      Refresh();
    } else {
      browse_.ResetQueue();
      model_.Reload();
      if (browse_.Selected() >= 0) view_.selectRow(browse_.Selected());
    }
    return;
  }
  // The line changed since the list showed it: the row shows the stored
  // values before anything is typed, so no save replaces a mark the window
  // never showed.
  if (!browse_.RowShowsRecord(row)) {
    browse_.RecordToRow(row);
    model_.RowChanged(row);
    if (RowWasChanged) RowWasChanged(row);
  }
  busy_ = true;
  row_ = row;
  view_.selectRow(row);
  model_.SetEditing(row, column_);
  const Column& c = model_.columns()[column_];
  // The editor shows the stored value; what the hook makes of the row (the
  // program's rule, say) is the save's to apply.
  edit_->setText(c.format(browse_.Field(row, c.field)));
  shown_ = edit_->text();
  // A screen reader names the editor by its column and describes its row.
  edit_->setAccessibleName(c.header);
  edit_->setAccessibleDescription(model_.index(row, column_).data(Qt::AccessibleDescriptionRole).toString());
  Place();
  edit_->show();
  edit_->setFocus(Qt::OtherFocusReason);
  edit_->selectAll();
  busy_ = false;
  // Where a transaction holds nothing until it sends (a server), the
  // hook's writes as editing starts wait for the key press that ends it,
  // and go in the same round trip as its save.
  if (browse_.File().File->beginsWhenItSends()) Gather();
  Deliver(EventSelected);
}

bool BrowseEIPManager::TakeText() {
  const Column& c = model_.columns()[column_];
  store::Dec d;
  QString text = edit_->text().trimmed();
  if (text.isEmpty() || !store::Dec::parse(text.toStdString(), d).ok()) d = store::Dec();
  if (Refuse && Refuse(d)) {
    // Nothing typed is taken: the row shows the line as stored (the record
    // buffer holds it, read when editing started), and the editor its value,
    // selected.
    browse_.RecordToRow(row_);
    model_.RowChanged(row_);
    edit_->setText(c.format(browse_.Field(row_, c.field)));
    edit_->selectAll();
    shown_ = edit_->text();
    return false;
  }
  auto* field = reinterpret_cast<unsigned char*>(browse_.Field(row_, c.field));
  if (!store::packed::encode(d, field, browse_.FieldSize(c.field)).ok()) return false;  // cannot happen: 99.99 at most
  shown_ = edit_->text();
  return true;
}

void BrowseEIPManager::Save(bool typed) {
  if (BeforeSave) BeforeSave(row_);
  FileManager& file = browse_.File();
  file.LastError = 0;
  file.RecallOnClash = typed;
  browse_.SaveRow(row_);
  file.RecallOnClash = false;
  if (file.LastError == store::kRecordChanged) KeepForRecall();  // the row shows the stored line
  model_.RowChanged(row_);
}

void BrowseEIPManager::Gather() {
  if (!together_) together_ = std::make_unique<WritesTogether>(browse_.File());
}

bool BrowseEIPManager::Settle(bool typed) {
  if (!together_) return true;
  const store::Status s = together_->end();
  together_.reset();
  if (s.ok()) return true;
  FileManager& file = browse_.File();
  if (s.code() != store::kRecordChanged) {
    file.Report(Msg::UpdateFailed, s);
    return true;
  }
  file.Report(typed ? Msg::ChangedByOtherFromForm : Msg::ChangedByOther, s);
  if (typed) KeepForRecall();
  browse_.RecordToRow(row_);  // the buffer holds the stored line
  model_.RowChanged(row_);
  Stop();
  return false;
}

void BrowseEIPManager::KeepForRecall() { recall_ = {browse_.RowAt(row_).position, edit_->text()}; }

void BrowseEIPManager::Stop() {
  together_.reset();  // what no save or settling ended goes now
  busy_ = true;
  const int row = row_;
  row_ = -1;
  model_.SetEditing(-1, -1);
  edit_->hide();
  view_.setFocus(Qt::OtherFocusReason);
  if (row >= 0) {
    view_.selectRow(row);
    browse_.Select(row);
  }
  busy_ = false;
  if (AfterEdit) AfterEdit();
}

bool BrowseEIPManager::eventFilter(QObject* watched, QEvent* e) {
  if (watched != edit_ || row_ < 0 || busy_) return false;
  if (e->type() == QEvent::FocusOut) {
    const auto reason = static_cast<QFocusEvent*>(e)->reason();
    if (reason == Qt::ActiveWindowFocusReason || reason == Qt::PopupFocusReason) return false;
    // Leaving the editor saves the row without asking; after a refused
    // value the line stays as stored, as the refusal said.
    Gather();
    const bool typed = edit_->text() != shown_;
    bool taken = true;
    if (typed) {
      if (Deliver(EventAccepted) < 0) return false;
      taken = TakeText();
    }
    if (taken) Save(typed);
    if (!Settle(typed)) return false;
    Stop();
    return false;
  }
  if (e->type() != QEvent::KeyPress) return false;
  const auto* press = static_cast<QKeyEvent*>(e);
  if (press->key() == Qt::Key_H && press->modifiers() == Qt::ControlModifier) {
    if (recall_.position.valid() && recall_.position == browse_.RowAt(row_).position) {
      edit_->setText(recall_.text);
      edit_->selectAll();
    }
    return true;  // never the line editor's own use of the key
  }
  const int key = press->key();
  const bool editingKey = key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return ||
                          key == Qt::Key_Enter || key == Qt::Key_Escape || key == Qt::Key_Up || key == Qt::Key_Down;
  if (!editingKey) return false;
  editor_.Key = key;
  // The hooks' writes and the save of this key press go together.
  Gather();
  const bool typed = edit_->text() != shown_;
  if (Deliver(EventPreAlertKey) < 0) return true;
  const int action = Deliver(EventAlertKey);
  if (action < 0) return true;
  if (action != EditActionCancel && !TakeText()) {
    if (Settle(typed)) edit_->setFocus(Qt::OtherFocusReason);  // back from the message: the teacher types again
    return true;
  }
  switch (action) {
    case EditActionComplete:
    case EditActionForward:
      Save(typed);
      if (Settle(typed)) Stop();
      break;
    case EditActionCancel:
      if (!Settle(typed)) break;
      browse_.ReloadRow(row_);
      model_.RowChanged(row_);
      Stop();
      break;
    case EditActionNext:
    case EditActionPrevious: {
      Save(typed);
      if (!Settle(typed)) break;
      if (browse_.File().LastError == store::kRecordChanged) {
        Stop();  // the row shows the line another station wrote
        break;
      }
      const int next = row_ + (action == EditActionNext ? 1 : -1);
      const int last = static_cast<int>(browse_.Records()) - 1;
      Start(next < 0 || next > last ? row_ : next);
      break;
    }
    default:
      (void)Settle(typed);
      break;  // Shift+Tab: stay on the column
  }
  return true;
}

}  // namespace fw
