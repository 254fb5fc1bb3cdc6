// The key encoding against a direct comparison of the rules: components in
// order, numbers by value, strings over their full width in Spanish
// alphabetical order (or, for a file of an older format, by their bytes,
// folded when NOCASE), descending components reversed. Random values stress
// the space handling.
#include "store/key_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "store/codepage.h"
#include "store/field_types.h"
#include "key_reference.h"

namespace {

using store::FieldType;

// A record of a short string, a long, another short string and a decimal.
constexpr store::FieldDesc kFields[] = {
    {"T:A", FieldType::String, 0, 6},
    {"T:N", FieldType::Long, 6, 4},
    {"T:B", FieldType::String, 10, 3},
    {"T:D", FieldType::Decimal, 13, 4},
};

store::KeyDesc makeKey(bool nocase, bool descA, bool descN, bool descB) {
  return {"T:K", {{{0, descA}, {1, descN}, {2, descB}, {3, false}}}, 4, true, false, nocase, false};
}

using kamo::testing::sign;

const store::FileDesc kFile{"T", "T", "T.TPS", 17, kFields, {}, {"", 0}};

int encodedCompare(const std::string& a, const std::string& b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return sign(c);
  return (a.size() > b.size()) - (a.size() < b.size());
}

TEST(KeyCodec, RandomRecordsCompareAsTheRulesSay) {
  // Spaces dominate, as in padded names, with control bytes, upper and lower
  // case, letters with and without accents (OEM: á 0xA0, Á 0xB5, ñ 0xA4,
  // Ñ 0xA5, ü 0x81, Ü 0x9A, ÿ 0x98), the letters around Ñ, and the highest
  // byte mixed in.
  const unsigned char alphabet[] = {' ', ' ', ' ', ' ', 'a', 'A', 'b', 'z',  0x01, 0x1F, 0x00, 0xA4, 0xA5, 0xFF, '!',
                                    'n', 'N', 'o', 'O', 0xA0, 0xB5, 'u', 'U', 0x81, 0x9A, 'y', 'Y', 0x98, 'Z', '~'};
  std::mt19937 rng(2026);
  auto randomRecord = [&](unsigned char* r) {
    for (int i = 0; i < 6; ++i) r[i] = alphabet[rng() % sizeof alphabet];
    reinterpret_cast<store::Long*>(r + 6)->set(static_cast<std::int32_t>(rng() % 5) - 2);
    for (int i = 10; i < 13; ++i) r[i] = alphabet[rng() % sizeof alphabet];
    (void)store::packed::encode(store::Dec::fromCents(static_cast<std::int64_t>(rng() % 7) - 3), r + 13, 4);
  };
  const store::FileDesc& file = kFile;
  for (const store::KeyOrder order : {store::KeyOrder::Spanish, store::KeyOrder::OemBytes})
    for (const bool nocase : {false, true})
      for (const bool descA : {false, true})
        for (const bool descN : {false, true})
          for (const bool descB : {false, true}) {
            const store::KeyDesc key = makeKey(nocase, descA, descN, descB);
            SCOPED_TRACE(testing::Message() << (order == store::KeyOrder::Spanish ? "Spanish" : "OEM bytes")
                                            << " nocase=" << nocase << " desc=" << descA << descN << descB);
            for (int trial = 0; trial < 4000; ++trial) {
              unsigned char x[17], y[17];
              randomRecord(x);
              if (trial % 3 == 0) {
                std::memcpy(y, x, 17);  // mostly equal: differences late in the key
                y[rng() % 17] = alphabet[rng() % sizeof alphabet];
              } else {
                randomRecord(y);
              }
              std::string ex, ey;
              store::encodeKey(file, key, x, ex, -1, order);
              store::encodeKey(file, key, y, ey, -1, order);
              ASSERT_EQ(encodedCompare(ex, ey), kamo::testing::keyReferenceCompare(kFile, key, x, y, order))
                  << "x=" << std::string(reinterpret_cast<char*>(x), 17)
                  << " y=" << std::string(reinterpret_cast<char*>(y), 17);
              ASSERT_LE(ex.size(), store::keyWidth(file, key));
            }
          }
}

// Every pair of OEM bytes, in a case-sensitive key and a NOCASE one: their
// weights compare as the alphabet written out by hand in key_reference.h
// says, and the bytes the encoding of spaces rests on keep their values.
TEST(KeyCodec, EveryByteWeighsWhereTheSpanishAlphabetPutsIt) {
  for (const bool nocase : {false, true}) {
    SCOPED_TRACE(nocase ? "NOCASE" : "case-sensitive");
    for (int c = 0; c <= 0x20; ++c) ASSERT_EQ(store::keyWeight(static_cast<unsigned char>(c), nocase), c);
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        const auto x = static_cast<unsigned char>(a), y = static_cast<unsigned char>(b);
        ASSERT_EQ(sign(store::keyWeight(x, nocase) - store::keyWeight(y, nocase)),
                  sign(kamo::testing::spanishPlace(x, nocase) - kamo::testing::spanishPlace(y, nocase)))
            << std::hex << "0x" << a << " and 0x" << b;
      }
  }
}

// Names as a school writes them, each key's encoding in the order listed
// (equal where they differ only in accents).
TEST(KeyCodec, NamesSortInSpanishOrder) {
  constexpr store::FieldDesc fields[] = {{"T:S", FieldType::String, 0, 12}};
  const store::FileDesc file{"T", "T", "T.TPS", 12, fields, {}, {"", 0}};
  struct Case {
    bool nocase;
    std::vector<std::vector<const char*>> ranks;  // each inner list: names of equal value
  };
  const Case cases[] = {
      {false,
       {{"Álvarez", "Alvarez"}, {"Alvear"}, {"Nuñez", "Núñez", "Nuñéz"}, {"Nuño"}, {"Ñañez"}, {"Oca"}, {"Sánchez"},
        {"Suárez"}, {"Urquiza"}, {"Zapata"}, {"álvarez"}, {"alvear"}, {"nuño"}, {"ñandú"}, {"oca"}, {"über"},
        {"zapata"}}},
      {true,
       {{"álvarez", "ALVAREZ", "Álvarez"}, {"alvear"}, {"NÚÑEZ", "nuñez"}, {"Nuño"}, {"ñañez", "ÑAÑEZ"}, {"oca"},
        {"Sánchez"}, {"SUÁREZ"}, {"über", "Uber"}, {"urquiza"}, {"ÿbarra", "YBARRA"}, {"Zapata"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.nocase ? "NOCASE" : "case-sensitive");
    const store::KeyDesc key{"T:K", {{{0, false}}}, 1, true, false, c.nocase, false};
    auto encoded = [&](const char* utf8) {
      std::string ansi;
      EXPECT_TRUE(store::cp::utf8ToAnsi(utf8, ansi).ok()) << utf8;
      unsigned char r[12];
      std::memset(r, ' ', 12);
      for (std::size_t i = 0; i < ansi.size() && i < 12; ++i) r[i] = store::cp::ansiToOem(static_cast<unsigned char>(ansi[i]));
      std::string e;
      store::encodeKey(file, key, r, e, -1, store::KeyOrder::Spanish);
      return e;
    };
    std::string previous;
    for (const auto& rank : c.ranks) {
      const std::string first = encoded(rank.front());
      for (const char* name : rank) EXPECT_EQ(encoded(name), first) << name << " and " << rank.front();
      EXPECT_LT(previous, first) << rank.front();
      previous = first;
    }
  }
}

TEST(KeyCodec, PaddingIsNotStored) {
  constexpr store::FieldDesc fields[] = {{"T:S", FieldType::String, 0, 30}};
  const store::KeyDesc key{"T:K", {{{0, false}}}, 1, true, false, false, false};
  const store::FileDesc file{"T", "T", "T.TPS", 30, fields, {}, {"", 0}};
  unsigned char r[30];
  std::memset(r, ' ', 30);
  // Bytes up to N weigh themselves (Ñ comes after them).
  std::memcpy(r, "ABAD, ELENA", 11);
  std::string e;
  store::encodeKey(file, key, r, e);
  EXPECT_EQ(e, std::string("ABAD, ELENA \x01", 13));
}

}  // namespace
