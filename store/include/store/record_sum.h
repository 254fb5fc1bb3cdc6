// The sum a container keeps beside each record image: the CRC-32C
// (Castagnoli) of the packed image, salted with the record number. A changed
// bit of the image changes the CRC (CRC-32C sees every error of up to three
// bits, and every burst of up to 32, in a record of any size the store
// writes); the salt makes a row moved to another record number fail its check
// too. Every read of a record checks it (store/data_file.h).
#pragma once

#include <cstdint>
#include <string_view>

namespace store {

std::uint32_t crc32c(std::string_view bytes);
// The same, always from tables (crc32c takes the processor's instruction
// where there is one); for the tests, which check both.
std::uint32_t crc32cByTables(std::string_view bytes);

// What record number `recno` adds to its record's sum: its low 32 bits
// times an odd constant, which is one-to-one on them. The PostgreSQL engine
// computes the same in SQL, where the server picks the number.
constexpr std::uint32_t kSumSaltFactor = 0x5BD1E995u;
constexpr std::uint32_t sumSalt(std::int64_t recno) { return static_cast<std::uint32_t>(recno) * kSumSaltFactor; }

// The value stored beside the packed image of record `recno`.
inline std::uint32_t recordSum(std::int64_t recno, std::string_view packed) { return crc32c(packed) ^ sumSalt(recno); }

}  // namespace store
