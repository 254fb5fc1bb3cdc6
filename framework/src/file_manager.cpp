/*
 * Keeps a store file open while callers need it and turns the store's statuses into levels,
 * reporting the failures a user should see. Init with a DataFile comes before AddKey and any use.
 * Open only counts; the first operation that passes UseFile opens the file itself when LazyOpen is
 * set, and the last Close closes it. The operations share the file's one record buffer and
 * position, so each read replaces what the previous one left there.
 */
#include "framework/file_manager.h"

#include <algorithm>
#include <stdexcept>

#include "failed_commit.h"

namespace fw {

FileManager::FileManager() = default;

FileManager::~FileManager() {
  // The registry is per thread, so a registered manager must be destroyed on the thread that
  // registered it, or its pointer stays behind.
  if (registered_) FilesManager::Current().Remove(this);
}

void FileManager::Init() {
  OpenCount = 0;
  LazyOpen = true;
  Killed = false;
  if (!registered_) {
    FilesManager::Current().Add(this);
    registered_ = true;
  }
}

void FileManager::Init(store::DataFile& file, ErrorClass& errors) {
  File = &file;
  Errors = &errors;
  // Keys start empty again, so the AddKey calls must follow this Init.
  Keys.clear();
  SkipHeldRecords = false;
  // Unless a mode was chosen, each Init goes back to read-write, even after OpenFile has fallen
  // back to read-only.
  if (!OpenModeChosen) OpenMode = store::kSharedReadWrite;
  Create = true;
  LockRecover = 10;
  PrimaryKey = -1;
  Name = std::string(file.desc().diskName);
  Initialized = true;
}

// Closes every outstanding Open before leaving the registry, since Close still notes itself there.
// A second call finds nothing left to undo.
void FileManager::Kill() {
  if (Initialized) {
    while (OpenCount > 0) Close();
    Keys.clear();
    Initialized = false;
  }
  if (registered_) {
    FilesManager::Current().Remove(this);
    registered_ = false;
  }
  Killed = true;
}

void FileManager::AddKey(int key, std::string description) {
  const store::FileDesc& d = File->desc();
  const store::KeyDesc& k = d.keys[key];
  KeyInfo info;
  info.key = key;
  info.description = std::move(description);
  info.dup = k.dup;
  info.nocase = k.nocase;
  for (const store::KeyPart& p : k.components()) {
    const store::FieldDesc& f = d.fields[p.field];
    // Only text parts of a key that ignores case are wrapped: a label NAM becomes UPPER(NAM),
    // while a number's label stays bare.
    const bool upper = k.nocase && f.type == store::FieldType::String;
    info.components.push_back(upper ? "UPPER(" + std::string(f.label) + ")" : std::string(f.label));
    info.descending.push_back(p.descending);
  }
  // This is the position in Keys, not the store's key number: a primary key 3 added first gives 0.
  // Without a primary key it stays -1.
  if (k.primary) PrimaryKey = static_cast<int>(Keys.size());
  Keys.push_back(std::move(info));
}

int FileManager::Report(Msg id, const store::Status& s) {
  Errors->SetFile(Name);
  Errors->SetErrors(s.code(), s.text(), s.detail());
  return Errors->Throw(id);
}

// The gate for the operations below: it refuses a file that nobody has opened, notes the use and
// opens a lazy file at its first real use. Any level but benign means the failure has already been
// reported.
int FileManager::UseFile(int kind) {
  if (kind == kUseInitialise) return kLevelBenign;
  if (OpenCount == 0) return Report(Msg::UseClosedFile, {});
  FilesManager::Current().NoteUse(this, kind);
  if (LazyOpen && !InUse) return OpenFile();
  return kLevelBenign;
}

int FileManager::OpenFile() {
  store::Status s;
  // The second round is the retry after one remedy: a missing file is created in the first and
  // opened in the second. A remedy applied in the second round has no retry, and the open is
  // reported as failed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    s = File->open(OpenMode);
    if (s.code() == store::kAccessDenied) {
      // Ask the store to release locks of stations that no longer answer, then try again.
      (void)File->send("Recover=" + std::to_string(LockRecover));
      s = File->open(OpenMode);
    }
    if (s.ok() || s.code() == store::kFileAlreadyOpen) {
      InUse = true;
      Eof = false;
      ++PhysicalOpens;
      return kLevelBenign;
    }
    if (s.code() == store::kFileNotFound && Create) {
      const store::Status c = File->create();
      if (!c.ok() && c.code() != store::kFileExists) return Report(Msg::CreateFailed, c);
      continue;
    }
    if (s.code() == store::kKeysMustBeRebuilt) {
      Report(Msg::InvalidKey, s);
      if (const store::Status r = File->rebuildKeys(); !r.ok()) return Report(Msg::RebuildFailed, r);
      continue;
    }
    // Tried only once recovering locks has not helped. A file already in read-only mode has
    // nothing left to give up and goes on to the failure report.
    if (s.code() == store::kAccessDenied && (OpenMode & 0x0F) != store::kReadOnly) {
      OpenMode &= 0xF0;  // keep the sharing, drop write access, for every later open too
      Report(Msg::AccessDenied, s);
      continue;
    }
    break;
  }
  return Report(Msg::OpenFailed, s);
}

int FileManager::Open() {
  FilesManager::Current().NoteOpen(this);
  BindFields();
  ++OpenCount;
  return kLevelBenign;
}

int FileManager::Close() {
  if (OpenCount == 0) return kLevelBenign;
  FilesManager::Current().NoteClose(this);
  // The count may reach zero without the file ever having been used; then there is nothing to
  // close in the store.
  if (--OpenCount == 0 && InUse) {
    File->close();
    InUse = false;
  }
  return kLevelBenign;
}

void FileManager::ClearBuffer() {
  if (File) File->clearBuffer();
}

int FileManager::Fetch(int key) {
  if (int level = UseFile(kUseUses); level != kLevelBenign) return level;
  const bool takenOn = std::any_of(Keys.begin(), Keys.end(), [&](const KeyInfo& k) { return k.key == key; });
  // A programming mistake, hence an exception and not a level the caller might ignore.
  if (!takenOn) throw std::logic_error("Fetch through a key the file manager has not taken on: " + Name);
  if (!File->fetch(key).ok()) {
    // A failed fetch leaves an empty buffer, so no fields of an earlier record pass for the one
    // sought.
    File->clearBuffer();
    return kLevelNotify;
  }
  return kLevelBenign;
}

int FileManager::SetPhysical() {
  if (int level = UseFile(kUseUses); level != kLevelBenign) return level;
  Eof = false;
  return File->setPhysical().ok() ? kLevelBenign : kLevelNotify;
}

int FileManager::SetRange(int key, int parts) {
  if (int level = UseFile(kUseUses); level != kLevelBenign) return level;
  Eof = false;
  return File->setRange(key, parts).ok() ? kLevelBenign : kLevelNotify;
}

int FileManager::Reget(store::Position p) {
  if (int level = UseFile(kUseUses); level != kLevelBenign) return level;
  return File->reget(p).ok() ? kLevelBenign : kLevelNotify;
}

// Returns the store's own status for callers that do their own reporting. A refused use comes back
// as kFileNotOpen, and UseFile has reported it by then.
store::Status FileManager::TryReget(store::Position p) {
  if (int level = UseFile(kUseUses); level != kLevelBenign) return {store::kFileNotOpen, Name};
  return File->reget(p);
}

int FileManager::Next() { return Read(true); }
int FileManager::Previous() { return Read(false); }

int FileManager::Read(bool forward) {
  if (int level = UseFile(kUseUses); level != kLevelBenign) return level;
  const store::Status s = forward ? File->next() : File->previous();
  if (s.ok()) return kLevelBenign;
  // Running out of records in either direction is the normal end of a loop: it sets Eof and shows
  // no message. SetPhysical and SetRange clear Eof again.
  if (s.code() == store::kRecordNotAvailable) {
    Eof = true;
    return kLevelNotify;
  }
  Report(s.code() == store::kRecordHeld ? Msg::RecordHeldOnRead : Msg::RetrievalError, s);
  return kLevelNotify;
}

store::Status FileManager::TryUpdate() {
  if (int level = UseFile(kUseUses); level != kLevelBenign) return {store::kFileNotOpen, Name};
  // The record's position is the store's current record (a record number):
  // exact, whether or not the file has a primary key.
  const store::Position at = File->position();
  store::Status s = File->put();
  // Noted before the reget, so LastError and the returned status both tell of the put, whatever
  // the reread gives.
  LastError = s.code();
  if (s.code() == store::kRecordChanged) {
    // Show the stored version: the buffer now holds what the other station wrote.
    (void)File->reget(at);
  }
  return s;
}

int FileManager::Update() {
  const store::Status s = TryUpdate();
  if (s.ok()) return kLevelBenign;
  if (s.code() == store::kFileNotOpen) return kLevelNotify;  // the use was refused and reported
  if (s.code() != store::kRecordChanged) return Report(Msg::UpdateFailed, s);
  // Both messages mean the same clash; the form's version also tells the user how to recall the
  // changes that the reread has replaced in the buffer.
  return Report(RecallOnClash ? Msg::ChangedByOtherFromForm : Msg::ChangedByOther, s);
}

int FileManager::Logout(int timeoutSeconds) {
  if (int level = UseFile(kUseUses); level != kLevelBenign) return kLevelNotify;  // refused and reported
  if (store::Status s = File->begin(timeoutSeconds, store::DataFile::WriteAnswers::AtCommit); !s.ok())
    return Report(Msg::LogoutFailed, s);
  return kLevelBenign;
}

int FileManager::Commit() {
  // Without a transaction there is nothing to commit, and that counts as success.
  if (!File || !File->inTransaction()) return kLevelBenign;
  // Taken before the commit, because a clash needs the position to reread the record after the
  // rollback.
  const store::Position at = File->position();
  const store::Status s = File->commit();
  if (s.ok()) return kLevelBenign;
  TakeBackFailedCommit(*this, at, s);
  return Report(s.code() == store::kRecordChanged ? Msg::ChangedByOther : Msg::UpdateFailed, s);
}

void FileManager::Rollback() {
  if (File && File->inTransaction()) (void)File->rollback();
}

}  // namespace fw
