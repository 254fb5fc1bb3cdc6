/*
 * Holds the checks and key computation that do not depend on which engine keeps the file. A
 * container is judged by its format number and its identity strings, a row by its sum and then its
 * unpacked image, and keys are computed only from a row that passed. Failures come back as a
 * Status or as a text naming the damage, null meaning none.
 */
#include "engine.h"

#include "store/image_codec.h"
#include "store/record_sum.h"
#include "test_seam.h"

namespace store::engine {

Status checkFormat(std::int64_t format, const std::string& name) {
  // Formats 1 to 5 pass; 6 is reported as newer, while 0 or a negative number is no data file.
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
  // Compared last and only on request: stale keys can be computed again from the records, whereas
  // another file or layout cannot be used at all.
  if (checkKeys && (stored.keys != ours.keys || stored.keysValid != "1")) return {kKeysMustBeRebuilt, name};
  return {};
}

const char* imageDamage(const FileDesc& desc, const Row& row, std::string& image) {
  // The sum covers the packed bytes, so it is compared before unpacking; a row without one is
  // judged by its form alone.
  if (row.sum && seam::recordSums.load(std::memory_order_relaxed) && *row.sum != crc32c(row.packed))
    return "su suma de comprobación no coincide con su contenido";
  if (!unpackImage(row.packed, desc.recordSize, image)) return "su imagen no forma un registro";
  return nullptr;
}

const char* keysOfRow(const FileDesc& desc, const Row& row, std::vector<KeyValue>& keys) {
  std::string image;
  if (const char* what = imageDamage(desc, row, image)) return what;
  const auto* bytes = reinterpret_cast<const unsigned char*>(image.data());
  keys.resize(desc.keys.size());
  for (std::size_t i = 0; i < desc.keys.size(); ++i) {
    // Cleared first, since the caller may reuse `keys` between rows and a key that leaves this
    // record out must not keep the previous value.
    keys[i].value.clear();
    keys[i].present = !keyLeavesOut(desc, desc.keys[i], bytes);
    if (keys[i].present) encodeKey(desc, desc.keys[i], bytes, keys[i].value);
  }
  return nullptr;
}

Status damagedInUpgrade(const std::string& name, std::int64_t recno, const char* what) {
  return {kFileDamaged, name + ": registro " + std::to_string(recno) + " dañado: " + what +
                            "; no se pudo pasar el archivo al orden alfabético español (kamo-datos rescatar copia lo "
                            "que se puede leer)"};
}

Status duplicateInUpgrade(const FileDesc& desc, const std::string& name, std::size_t key) {
  return {kDuplicateKey, std::string(desc.keys[key].label) + ", en el orden alfabético español, que no distingue "
                             "acentos: dos registros de " + name + " solo difieren en acentos en esa clave; no se "
                             "pudo actualizar el formato del archivo"};
}

namespace seam {
Hooks& hooks() {
  // Made on first use, so it is ready even for a caller running during static initialization.
  static Hooks h;
  return h;
}
// While this is off, sumOf stores 0 and imageDamage compares nothing; a record written then would
// normally count as damaged once it is on again.
std::atomic<bool> recordSums{true};
}  // namespace seam

std::unique_ptr<Place> placeFor(std::unique_ptr<Place> engines, const std::string& diskName) {
  // Ownership passes to the wrapper, which must return the place to use.
  if (const auto wrap = seam::hooks().wrapPlace) return wrap(std::move(engines), diskName);
  return engines;
}

}  // namespace store::engine
