/*
 * Works on raw records through their FileDesc: it looks up fields and keys, converts code pages,
 * blanks records, fingerprints the description and moves field values to and from text. The types
 * and offsets in the description drive everything, so a record buffer must hold recordSize bytes
 * with every field inside it. fieldFromText and fieldToText are counterparts, and the two
 * fingerprints separate a change of layout from a change of keys.
 */
#include "store/layout.h"

#include <charconv>
#include <cstring>
#include <limits>

#include "store/codepage.h"
#include "store/field_types.h"

namespace store {

namespace {
// Bumped whenever the byte encoding of key values changes; part of the keys'
// fingerprint, so existing files then report that their keys must be rebuilt.
// Not for the order of strings (Spanish alphabetical order from format 5,
// key_codec.h): the container's format says which order its keys are in, so
// a file of an older format is still read as it is, and the upgrade of its
// format computes every key again.
constexpr int kKeyEncodingVersion = 2;

// Both fingerprints end here, so changing a constant changes all of them. Multiplying after each
// byte makes the order of the bytes count.
std::uint64_t fnv1a(std::string_view s) {
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  return h;
}

// These names enter layoutFingerprint as well as messages, so rewording one makes every layout
// using that type look changed.
const char* typeName(FieldType t) {
  switch (t) {
    case FieldType::Long: return "LONG";
    case FieldType::Short: return "SHORT";
    case FieldType::String: return "STRING";
    case FieldType::Date: return "DATE";
    case FieldType::Decimal: return "DECIMAL";
  }
  return "?";
}

template <typename Int>
Status parseInteger(const FieldDesc& f, std::string_view t, Int& out) {
  const char* first = t.data();
  const char* last = t.data() + t.size();
  // One sign at most: "+5" is 5, "+-5" is no number.
  if (first != last && *first == '+' && (last - first == 1 || first[1] != '-')) ++first;
  long long v = 0;
  auto [ptr, ec] = std::from_chars(first, last, v);
  // A leftover character makes the text no number, as in "12x", unless the digits already
  // overflowed; that is reported as a range error below.
  if (t.empty() || ec == std::errc::invalid_argument || (ptr != last && ec == std::errc()))
    return {kInvalidValue, "«" + std::string(t) + "» no es un número entero"};
  // Reading into a long long first lets a value too big for Int be noticed: 40000 parses but is
  // refused for a SHORT. `out` is written only on success.
  if (ec == std::errc::result_out_of_range || v < std::numeric_limits<Int>::min() || v > std::numeric_limits<Int>::max())
    return {kInvalidValue, "«" + std::string(t) + "» está fuera del rango de " + typeName(f.type)};
  out = static_cast<Int>(v);
  return {};
}
}  // namespace

// The position in `keys`, or -1 if no key is primary; the lookups below also use -1 for not found,
// so check before indexing.
int FileDesc::primaryKey() const {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i].primary) return static_cast<int>(i);
  return -1;
}

int FileDesc::findField(std::string_view l) const {
  for (std::size_t i = 0; i < fields.size(); ++i)
    if (fields[i].label == l) return static_cast<int>(i);
  return -1;
}

int FileDesc::findKey(std::string_view l) const {
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (keys[i].label == l) return static_cast<int>(i);
  return -1;
}

// Converts in place, and string fields only: the other types hold binary values that a character
// conversion would alter.
void recordOemToAnsi(const FileDesc& file, unsigned char* record) {
  for (const FieldDesc& f : file.fields)
    if (f.type == FieldType::String) {
      char* p = reinterpret_cast<char*>(record + f.offset);
      cp::oemToAnsi(p, p, f.size);
    }
}

void recordAnsiToOem(const FileDesc& file, unsigned char* record) {
  for (const FieldDesc& f : file.fields)
    if (f.type == FieldType::String) {
      char* p = reinterpret_cast<char*>(record + f.offset);
      cp::ansiToOem(p, p, f.size);
    }
}

void clearRecord(const FileDesc& file, unsigned char* record) {
  // Zeroes the whole record first, gaps between fields included; the strings are then overwritten
  // with spaces, so the order matters.
  std::memset(record, 0, file.recordSize);
  for (const FieldDesc& f : file.fields)
    if (f.type == FieldType::String) std::memset(record + f.offset, ' ', f.size);
}

// Covers sizes, offsets, types, labels and the order of fields, plus the memo, but no keys:
// changing a key leaves this value alone.
std::uint64_t layoutFingerprint(const FileDesc& file) {
  std::string s = std::string(file.label) + "|" + std::to_string(file.recordSize);
  for (const FieldDesc& f : file.fields)
    s += "|" + std::string(f.label) + ":" + typeName(f.type) + "@" + std::to_string(f.offset) + "+" + std::to_string(f.size);
  s += "|memo:" + std::string(file.memo.label) + ":" + std::to_string(file.memo.size);
  return fnv1a(s);
}

// Components enter by field label and direction, not by field index, so moving a field within the
// record does not change this value. A key K on A ascending and B descending with duplicates adds
// "|K,+A,-B DUP".
std::uint64_t keysFingerprint(const FileDesc& file) {
  std::string s = "encoding" + std::to_string(kKeyEncodingVersion);
  for (const KeyDesc& k : file.keys) {
    s += "|" + std::string(k.label);
    for (const KeyPart& p : k.components())
      s += (p.descending ? ",-" : ",+") + std::string(file.fields[p.field].label);
    s += k.dup ? " DUP" : "";
    s += k.opt ? " OPT" : "";
    s += k.nocase ? " NOCASE" : "";
    s += k.primary ? " PRIMARY" : "";
  }
  return fnv1a(s);
}

std::string fieldToText(const FieldDesc& f, const unsigned char* record) {
  const unsigned char* p = record + f.offset;
  switch (f.type) {
    case FieldType::Long: return std::to_string(reinterpret_cast<const Long*>(p)->get());
    case FieldType::Short: return std::to_string(reinterpret_cast<const Short*>(p)->get());
    case FieldType::Decimal: return packed::decode(p, f.size).toString();
    case FieldType::Date: return reinterpret_cast<const Date*>(p)->toString();
    case FieldType::String: {
      // Only trailing spaces go; leading ones are part of the value, and a blank field gives an
      // empty text.
      std::size_t n = f.size;
      while (n > 0 && p[n - 1] == ' ') --n;
      return {reinterpret_cast<const char*>(p), n};
    }
  }
  return {};
}

// Empty text is accepted for every type: integers become 0, dates become empty and strings all
// spaces. Integer, date and string fields are written only after the text has passed its checks,
// so a refusal leaves them unchanged.
Status fieldFromText(const FieldDesc& f, std::string_view t, unsigned char* record) {
  unsigned char* p = record + f.offset;
  switch (f.type) {
    case FieldType::Long: {
      std::int32_t v = 0;
      if (Status s = parseInteger(f, t.empty() ? std::string_view("0") : t, v); !s.ok()) return s;
      reinterpret_cast<Long*>(p)->set(v);
      return {};
    }
    case FieldType::Short: {
      std::int16_t v = 0;
      if (Status s = parseInteger(f, t.empty() ? std::string_view("0") : t, v); !s.ok()) return s;
      reinterpret_cast<Short*>(p)->set(v);
      return {};
    }
    case FieldType::Decimal: {
      Dec v;
      if (!t.empty())
        if (Status s = Dec::parse(t, v); !s.ok()) return s;
      return packed::encode(v, p, f.size);
    }
    case FieldType::Date: {
      // Parsed into a local date first, so a refused text does not touch the record.
      Date d{};
      if (Status s = Date::parse(t, d); !s.ok()) return s;
      std::memcpy(p, d.b, 4);
      return {};
    }
    case FieldType::String:
      for (const char c : t)
        if (static_cast<unsigned char>(c) < 0x20)
          return {kInvalidValue, "el texto tiene un carácter de control (código " +
                                     std::to_string(static_cast<unsigned char>(c)) + ")"};
      // The length is counted in bytes, so the text must already be in the record's one-byte code
      // page.
      if (t.size() > f.size)
        return {kInvalidValue, "el texto tiene " + std::to_string(t.size()) + " caracteres y el campo admite " +
                                   std::to_string(f.size)};
      std::memcpy(p, t.data(), t.size());
      // Padding to the full width removes what a longer earlier value left behind and gives the
      // trailing spaces that fieldToText and the key encoding strip.
      std::memset(p + t.size(), ' ', f.size - t.size());
      return {};
  }
  return {kInvalidValue};
}

}  // namespace store
