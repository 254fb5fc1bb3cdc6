// kamo-datos rescatar: what can still be read of damaged data files, copied
// into new files in another folder, never writing to the files it reads.
#include <filesystem>

#include "common.h"
#include "school/school.h"
#include "store/failure_text.h"
#include "store/data_file.h"
#include "verbs.h"

namespace kamo::datos {
namespace {

namespace fs = std::filesystem;
using school::explain;

// Why a rescue could not read a record, as the staff should read it.
std::string lossReason(const store::Status& why) {
  if (why.code() == store::kFileDamaged || why.code() == store::kStorageError) return why.detail();
  return explain(why);
}

void sayLosses(const std::vector<store::RescueLoss>& lost, std::ostream& out) {
  for (const store::RescueLoss& l : lost) {
    const std::string n = std::to_string(l.recno);
    switch (l.kind) {
      case store::RescueLoss::Record: out << "  registro " << n; break;
      case store::RescueLoss::Memo: out << "  el memo del registro " << n << " (el registro sí se rescató)"; break;
      case store::RescueLoss::Rest: out << "  los registros desde el " << n << " en adelante"; break;
    }
    out << ": " << lossReason(l.why) << "\n";
  }
}

}  // namespace

// Copies what can still be read of the origin's files (or of the one named)
// into new files in another folder.
int runRescatar(const Args& args, std::ostream& out, std::ostream& err) {
  const auto& words = args.positional();
  const store::Origin origin = args.origin();
  std::optional<store::Origin> hacia;
  if (const auto h = args.value("--hacia")) hacia = store::Origin::parse(*h);
  if (!hacia || hacia->server() || words.size() > 1)
    return usage(err, "rescatar", "se espera --hacia CARPETA y, si se rescata uno solo, ARCHIVO");
  const store::FileDesc* only = nullptr;
  if (!words.empty() && !(only = fileByName(words[0])))
    return usage(err, "rescatar", "archivo desconocido: " + shown(words[0]));
  std::vector<const store::FileDesc*> files;
  if (std::string problem; !filesAt(origin, files, problem)) return fail(err, problem);
  const std::string target = hacia->where;
  std::error_code ec;
  if (!origin.server() && fs::equivalent(fs::path(origin.where), fs::path(target), ec))
    return usage(err, "rescatar", "el rescate va a otra carpeta");
  if (only) {
    if (!school::holds(origin, *only)) return fail(err, std::string(only->diskName) + " no existe en " + origin.describe());
    files = {only};
  } else if (files.empty()) {
    return fail(err, "no hay archivos de datos de KAMO en " + origin.describe());
  }
  // Into a folder with no data file (nor a log of one): nothing is ever
  // replaced, and nothing is mixed with what was there.
  for (const store::FileDesc* f : school::dataFiles())
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const std::string name = std::string(f->diskName) + suffix;
      if (fs::exists(fs::symlink_status(fs::path(target) / name)))
        return fail(err, target + " ya tiene " + name + "; rescatar no reemplaza archivos: elija una carpeta vacía");
    }
  fs::create_directories(target, ec);
  if (ec) return fail(err, "no se puede crear la carpeta " + target + ": " + store::systemFailure(ec.value()));

  bool whole = true;
  for (const store::FileDesc* f : files) {
    const std::string name(f->diskName);
    store::DataFile source(*f, origin), copy(*f, *hacia);
    if (store::Status s = source.openUntouched(); !s.ok()) {
      out << name << ": no se pudo abrir: " << explain(s) << "; no se rescató nada de él\n";
      whole = false;
      continue;
    }
    // One snapshot of what is left, if the file still gives one.
    const bool snapshot = source.beginRead().ok();
    std::vector<store::RescueLoss> lost;
    std::int64_t copied = 0;
    store::RescuedLog log;
    store::Status s = copy.create();
    if (s.ok()) s = copy.open(store::kSharedReadWrite);
    if (s.ok()) s = copy.begin(10);
    if (s.ok()) s = copy.rescueFrom(source, lost, copied, &log);
    if (s.ok()) s = copy.commit();
    if (snapshot) (void)source.commit();
    source.close();
    if (!s.ok()) {
      if (copy.inTransaction()) (void)copy.rollback();
      copy.close();
      (void)copy.removeIfEmpty();
      return fail(err, name + ": " + explain(s) + "; el rescate se detuvo" +
                           (f == files.front() ? std::string() : " (los archivos anteriores sí se rescataron)"));
    }
    out << name << ": " << plural(copied, "registro rescatado", "registros rescatados");
    if (lost.empty()) {
      out << ", todos\n";
    } else {
      whole = false;
      out << "; sin rescatar:\n";
      sayLosses(lost, out);
    }
    if (log.copied > 0 || log.unreadable > 0 || log.rest || !log.switchUnread.ok()) {
      out << "  historial: " << plural(log.copied, "entrada rescatada", "entradas rescatadas");
      if (log.unreadable > 0) out << "; " << plural(log.unreadable, "entrada no se pudo leer", "entradas no se pudieron leer");
      if (log.rest) out << "; las siguientes tampoco";
      if (!log.switchUnread.ok())
        out << "; no se pudo leer si estaba activado (" << explain(log.switchUnread)
            << "): en la copia queda activado";
      out << "\n";
      if (log.unreadable > 0 || log.rest || !log.switchUnread.ok()) whole = false;
    }
    // The copy is checked like any file.
    copy.close();
    for (const std::string& p : problemsOf(*f, *hacia)) {
      err << "kamo-datos: " << name << " en " << target << ": " << p << "\n";
      whole = false;
    }
  }
  out << "Rescate en " << target << ". Revíselo con kamo-datos verificar --dir " << target
      << " y póngalo en lugar de los archivos dañados con kamo-datos restaurar --desde " << target << ".\n";
  return whole ? 0 : 1;
}

}  // namespace kamo::datos
