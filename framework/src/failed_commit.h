// A commit that failed, taken back: the store's error noted as the file's
// last, the transaction rolled back, and, when another station changed the
// record meanwhile, the stored record read into the buffer, as a refused
// write leaves it. The caller reports.
#pragma once

#include "framework/file_manager.h"

namespace fw {

void TakeBackFailedCommit(FileManager& f, store::Position at, const store::Status& s);

}  // namespace fw
