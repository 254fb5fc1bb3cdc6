/*
 * Turns a message id and the error details noted beforehand into a finished message, shows it, and
 * ends the application when the level is fatal or program. A caller notes the file and the error
 * with SetFile and SetErrors, then calls Throw, which fills in the table's text, hands it to the
 * sink and halts if it must. The details live in the status object that Init's function supplies,
 * or in a per-thread one without it, so they must be set on the thread that throws.
 */
#include "framework/error_class.h"

#include <cstdio>
#include <cstdlib>

#include "store/status.h"

namespace fw {
namespace {

struct Entry {
  const char* title;
  const char* text;
  int severity;
};

Entry entryOf(Msg id) {
  switch (id) {
    case Msg::OpenFailed:
      return {"File Access Error", "File %File could not be opened.  Error: %ErrorText.", kLevelFatal};
    case Msg::CreateFailed: return {"File Creation Error", "Error: (%ErrorText) creating %File.", kLevelFatal};
    case Msg::InvalidKey: return {"Invalid Key", "%File key file is invalid. Key must be rebuilt.", kLevelNotify};
    case Msg::RebuildFailed: return {"Key was not built", "Error: (%ErrorText) repairing key for %File.", kLevelFatal};
    case Msg::AccessDenied:
      return {"Access Denied", "Could not get write access to %File so trying read-only.", kLevelNotify};
    case Msg::UseClosedFile:
      return {"File Usage Error", "Attempt to use file (%File) before it was opened", kLevelProgram};
    case Msg::RetrievalError:
      return {"Record Retrieval Error",
              "Error: (%ErrorText) attempting to access a record from the %File file.  Returning to previous window.",
              kLevelNotify};
    case Msg::RecordHeldOnRead:
      return {"Record not read", "A record held by another station was encountered reading from the %File file.",
              kLevelNotify};
    case Msg::ChangedByOther:
      return {"Record Was Not Updated", "This record was changed by another station.", kLevelNotify};
    case Msg::ChangedByOtherFromForm:
      return {"Record Was Not Updated",
              "This record was changed by another station. Those changes will now be displayed. Use the Ditto Button "
              "or Ctrl+H to recall your changes.",
              kLevelNotify};
    case Msg::UpdateFailed:
      return {"Record was not updated", "An error (%ErrorText) was experienced when making changes to the %File file.",
              kLevelNotify};
    case Msg::NoRecords: return {"No Records", "There are no records available to process.", kLevelNotify};
    case Msg::LogoutFailed:
      return {"Transaction cancelled", "Error: (%ErrorText) attempting to frame the transaction on %File.",
              kLevelNotify};
  }
  // Reached only by an id that has no case above: an empty message that does not halt.
  return {"", "", kLevelNotify};
}

void replaceAll(std::string& s, std::string_view what, const std::string& with) {
  // The search resumes behind the inserted text, so a replacement that itself contains the marker
  // cannot loop forever.
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

HaltHandler& haltHandler() {
  static HaltHandler handler;
  return handler;
}

// One per thread, so that threads without a status function do not overwrite each other's file
// name and error.
ErrorStatusClass& fallbackStatus() {
  thread_local ErrorStatusClass status;
  return status;
}

}  // namespace

void ErrorClass::Init(StatusOf statusOf) {
  std::lock_guard lock(mutex_);
  statusOf_ = statusOf;
}

void ErrorClass::SetSink(MessageSink* sink) {
  std::lock_guard lock(mutex_);
  sink_ = sink;
}

ErrorStatusClass& ErrorClass::Status() const { return statusOf_ ? statusOf_() : fallbackStatus(); }

void ErrorClass::SetFile(std::string_view name) { Status().fileName = name; }

void ErrorClass::SetErrors(int code, std::string_view text, std::string_view detail) {
  ErrorStatusClass& s = Status();
  s.errorCode = code;
  s.errorText = text;
  // The detail is kept only when the server could not be reached or was lost; any other code
  // clears it, so that an earlier failure's detail does not turn up in this message.
  s.errorDetail = code == store::kServerUnreachable || code == store::kConnectionLost ? detail : std::string_view();
}

Message ErrorClass::Format(Msg id) const {
  const Entry e = entryOf(id);
  const ErrorStatusClass& s = Status();
  Message m;
  m.title = e.title;
  m.text = e.text;
  m.severity = e.severity;
  // The file name goes in before the error text, so a %File inside the store's own text stays as
  // it is.
  replaceAll(m.text, "%File", s.fileName);
  // Text "Disk full" with code 5 becomes "Disk full (5)", and a detail follows after a colon.
  replaceAll(m.text, "%ErrorText",
             s.errorText + " (" + std::to_string(s.errorCode) + ")" + (s.errorDetail.empty() ? "" : ": " + s.errorDetail));
  replaceAll(m.text, "|", "\n");
  if (e.severity == kLevelFatal || e.severity == kLevelProgram) m.text += "  Press OK to end this application";
  m.procedure = s.procedures.empty() ? std::string() : s.procedures.back();
  return m;
}

void ErrorClass::deliver(const Message& m) {
  if (sink_) sink_->show(m);
  else StderrSink().show(m);
}

// The message is formatted and shown under the lock, so messages from several threads come one
// after another; the lock is released before halt runs.
int ErrorClass::Throw(Msg id) {
  Message m;
  {
    std::lock_guard lock(mutex_);
    m = Format(id);
    deliver(m);
  }
  if (m.severity == kLevelFatal || m.severity == kLevelProgram) {
    // A halt handler may return, so callers must still handle the level below; a program error
    // also comes back as kLevelFatal.
    halt(3);
    return kLevelFatal;
  }
  return kLevelNotify;
}

// Takes its text as given, without the table or the noted error, and never halts.
int ErrorClass::Notify(std::string_view title, std::string_view text) {
  Message m{std::string(title), std::string(text), kLevelNotify, ProcedureName(), "Aceptar"};
  std::lock_guard lock(mutex_);
  deliver(m);
  return kLevelNotify;
}

// Procedure names form a stack: this call pushes one and the call without arguments pops it, so
// the two must be paired for messages to name the running procedure.
void ErrorClass::SetProcedureName(std::string_view name) { Status().procedures.emplace_back(name); }

void ErrorClass::SetProcedureName() {
  auto& p = Status().procedures;
  if (!p.empty()) p.pop_back();
}

std::string ErrorClass::ProcedureName() const {
  const auto& p = Status().procedures;
  return p.empty() ? std::string() : p.back();
}

// An empty handler brings back the quick exit in halt.
void setHaltHandler(HaltHandler handler) { haltHandler() = std::move(handler); }

void halt(int exitCode) {
  if (haltHandler()) {
    haltHandler()(exitCode);
    return;
  }
  // Quick exit: no destructor, no buffer flush that could write to a file.
  std::fflush(stderr);
  std::_Exit(exitCode);
}

void StderrSink::show(const Message& m) {
  std::fprintf(stderr, "%s: %s\n", m.title.c_str(), m.text.c_str());
}

}  // namespace fw
