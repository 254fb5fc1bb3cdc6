// The order a key declares, computed directly from two record images: its
// components in order, numbers by value, dates by day, strings over their
// full width (folded to upper case in a NOCASE key), descending components
// reversed. What the key encoding must agree with.
#pragma once

#include <cstddef>

#include "store/codepage.h"
#include "store/decimal.h"
#include "store/field_types.h"
#include "store/layout.h"

namespace kamo::testing {

inline int sign(long long v) { return (v > 0) - (v < 0); }

// -1, 0 or 1 as the OEM images x and y stand in `key`.
inline int keyReferenceCompare(const store::FileDesc& file, const store::KeyDesc& key, const unsigned char* x,
                               const unsigned char* y) {
  using store::FieldType;
  for (const store::KeyPart& part : key.components()) {
    const store::FieldDesc& f = file.fields[part.field];
    const unsigned char* a = x + f.offset;
    const unsigned char* b = y + f.offset;
    int c = 0;
    switch (f.type) {
      case FieldType::String:
        for (std::size_t i = 0; i < f.size && c == 0; ++i) {
          unsigned char p = a[i], q = b[i];
          if (key.nocase) p = store::cp::oemUpper(p), q = store::cp::oemUpper(q);
          c = sign(static_cast<int>(p) - static_cast<int>(q));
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
