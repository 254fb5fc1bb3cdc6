// A key press's writes to one file in one transaction (file_manager.h).
#include "failed_commit.h"
#include "framework/file_manager.h"

namespace fw {
namespace {

// As a relation manager's update waits for other stations' writes.
constexpr int kWaitSeconds = 2;

}  // namespace

WritesTogether::WritesTogether(FileManager& file) : file_(file) {
  if (!file.File || !file.InUse || file.Together || file.File->inTransaction()) return;
  if (!file.File->begin(kWaitSeconds, store::DataFile::WriteAnswers::AtCommit).ok()) return;
  file.Together = true;
  began_ = true;
}

store::Status WritesTogether::end() {
  if (!began_) return {};
  began_ = false;
  if (!file_.Together) return {};  // a save committed them
  file_.Together = false;
  if (!file_.File->inTransaction()) return {};
  const store::Position at = file_.File->position();
  const store::Status s = file_.File->commit();
  if (!s.ok()) TakeBackFailedCommit(file_, at, s);
  return s;
}

}  // namespace fw
