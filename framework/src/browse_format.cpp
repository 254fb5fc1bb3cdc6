// Display formats of list columns and pictures: text from the record's code
// page, integers (grouped, or right-aligned with leading blanks) and
// decimals blank at zero.
#include "framework/browse_view.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "store/codepage.h"
#include "store/decimal.h"
#include "store/field_types.h"

namespace fw {

// The limit of width bytes is applied before the conversion, so it counts bytes of the code page
// and not of the longer UTF-8 text.
QString formatText(const char* ansi, std::size_t size, std::size_t width) {
  std::string_view s(ansi, std::min(size, width));
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return QString::fromStdString(store::cp::ansiToUtf8(s));
}

QString formatLong(const char* bytes, bool grouped) {
  const std::int32_t v = reinterpret_cast<const store::Long*>(bytes)->get();
  if (!grouped) return QString::number(v);
  // Widened to 64 bits before the sign is dropped, because the lowest 32-bit value has no positive
  // counterpart.
  QString digits = QString::number(v < 0 ? -static_cast<std::int64_t>(v) : v);
  // Working from the right keeps the positions still to come valid: 1234567 gets a dot at 4, then
  // at 1, giving 1.234.567.
  for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) digits.insert(i, '.');
  return v < 0 ? "-" + digits : digits;
}

QString formatLongBlanks(const char* bytes, int width) {
  const QString digits = formatLong(bytes, false);
  // A number too long for its column shows as # signs, not as cut digits: 12345 in a width of 4
  // gives ####.
  return digits.size() > width ? QString(width, '#') : digits.rightJustified(width, ' ');
}

QString formatShort(const char* bytes) { return QString::number(reinterpret_cast<const store::Short*>(bytes)->get()); }

QString formatDecimalBlank(const char* bytes, std::size_t size) {
  const store::Dec d = store::packed::decode(reinterpret_cast<const unsigned char*>(bytes), size);
  return d.isZero() ? QString() : QString::fromStdString(d.toString());
}

}  // namespace fw
