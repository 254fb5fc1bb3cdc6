/*
 * Sets a flag in the engine's test seam; callers must restore it.
 */
#include "store/testing/sums_switch.h"

#include "test_seam.h"

namespace store::bench {

void recordSums(bool on) { engine::seam::recordSums = on; }

}  // namespace store::bench
