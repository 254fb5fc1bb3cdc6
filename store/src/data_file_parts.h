// What the files of DataFile share (data_file.cpp: opening, buffers, reading
// and writing; data_file_copies.cpp: copies and rescue; data_file_verify.cpp:
// the full check). Private to the store.
#pragma once

#include <cstdint>
#include <string>

#include "store/record_sum.h"
#include "test_seam.h"

namespace store::detail {

// Rows a sequence reads ahead with QUICKSCAN on, and a copy reads at once.
inline constexpr int kQuickScanBatchRows = 512;
// Log entries read at once.
inline constexpr int kChangeBatch = 512;

inline bool sumsOn() { return engine::seam::recordSums.load(std::memory_order_relaxed); }
// The sum a write stores for a packed image.
inline std::uint32_t sumOf(const std::string& packed) { return sumsOn() ? crc32c(packed) : 0; }

}  // namespace store::detail
