// kamo-datos verificar and reconstruir: every data file of an origin checked
// in full, and its keys computed again from the records.
#include <algorithm>
#include <optional>

#include "common.h"
#include "school/school.h"
#include "store/data_file.h"
#include "verbs.h"

namespace kamo::datos {

using school::explain;

namespace {
// The files at the origin of a verb that takes no other word; or the status
// the verb ends with: a word too many, a folder that is not there, or none
// of KAMO's files, which fails: a mistyped folder or database must not look
// like a sound school.
std::optional<int> originFiles(std::string_view verb, const Args& args, std::ostream& err,
                               std::vector<const store::FileDesc*>& present) {
  if (!args.positional().empty()) return usage(err, verb, "argumento de más: " + shown(args.positional()[0]));
  if (std::string problem; !filesAt(args.origin(), present, problem)) return fail(err, problem);
  if (!present.empty()) return std::nullopt;
  return fail(err, "no hay archivos de datos de KAMO en " + args.origin().describe() +
                       " (KAMaterias.TPS, KAAPRENDE.TPS, KALIBRETA.TPS): ¿es el origen correcto?");
}
}  // namespace

int runVerificar(const Args& args, std::ostream& out, std::ostream& err) {
  const store::Origin origin = args.origin();
  std::vector<const store::FileDesc*> present;
  if (const auto done = originFiles("verificar", args, err, present)) return *done;
  // Which engine keeps the files, and how (for a folder: its journal mode).
  out << "Datos: " << store::DataFile(*present.front(), origin).engineDescription() << "\n";
  bool sound = true, damaged = false;
  for (const store::FileDesc* desc : present) {
    store::DataFile file(*desc, origin);
    if (store::Status s = file.open(store::kSharedReadOnly); !s.ok()) {
      out << desc->diskName << ": " << explain(s) << "\n";
      sound = false;
      damaged = damaged || s.code() == store::kFileDamaged;
      continue;
    }
    // Whatever was found is reported, even when a later step fails.
    std::vector<std::string> problems;
    std::int64_t count = 0;
    const store::Status checked = file.verify(problems);
    const store::Status counted = checked.ok() ? file.recordCount(count) : store::Status();
    if (!checked.ok()) problems.push_back(explain(checked));
    if (!counted.ok()) problems.push_back("no se pudieron contar los registros: " + explain(counted));
    const std::string records = checked.ok() && counted.ok() ? plural(count, "registro", "registros") + ", " : "";
    if (problems.empty()) {
      out << desc->diskName << ": " << records << "todo en orden\n";
    } else {
      sound = false;
      out << desc->diskName << ": " << records
          << plural(static_cast<std::int64_t>(problems.size()), "problema", "problemas") << ":\n";
      for (const std::string& p : problems) out << "  " << p << "\n";
      damaged = damaged || checked.code() == store::kFileDamaged ||
                std::any_of(problems.begin(), problems.end(), [](const std::string& p) {
                  return p.find("dañad") != std::string::npos || p.rfind("contenedor:", 0) == 0;
                });
    }
    if (!file.checksRecordSums())
      out << "  formato 1, de una versión anterior de KAMO: sus registros no tienen sumas de comprobación, así que "
             "no se pudo comprobar su contenido; se agregan la primera vez que el archivo se abra para escribir\n";
    else if (desc->hasMemo() && !file.checksMemoSums())
      out << "  de una versión anterior de KAMO: sus memos no tienen sumas de comprobación, así que no se pudo "
             "comprobar su texto; se agregan la primera vez que el archivo se abra para escribir\n";
    if (file.keyOrder() == store::KeyOrder::OemBytes)
      out << "  de una versión anterior de KAMO: sus claves no están en orden alfabético español (la Ñ y las letras "
             "con acento van después de la Z); se ordenan así la primera vez que el archivo se abra para escribir\n";
  }
  if (damaged)
    out << "Para copiar a otra carpeta los registros que todavía se pueden leer: kamo-datos rescatar --hacia "
           "CARPETA\n";
  return sound ? 0 : 1;
}

int runReconstruir(const Args& args, std::ostream& out, std::ostream& err) {
  const store::Origin origin = args.origin();
  std::vector<const store::FileDesc*> present;
  if (const auto done = originFiles("reconstruir", args, err, present)) return *done;
  bool done = true;
  for (const store::FileDesc* desc : present) {
    store::DataFile file(*desc, origin);
    if (store::Status s = file.rebuildKeys(); !s.ok()) {
      err << "kamo-datos: " << desc->diskName << ": " << explain(s) << "\n";
      done = false;
      continue;
    }
    out << desc->diskName << ": claves reconstruidas\n";
  }
  return done ? 0 : 1;
}

}  // namespace kamo::datos
