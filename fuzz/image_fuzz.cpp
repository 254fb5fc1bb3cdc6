// Record-image unpacking: never reads past either end on any bytes; what it
// unpacks, packed again, unpacks to the same image. And any image packs and
// unpacks to itself.
//
// Input: two bytes give the expected image size (little-endian, at most 8 KiB),
// the rest is the packed image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "store/image_codec.h"

namespace {
[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "image_fuzz: %s\n", what);
  std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const std::size_t imageSize = (data[0] | data[1] << 8) % 8193;
  const std::string_view packed(reinterpret_cast<const char*>(data) + 2, size - 2);

  std::string image;
  if (store::unpackImage(packed, imageSize, image)) {
    if (image.size() != imageSize) fail("unpacked to another size than asked");
    std::string repacked, again;
    store::packImage(image, repacked);
    if (!store::unpackImage(repacked, imageSize, again) || again != image) fail("a repacked image unpacks different");
  }

  // The input itself as an image.
  std::string packedInput, back;
  store::packImage(packed, packedInput);
  if (!store::unpackImage(packedInput, packed.size(), back) || back != packed) fail("an image does not survive packing");
  return 0;
}
