// The thread's registry of file and relation managers.
#include "framework/file_manager.h"

#include <algorithm>

namespace fw {

// Made at a thread's first call and never shared, so managers must be added and removed on the
// same thread.
FilesManager& FilesManager::Current() {
  thread_local FilesManager registry;
  return registry;
}

void FilesManager::Add(FileManager* f) { files_.push_back(f); }

void FilesManager::Remove(FileManager* f) {
  files_.erase(std::remove(files_.begin(), files_.end(), f), files_.end());
  // The usage notes go too, or a frame would keep a pointer to a manager that is about to be
  // destroyed.
  for (auto& frame : frames_)
    frame.erase(std::remove_if(frame.begin(), frame.end(), [&](const Usage& u) { return u.file == f; }), frame.end());
}

void FilesManager::Add(RelationManager* r) { relations_.push_back(r); }

void FilesManager::Remove(RelationManager* r) {
  relations_.erase(std::remove(relations_.begin(), relations_.end(), r), relations_.end());
}

bool FilesManager::Has(const FileManager* f) const { return std::find(files_.begin(), files_.end(), f) != files_.end(); }

}  // namespace fw
