// Text becoming a key, as in an import or a typed D.N.I.: the text of each
// component of a key of one of the three files is read into two records; the
// keys encoded from them, in Spanish order and in the bytes' order of older
// files, compare exactly as the key's declaration orders the values, never
// grow past the key's width, and the encoding of the first k components is a
// prefix of the whole key's (key ranges rely on it).
//
// Input: the first byte picks the file and key; the rest is lines of text,
// the first record's components, then the second's.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "dictionary/records.h"
#include "key_reference.h"
#include "store/key_codec.h"
#include "store/layout.h"

namespace {

[[noreturn]] void fail(const char* what, const store::KeyDesc& key, std::string_view input) {
  std::fprintf(stderr, "key_fuzz: %s in %.*s\ninput: \"%.*s\"\n", what, static_cast<int>(key.label.size()),
               key.label.data(), static_cast<int>(input.size()), input.data());
  std::abort();
}

// The record image as the file holds it: string fields in the OEM page.
std::vector<unsigned char> oemImage(const store::FileDesc& file, const std::vector<unsigned char>& ansi) {
  std::vector<unsigned char> oem = ansi;
  store::recordAnsiToOem(file, oem.data());
  return oem;
}

int encodedCompare(const std::string& a, const std::string& b) {
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  if (c != 0) return kamo::testing::sign(c);
  return (a.size() > b.size()) - (a.size() < b.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const store::FileDesc* files[] = {&KAMATERIAS, &KAAPRENDE, &KALIBRETA};
  std::size_t pick = data[0];
  const store::FileDesc* file = nullptr;
  for (const store::FileDesc* f : files) {
    if (pick < f->keys.size()) {
      file = f;
      break;
    }
    pick -= f->keys.size();
  }
  if (!file) return 0;
  const store::KeyDesc& key = file->keys[pick];
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::vector<std::string_view> texts;
  for (std::size_t at = 0; at <= input.size();) {
    const std::size_t nl = std::min(input.find('\n', at), input.size());
    texts.push_back(input.substr(at, nl - at));
    at = nl + 1;
  }
  const std::size_t parts = key.partCount;
  std::vector<unsigned char> ansi[2];
  for (int r = 0; r < 2; ++r) {
    ansi[r].resize(file->recordSize);
    store::clearRecord(*file, ansi[r].data());
    for (std::size_t p = 0; p < parts; ++p) {
      const std::size_t t = r * parts + p;
      if (t >= texts.size()) break;  // the rest stays empty
      if (!store::fieldFromText(file->fields[key.parts[p].field], texts[t], ansi[r].data()).ok()) return 0;
    }
  }
  const std::vector<unsigned char> x = oemImage(*file, ansi[0]), y = oemImage(*file, ansi[1]);
  // Spanish order, and the bytes' order files of format 4 are read in.
  for (const store::KeyOrder order : {store::KeyOrder::Spanish, store::KeyOrder::OemBytes}) {
    std::string ex, ey;
    store::encodeKey(*file, key, x.data(), ex, -1, order);
    store::encodeKey(*file, key, y.data(), ey, -1, order);
    if (ex.size() > store::keyWidth(*file, key) || ey.size() > store::keyWidth(*file, key))
      fail("an encoding longer than the key's width", key, input);
    if (encodedCompare(ex, ey) != kamo::testing::keyReferenceCompare(*file, key, x.data(), y.data(), order))
      fail("the encoded order differs from the declared order", key, input);
    for (int k = 1; k < static_cast<int>(parts); ++k) {
      std::string prefix;
      store::encodeKey(*file, key, x.data(), prefix, k, order);
      if (ex.compare(0, prefix.size(), prefix) != 0) fail("a leading part's encoding is not a prefix", key, input);
      if (prefix.size() > store::keyWidth(*file, key, k)) fail("a leading part longer than its width", key, input);
    }
  }
  return 0;
}
