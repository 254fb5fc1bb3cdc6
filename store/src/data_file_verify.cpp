// DataFile's full check: the container, every record against its sum and
// its fields' forms, every stored key against the record, and the change
// log against the records.
#include <map>
#include <optional>

#include "data_file_parts.h"
#include "engine.h"
#include "store/codepage.h"
#include "store/data_file.h"
#include "store/image_codec.h"
#include "store/key_codec.h"
#include "store/record_sum.h"

namespace store {

using detail::kChangeBatch;

Status DataFile::verify(std::vector<std::string>& problems) {
  if (!conn_) return {kFileNotOpen, diskName_};
  // The records and the log are compared as of one moment: other stations
  // may save between the reads.
  if (inTransaction_) return verifyNow(problems);
  if (Status s = conn_->beginRead(); !s.ok()) return s;
  Status s = verifyNow(problems);
  if (Status c = conn_->rollback(); s.ok()) s = c;
  return s;
}

Status DataFile::verifyNow(std::vector<std::string>& problems) {
  // Keys in the order this handle encodes them, as of the snapshot checked.
  if (Status s = keysInTheirOrder(); !s.ok()) return s;
  if (Status s = conn_->checkStorage(problems); !s.ok()) return s;
  std::string image, key;
  // Each record's stored image, by its sum, for the log's check; none for a
  // damaged record, whose log cannot be judged either.
  std::map<std::int64_t, std::optional<std::uint32_t>> images;
  Status scanned = conn_->scan([&](const engine::Row& row, const std::vector<engine::KeyValue>& keys) {
    const std::string where = "registro " + std::to_string(row.recno);
    // Nothing else of a damaged record can be judged.
    if (const char* what = damageOf(row, image)) {
      problems.push_back(where + ": dañado: " + what);
      images.emplace(row.recno, std::nullopt);
      return;
    }
    images.emplace(row.recno, crc32c(row.packed));
    for (const FieldDesc& f : desc_.fields) {
      if (f.type == FieldType::String) {
        for (std::size_t k = 0; k < f.size; ++k)
          if (!cp::ansiStorable(cp::oemToAnsi(static_cast<unsigned char>(image[f.offset + k])))) {
            problems.push_back(where + ", " + std::string(f.label) + ": carácter no válido en la página de códigos");
            break;
          }
      } else if (f.type == FieldType::Decimal) {
        const auto* p = reinterpret_cast<const unsigned char*>(image.data()) + f.offset;
        bool sound = (p[0] >> 4) == 0 || (p[0] >> 4) == 0xF;
        for (std::size_t k = 0; k < f.size; ++k) sound = sound && (p[k] & 0x0F) <= 9 && (k == 0 || (p[k] >> 4) <= 9);
        if (!sound) problems.push_back(where + ", " + std::string(f.label) + ": decimal mal formado");
      }
    }
    for (std::size_t i = 0; i < desc_.keys.size(); ++i) {
      bool present = false;
      keyOf(static_cast<int>(i), image, key, present);
      if (present != keys[i].present || (present && keys[i].value != key))
        problems.push_back(where + ": la clave " + std::string(desc_.keys[i].label) + " no coincide con el registro");
    }
  });
  if (!scanned.ok() && detail::unreadable(scanned)) {
    // The container failed part way: each record it can still give is
    // checked by itself, and the places it cannot read are named, as a
    // rescue would name them. The keys and the log are not judged.
    problems.push_back(
        "contenedor: no se pudo leer entero; se revisó registro por registro, sin comprobar las claves ni el "
        "historial");
    std::vector<RescueLoss> lost;
    const Status walked = readPastDamage(
        [&](engine::Row& row) {
          if (images.count(row.recno)) return Status();  // checked by the scan before it failed
          if (const char* what = damageOf(row, image)) problems.push_back("registro " + std::to_string(row.recno) + ": dañado: " + what);
          return Status();
        },
        lost);
    for (const RescueLoss& l : lost)
      problems.push_back((l.kind == RescueLoss::Rest ? "los registros desde el " + std::to_string(l.recno) + " en adelante: "
                                                     : "registro " + std::to_string(l.recno) + ": ") +
                         l.why.detail());
    return walked.ok() ? scanned : walked;
  }
  if (!scanned.ok()) return scanned;
  // Each sound record's memo against its own sum.
  if (desc_.hasMemo()) {
    std::string memo;
    for (const auto& [recno, sum] : images) {
      if (!sum) continue;  // damaged, said above
      const Status m = readMemo(recno, memo);
      if (m.code() == kFileDamaged)
        problems.push_back("registro " + std::to_string(recno) +
                           ": su memo está dañado: su suma de comprobación no coincide con su contenido");
      else if (!m.ok())
        return m;
    }
  }
  return verifyLog(images, problems);
}

Status DataFile::verifyLog(const std::map<std::int64_t, std::optional<std::uint32_t>>& images,
                           std::vector<std::string>& problems) {
  if (!conn_->logged()) return {};
  engine::LogSwitch sw;
  if (Status s = conn_->logSwitch(sw); !s.ok()) return s;
  // The last entry of each record; only those written since the log was
  // last switched on must match, since the records went on changing
  // without entries while it was off.
  struct Last {
    std::int64_t seq;
    ChangeKind kind;
    std::optional<std::uint32_t> after;
  };
  std::map<std::int64_t, Last> last;
  std::vector<engine::Change> entries;
  std::int64_t afterSeq = 0;
  std::string image;
  for (;;) {
    entries.clear();
    if (Status s = conn_->changes({}, afterSeq, kChangeBatch, entries); !s.ok()) return s;
    if (entries.empty()) break;
    for (const engine::Change& c : entries) {
      afterSeq = c.seq;
      const std::string where = "historial, entrada " + std::to_string(c.seq) + ": ";
      const bool shaped = (c.kind == ChangeKind::Add && !c.before && c.after) ||
                          (c.kind == ChangeKind::Put && c.before && c.after) ||
                          (c.kind == ChangeKind::Erase && c.before && !c.after);
      if (!shaped) problems.push_back(where + "no corresponde a una escritura");
      for (const auto* packed : {&c.before, &c.after})
        if (*packed && !unpackImage(**packed, desc_.recordSize, image))
          problems.push_back(where + "su imagen no forma un registro");
      last[c.recno] = {c.seq, c.kind, c.after ? std::optional(crc32c(*c.after)) : std::nullopt};
    }
  }
  if (!sw.on) return {};
  for (const auto& [recno, entry] : last) {
    if (entry.seq <= sw.since) continue;
    const auto it = images.find(recno);
    const std::string where = "registro " + std::to_string(recno) + ": ";
    if (it != images.end() && !it->second) continue;  // damaged, said above
    if (entry.kind == ChangeKind::Erase) {
      if (it != images.end()) problems.push_back(where + "existe, pero el historial dice que se borró");
    } else if (it == images.end()) {
      problems.push_back(where + "no existe, pero el historial no dice que se borró");
    } else if (*it->second != entry.after) {
      problems.push_back(where + "no coincide con la última entrada del historial");
    }
  }
  return {};
}

}  // namespace store
