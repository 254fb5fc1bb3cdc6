// The order a key declares, computed directly from two record images: its
// components in order, numbers by value, dates by day, strings over their
// full width in Spanish alphabetical order (or, for a file of an older
// format, by their OEM bytes, folded to upper case in a NOCASE key),
// descending components reversed. What the key encoding must agree with.
#pragma once

#include <array>
#include <cctype>
#include <cstddef>
#include <string>

#include "store/codepage.h"
#include "store/decimal.h"
#include "store/field_types.h"
#include "store/key_codec.h"
#include "store/layout.h"

namespace kamo::testing {

inline int sign(long long v) { return (v > 0) - (v < 0); }

// Where an OEM byte stands in Spanish alphabetical order, as a number to
// compare, written out from the letters themselves rather than taken from
// the store's table: a letter with accents or a diaeresis stands where its
// letter does, Ñ (ñ) right after N (n), any other byte where the code page
// has it; in a NOCASE key, as its upper-case letter.
inline int spanishPlace(unsigned char oem, bool nocase) {
  static const std::array<char, 256> baseOf = [] {
    const std::string accented = "ÀÁÂÃÄÅàáâãäåÇçÈÉÊËèéêëÌÍÎÏìíîïÒÓÔÕÖòóôõöÙÚÛÜùúûüÝýÿ";
    const std::string bases = "AAAAAAaaaaaaCcEEEEeeeeIIIIiiiiOOOOOoooooUUUUuuuuYyy";
    std::string ansi;
    (void)store::cp::utf8ToAnsi(accented, ansi);
    std::array<char, 256> b{};
    for (std::size_t i = 0; i < ansi.size() && i < bases.size(); ++i)
      b[store::cp::ansiToOem(static_cast<unsigned char>(ansi[i]))] = bases[i];
    return b;
  }();
  static const unsigned char kEnye = store::cp::ansiToOem(0xD1), kSmallEnye = store::cp::ansiToOem(0xF1);
  const unsigned char c = nocase ? store::cp::oemUpper(oem) : oem;
  if (c == kEnye) return 2 * 'N' + 1;
  if (c == kSmallEnye) return 2 * 'n' + 1;
  if (const char base = baseOf[c]) return 2 * (nocase ? std::toupper(base) : base);
  return 2 * c;
}

// -1, 0 or 1 as the OEM images x and y stand in `key`.
inline int keyReferenceCompare(const store::FileDesc& file, const store::KeyDesc& key, const unsigned char* x,
                               const unsigned char* y, store::KeyOrder order = store::KeyOrder::Spanish) {
  using store::FieldType;
  for (const store::KeyPart& part : key.components()) {
    const store::FieldDesc& f = file.fields[part.field];
    const unsigned char* a = x + f.offset;
    const unsigned char* b = y + f.offset;
    int c = 0;
    switch (f.type) {
      case FieldType::String:
        for (std::size_t i = 0; i < f.size && c == 0; ++i) {
          int p = a[i], q = b[i];
          if (order == store::KeyOrder::Spanish) {
            p = spanishPlace(a[i], key.nocase), q = spanishPlace(b[i], key.nocase);
          } else if (key.nocase) {
            p = store::cp::oemUpper(a[i]), q = store::cp::oemUpper(b[i]);
          }
          c = sign(p - q);
        }
        break;
      case FieldType::Long:
        c = sign(static_cast<long long>(reinterpret_cast<const store::Long*>(a)->get()) -
                 reinterpret_cast<const store::Long*>(b)->get());
        break;
      case FieldType::Short:
        c = sign(reinterpret_cast<const store::Short*>(a)->get() - reinterpret_cast<const store::Short*>(b)->get());
        break;
      case FieldType::Date:
        c = sign(static_cast<long long>(reinterpret_cast<const store::Date*>(a)->dayNumber()) -
                 reinterpret_cast<const store::Date*>(b)->dayNumber());
        break;
      case FieldType::Decimal: {
        const auto p = store::packed::decode(a, f.size), q = store::packed::decode(b, f.size);
        c = (p > q) - (p < q);
        break;
      }
    }
    if (part.descending) c = -c;
    if (c != 0) return c;
  }
  return 0;
}

}  // namespace kamo::testing
