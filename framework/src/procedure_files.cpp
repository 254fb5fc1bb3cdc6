// A called procedure's use of its caller's files, saved when it starts
// using a file its caller used and restored when it closes the file again:
// the caller finds its position, current record and buffers as it left them
// (unless the called procedure said it leaves a value there for the caller).
#include "framework/file_manager.h"

#include <algorithm>
#include <cstring>

namespace fw {

void FilesManager::EnterProcedure() { frames_.emplace_back(); }

void FilesManager::LeaveProcedure() {
  if (frames_.size() > 1) frames_.pop_back();
}

FilesManager::Usage* FilesManager::find(std::size_t frame, const FileManager* f) {
  for (Usage& u : frames_[frame])
    if (u.file == f) return &u;
  return nullptr;
}

void FilesManager::NoteUse(FileManager* f, int kind) {
  if (kind == kUseCorrupts || kind == kUseInitialise) return;
  const std::size_t top = frames_.size() - 1;
  if (Usage* u = find(top, f)) {
    u->highestKind = std::max(u->highestKind, kind);
    return;
  }
  Usage u;
  u.file = f;
  u.highestKind = kind;
  bool usedBefore = false;
  for (std::size_t i = 0; i < top && !usedBefore; ++i) usedBefore = find(i, f) != nullptr;
  if (usedBefore && kind <= kUseUses && f->File) {
    // Keep the caller's view of the file: its position, current record and buffers.
    u.saved = true;
    if (f->InUse) {
      u.position = f->File->savePosition();
      u.positionSaved = true;
    }
    u.buffer.assign(reinterpret_cast<const char*>(f->Buffer), f->File->desc().recordSize);
    if (f->Memo) u.memo.assign(f->Memo, f->File->desc().memo.size);
  }
  frames_[top].push_back(std::move(u));
}

void FilesManager::NoteOpen(FileManager* f) {
  if (Usage* u = find(frames_.size() - 1, f)) ++u->opensAfterFirstUse;
}

void FilesManager::NoteClose(FileManager* f) {
  const std::size_t top = frames_.size() - 1;
  Usage* u = find(top, f);
  if (!u) return;
  if (u->opensAfterFirstUse > 0) {
    --u->opensAfterFirstUse;
    return;
  }
  if (u->saved) {
    if (u->positionSaved && f->InUse) f->File->restorePosition(u->position);
    if (u->highestKind < kUseReturns) {
      std::memcpy(f->Buffer, u->buffer.data(), u->buffer.size());
      if (f->Memo) std::memcpy(f->Memo, u->memo.data(), u->memo.size());
    }
  }
  auto& frame = frames_[top];
  frame.erase(frame.begin() + (u - frame.data()));
}

}  // namespace fw
