#include "engine.h"
#include "test_seam.h"

namespace store::engine {

Status checkFormat(std::int64_t format, const std::string& name) {
  if (format >= kFormatWithoutSums && format <= kFormatVersion) return {};
  if (format > kFormatVersion)
    return {kNewerFormat, name + " tiene el formato " + std::to_string(format) + ", más nuevo que el " +
                              std::to_string(kFormatVersion) + " que conoce este programa: actualice KAMO"};
  return {kNotADataFile, name + " no tiene el formato de KAMO"};
}

Identity identityOf(const FileDesc& desc) {
  return {std::string(desc.label),
          std::to_string(desc.recordSize),
          std::to_string(desc.memo.size),
          std::to_string(layoutFingerprint(desc)),
          std::to_string(keysFingerprint(desc)),
          "1"};
}

Status checkIdentity(const FileDesc& desc, const Identity& stored, const std::string& name, bool checkKeys) {
  const Identity ours = identityOf(desc);
  if (stored.file != ours.file)
    return {kWrongFile, name + " contiene el archivo " + stored.file + ", no " + ours.file};
  if (stored.layout != ours.layout || stored.recordSize != ours.recordSize || stored.memoSize != ours.memoSize)
    return {kWrongFile, name + " tiene otro formato de registro"};
  if (checkKeys && (stored.keys != ours.keys || stored.keysValid != "1")) return {kKeysMustBeRebuilt, name};
  return {};
}

namespace seam {
Hooks& hooks() {
  static Hooks h;
  return h;
}
std::atomic<bool> recordSums{true};
}  // namespace seam

std::unique_ptr<Place> placeFor(std::unique_ptr<Place> engines, const std::string& diskName) {
  if (const auto wrap = seam::hooks().wrapPlace) return wrap(std::move(engines), diskName);
  return engines;
}

}  // namespace store::engine
