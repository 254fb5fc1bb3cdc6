// Relation managers: the opens of a file counted in passes, and a write of
// its buffer inside a transaction, rolled back and reported when it fails.
#include "framework/file_manager.h"

#include "failed_commit.h"

namespace fw {

RelationManager::~RelationManager() {
  if (registered_) FilesManager::Current().Remove(this);
}

void RelationManager::Init(FileManager& file, bool logout) {
  Me = &file;
  Related.clear();
  UseLogout = logout;
  LogoutTimeout = 2;
  if (!registered_) {
    FilesManager::Current().Add(this);
    registered_ = true;
  }
}

void RelationManager::Kill() {
  if (registered_) {
    FilesManager::Current().Remove(this);
    registered_ = false;
  }
  Related.clear();
}

int RelationManager::Open(int) {
  ++Pass;
  if (int level = Me->Open(); level != kLevelBenign) return level;
  return Me->UseFile(kUseUses);
}

int RelationManager::Close(int) {
  ++Pass;
  return Me->Close();
}

void RelationManager::SetQuickScan(int on, int) {
  if (Me->InUse) (void)Me->File->send(on ? "QUICKSCAN=on" : "QUICKSCAN=off");
}

int RelationManager::Update(bool fromForm) {
  if (int level = Open(0); level != kLevelBenign) {
    Close(0);
    return level;
  }
  // The writes of the key press this save ends go with its commit.
  const bool joined = Me->Together;
  Me->Together = false;
  const bool framed = UseLogout || joined;
  if (UseLogout && !joined) {
    // The write is answered at the commit: on a server, the whole save is
    // one round trip for the write and one for the commit.
    if (store::Status s = Me->File->begin(LogoutTimeout, store::DataFile::WriteAnswers::AtCommit); !s.ok()) {
      Me->Report(Msg::LogoutFailed, s);
      Close(0);
      return kLevelNotify;
    }
  }
  const store::Position at = Me->File->position();
  store::Status s = Me->TryUpdate();
  if (s.ok() && framed) {
    s = Me->File->commit();
    if (!s.ok()) TakeBackFailedCommit(*Me, at, s);
  }
  if (!s.ok()) {
    if (framed && Me->File->inTransaction()) (void)Me->File->rollback();
    const bool changed = s.code() == store::kRecordChanged;
    // Joined, the clash was found at the key press's first write: the
    // message says what the editor keeps (RecallOnClash), as there.
    const bool recall = joined ? Me->RecallOnClash : fromForm;
    Me->Report(changed ? (recall ? Msg::ChangedByOtherFromForm : Msg::ChangedByOther) : Msg::UpdateFailed, s);
    Close(0);
    return changed ? kLevelNotify : kLevelNotWritten;
  }
  Close(0);
  return kLevelBenign;
}

}  // namespace fw
