/*
 * Turns a record's key fields into bytes whose plain unsigned comparison gives the key's order.
 * encodeKey reads each component from the image at its field's offset, appends an encoding suited
 * to its type and inverts it if descending. Strings pass through putString with weights that
 * depend on the order and on nocase. keyWidth bounds the length of the result, and keyLeavesOut
 * tells which records an optional key skips.
 */
#include "store/key_codec.h"

#include "store/codepage.h"
#include "store/decimal.h"
#include "store/field_types.h"

namespace store {
namespace {

#include "key_weights.inc"

// Flipping the sign bit puts negatives below positives, and the high byte goes first so that byte
// order is numeric order: -1 becomes 7F FF FF FF and 0 becomes 80 00 00 00.
void putFlipped32(std::string& out, std::uint32_t v) {
  v ^= 0x80000000u;
  out += static_cast<char>(v >> 24);
  out += static_cast<char>((v >> 16) & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
  out += static_cast<char>(v & 0xFF);
}

std::size_t componentWidth(const FieldDesc& f) {
  switch (f.type) {
    case FieldType::Short: return 2;
    case FieldType::String: return 2 * f.size + 2;  // every other byte a space before a control byte
    default: return 4;
  }
}

// Writes a string component, each byte mapped to its weight by `map`; see
// the table in key_codec.h.
template <typename Map>
void putString(std::string& out, const unsigned char* p, std::size_t n, Map map) {
  // Trailing spaces are padding, so a text gives the same bytes whatever the field's size.
  std::size_t end = n;
  while (end > 0 && p[end - 1] == ' ') --end;
  std::size_t i = 0;
  while (i < end) {
    const unsigned char c = map(p[i]);
    if (c != ' ') {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // The last kept byte is not a space, so the run stops before `end` as long as no other byte
    // has a space's weight.
    std::size_t k = 0;
    while (i < end && map(p[i]) == ' ') ++k, ++i;
    const unsigned char next = map(p[i]);  // i < end: the text goes on after the run
    out += ' ';
    // The byte after the space keeps the order of padded text: 00 when a lower byte follows the
    // run, 01 at the end of the text, 02 for a longer run before a higher byte. 255 - k makes
    // longer runs sort earlier there, while a plain k makes them sort later before a lower byte.
    // In byte order "A  B" gives 41 20 02 FD 42 20 01.
    if (next > ' ') {
      if (k >= 2) {
        out += '\x02';
        out += static_cast<char>(255 - k);
      }
    } else {
      out += '\x00';
      out += static_cast<char>(k);
    }
  }
  out += ' ';
  out += '\x01';
}

}  // namespace

unsigned char keyWeight(unsigned char oem, bool nocase, KeyOrder order) {
  if (order == KeyOrder::OemBytes) return nocase ? cp::oemUpper(oem) : oem;
  return nocase ? kKeyWeightNocase[oem] : kKeyWeight[oem];
}

// An upper limit, since strings usually take less; a negative `parts` means the whole key.
std::size_t keyWidth(const FileDesc& file, const KeyDesc& key, int parts) {
  std::size_t w = 0;
  const int n = parts < 0 ? key.partCount : parts;
  for (int i = 0; i < n; ++i) w += componentWidth(file.fields[key.parts[i].field]);
  return w;
}

// One nonblank component is enough to keep the record in the key. Blank means spaces in strings
// and zero bytes elsewhere, as clearRecord leaves them.
bool keyLeavesOut(const FileDesc& file, const KeyDesc& key, const unsigned char* image) {
  if (!key.opt) return false;
  for (const KeyPart& part : key.components()) {
    const FieldDesc& f = file.fields[part.field];
    const unsigned char empty = f.type == FieldType::String ? ' ' : 0;
    for (std::size_t i = 0; i < f.size; ++i)
      if (image[f.offset + i] != empty) return false;
  }
  return true;
}

// Appends to `out` without clearing it. With fewer `parts` the result is a prefix of the full key.
void encodeKey(const FileDesc& file, const KeyDesc& key, const unsigned char* image, std::string& out, int parts,
               KeyOrder order) {
  const int n = parts < 0 ? key.partCount : parts;
  for (int i = 0; i < n; ++i) {
    const KeyPart& part = key.parts[i];
    const FieldDesc& f = file.fields[part.field];
    const unsigned char* p = image + f.offset;
    const std::size_t start = out.size();
    switch (f.type) {
      case FieldType::Long:
        putFlipped32(out, static_cast<std::uint32_t>(reinterpret_cast<const Long*>(p)->get()));
        break;
      case FieldType::Short: {
        const auto v = static_cast<std::uint16_t>(reinterpret_cast<const Short*>(p)->get()) ^ 0x8000u;
        out += static_cast<char>(v >> 8);
        out += static_cast<char>(v & 0xFF);
        break;
      }
      case FieldType::Decimal:
        putFlipped32(out, static_cast<std::uint32_t>(static_cast<std::int32_t>(packed::decode(p, f.size).cents())));
        break;
      case FieldType::Date: {
        const auto* d = reinterpret_cast<const Date*>(p);
        // Four zero bytes sort before every real date, since day 1 already encodes as 80 00 00 01.
        if (d->empty())
          out.append(4, '\0');
        else
          putFlipped32(out, static_cast<std::uint32_t>(d->dayNumber()));
        break;
      }
      case FieldType::String:
        if (order == KeyOrder::OemBytes)
          putString(out, p, f.size, [&](unsigned char c) { return keyWeight(c, key.nocase, order); });
        else
          putString(out, p, f.size, [w = key.nocase ? kKeyWeightNocase : kKeyWeight](unsigned char c) { return w[c]; });
        break;
    }
    // Inverting reverses the byte order of this component alone, so it starts at `start`: a Short
    // 5 turns from 80 05 into 7F FA.
    if (part.descending)
      for (std::size_t k = start; k < out.size(); ++k) out[k] = static_cast<char>(~static_cast<unsigned char>(out[k]));
  }
}

}  // namespace store
