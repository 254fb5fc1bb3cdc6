/*
 * Rolls back first, if a transaction is still open, then rereads a clashing record.
 */
#include "failed_commit.h"

namespace fw {

void TakeBackFailedCommit(FileManager& f, store::Position at, const store::Status& s) {
  f.LastError = s.code();
  if (f.File->inTransaction()) (void)f.File->rollback();
  if (s.code() == store::kRecordChanged) (void)f.File->reget(at);
}

}  // namespace fw
