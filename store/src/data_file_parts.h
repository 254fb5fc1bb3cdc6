// What the files of DataFile share (data_file.cpp: opening, buffers, reading
// and writing; data_file_copies.cpp: copies and rescue; data_file_verify.cpp:
// the full check). Private to the store.
#pragma once

#include <cstdint>
#include <string>

#include "store/data_file.h"
#include "store/record_sum.h"
#include "store/status.h"
#include "test_seam.h"

namespace store::detail {

// Rows a sequence reads ahead with QUICKSCAN on, and a copy reads at once.
inline constexpr int kQuickScanBatchRows = 512;
// Log entries read at once.
inline constexpr int kChangeBatch = 512;

inline bool sumsOn() { return engine::seam::recordSums.load(std::memory_order_relaxed); }
// The sum a write stores for a packed image.
inline std::uint32_t sumOf(const std::string& packed) { return sumsOn() ? crc32c(packed) : 0; }

// A failure a rescue or a check reads past: the container could not give
// what is at a place (a damaged page, a bad sector), as opposed to a lost
// connection or another station's lock.
inline bool unreadable(const Status& s) { return s.code() == kFileDamaged || s.code() == kStorageError; }

// Whether a handle open in `mode` may write: kAccessDenied, naming the file,
// for one opened read-only. Every write, copy and switch of the log asks it
// first.
inline Status writable(int mode, const std::string& diskName) {
  if ((mode & 0x0F) == kReadOnly) return {kAccessDenied, diskName + " está abierto solo para lectura"};
  return {};
}

}  // namespace store::detail
