// The window manager: runs one window (window.h) in an event loop of its own,
// turns Qt's events into the framework's (the window's open event, a control
// selected when it gets the focus, a control's value accepted) and hands them
// to the procedure's overrides, which answer with a level: kLevelBenign to go
// on, kLevelFatal (3) to end the window's event loop, kLevelNotify (5) to skip
// the rest of the event.
//
// Event order for an accepted entry: the framework copies the control's text
// into its variable, then TakeAccepted, then TakeFieldEvent. A button's click:
// TakeAccepted, then TakeFieldEvent. Window events go to TakeWindowEvent.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <map>
#include <memory>

#include "framework/error_class.h"
#include "framework/window.h"

class QEventLoop;

namespace fw {

// Events the window manager passes on.
enum EventCode : int {
  EventAccepted = 1,      // a control's value accepted, a button pressed
  EventSelected = 2,      // a control got the focus
  EventOpenWindow = 0x201,
  EventCloseWindow = 0x202,
};

class WindowManager : public QObject {
 public:
  WindowManager();
  ~WindowManager() override;

  // The framework's parts of the overridable steps.
  virtual int Init();
  virtual int Kill();
  virtual int TakeEvent();
  virtual int TakeAccepted();
  virtual int TakeFieldEvent();
  virtual int TakeWindowEvent();
  // Lists re-read their selected rows (none here); redisplays the window.
  virtual void Update();
  virtual void Reset(bool force = false);

  // Init, the event loop, Kill; then the window is destroyed. Returns the
  // response (2 when none was given).
  int Run();
  // Gives the manager its window, which it owns from here on.
  Window& SetWindow(std::unique_ptr<Window> w);
  // Opens (shows) the window and queues its open event.
  void Open();
  void SetAlerts() {}
  void SetResponse(int response) { Response = response; }

  // Controls, by number.
  void Hide(int n);
  void Unhide(int n);
  void SetX(int n, int x);
  void SetY(int n, int y);
  void Select(int n);   // gives the control the focus
  void Display(int n = 0);  // redisplays one control, or all, from their variables

  int Event() const { return event_; }
  int Field() const { return field_; }
  Window* window() const { return window_.get(); }

  // Request/response and links
  int Request = 0;
  int Response = 0;  // 0: none given
  int FirstField = 0;
  std::int32_t* VCRRequest = nullptr;
  ErrorClass* Errors = nullptr;
  bool Opened = false;
  bool FilesOpened = false;
  bool Dead = false;  // the event loop has ended
  // The open-window event has been taken and the first field given the
  // focus: the window is as its procedure set it up. (A procedure whose
  // open-window event runs its whole work sets it only at the end.)
  bool OpenEventTaken = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  int Dispatch(int event, int field);
  void TakeEntry(int n);  // copies an entry's text into its variable
  // A button pressed (clicked, Space, the default button on Enter): first
  // every entry whose text the user changed has its value accepted, so the
  // button's handler sees what was typed; then the button's accepted event,
  // unless that made the button hidden or disabled, or ended the window.
  void TakeButton(int n);

 private:
  friend class Window;
  void finish();
  void releaseWindow();
  std::unique_ptr<Window> window_;
  QEventLoop* loop_ = nullptr;
  int event_ = 0;
  int field_ = 0;
  bool quiet_ = false;  // focus changes made by the framework itself raise no events
  std::map<int, QString> shown_;  // what each entry showed when last displayed or accepted
};

}  // namespace fw
