// For the benchmarks only (bench/sums_bench.cpp): turns the record sums off,
// so that what computing and checking them costs can be measured against the
// same work without them. While off, writes store the salt alone in place of
// a sum and reads check nothing, so a file written then fails its checks
// afterwards. The program, the data tool and the tests never call it.
#pragma once

namespace store::bench {

void recordSums(bool on);

}  // namespace store::bench
