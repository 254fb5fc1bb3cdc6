// kamo-datos migrar, respaldar and restaurar: a school's data files copied
// whole from one origin to another, checked on both sides, and a backup put
// back in place of the files.
#include <cstring>
#include <filesystem>
#include <memory>
#include <sstream>

#include "common.h"
#include "exportar.h"
#include "school/school.h"
#include "store/data_file.h"
#include "verbs.h"

namespace kamo::datos {
namespace {

namespace fs = std::filesystem;
using school::explain;

// Whether two open files hold the same records (numbers, images and memos),
// read in record-number order; what differs first in `why`.
bool sameRecords(store::DataFile& a, store::DataFile& b, std::string& why) {
  const store::FileDesc& d = a.desc();
  store::Status sa = a.setPhysical(), sb = b.setPhysical();
  while (sa.ok() && sb.ok()) {
    sa = a.next();
    sb = b.next();
    if (!sa.ok() || !sb.ok()) break;
    const std::int64_t recno = a.position().recno;
    if (b.position().recno != recno || std::memcmp(a.record(), b.record(), d.recordSize) != 0 ||
        (d.hasMemo() && std::memcmp(a.memo(), b.memo(), d.memo.size) != 0)) {
      why = "el registro " + std::to_string(recno) + " de la copia no es el del origen";
      return false;
    }
  }
  if (sa.code() == store::kRecordNotAvailable && sb.code() == store::kRecordNotAvailable) return true;
  why = !sa.ok() && sa.code() != store::kRecordNotAvailable ? explain(sa)
        : !sb.ok() && sb.code() != store::kRecordNotAvailable ? explain(sb)
                                                               : "la copia no tiene los mismos registros que el origen";
  return false;
}

// Whether the file's exports from both origins are the same text.
bool sameExports(const store::FileDesc& desc, const store::Origin& from, const store::Origin& to) {
  std::ostringstream a, b, ignored;
  ExportOptions ea, eb;
  ea.file = eb.file = &desc;
  ea.origin = from;
  eb.origin = to;
  return exportFile(ea, a, ignored) == 0 && exportFile(eb, b, ignored) == 0 && a.str() == b.str();
}

// Copies the files one snapshot each, inside one write transaction per
// target file; the targets commit only when every file is copied, and a
// failure removes the empty targets this run made.
// `whileWorking`: teachers may be saving meanwhile (respaldar), so the copy is
// compared with the snapshot it was taken from and not with the origin as it
// is afterwards.
int copyBetween(const store::Origin& from, const store::Origin& to, bool whileWorking, std::ostream& out,
                std::ostream& err) {
  std::vector<const store::FileDesc*> present;
  if (std::string problem; !filesAt(from, present, problem)) return fail(err, problem);
  if (!to.server()) {
    std::error_code ec;
    fs::create_directories(to.where, ec);
    if (ec) return fail(err, "no se puede crear la carpeta " + to.where + ": " + ec.message());
  }
  if (present.empty()) return fail(err, "no hay archivos de datos de KAMO en " + from.describe());
  for (const store::FileDesc* f : school::dataFiles())
    if (school::holds(to, *f))
      return fail(err, std::string(f->diskName) + " ya existe en " + to.describe() + "; no se copió nada");

  struct Pair {
    const store::FileDesc* desc;
    std::unique_ptr<store::DataFile> source, target;
    bool created = false;
    std::int64_t count = 0;
  };
  std::vector<Pair> pairs;
  for (const store::FileDesc* f : present)
    pairs.push_back({f, std::make_unique<store::DataFile>(*f, from), std::make_unique<store::DataFile>(*f, to)});
  auto abandon = [&](const std::string& message) {
    for (Pair& p : pairs) {
      if (p.target->inTransaction()) (void)p.target->rollback();
      p.target->close();
      if (p.created) (void)p.target->removeIfEmpty();
    }
    return fail(err, message + "; no se copió nada");
  };
  for (Pair& p : pairs) {
    const std::string name(p.desc->diskName);
    if (store::Status s = p.source->open(store::kSharedReadOnly); !s.ok()) return abandon(name + ": " + explain(s));
    if (store::Status s = p.source->beginRead(); !s.ok()) return abandon(name + ": " + explain(s));
    if (store::Status s = p.target->create(); !s.ok()) return abandon(name + " en el destino: " + explain(s));
    p.created = true;
    if (store::Status s = p.target->open(store::kSharedReadWrite); !s.ok())
      return abandon(name + " en el destino: " + explain(s));
    if (store::Status s = p.target->begin(10); !s.ok()) return abandon(name + " en el destino: " + explain(s));
    if (store::Status s = p.target->copyFrom(*p.source); !s.ok()) return abandon(name + ": " + explain(s));
    if (store::Status s = p.target->recordCount(p.count); !s.ok()) return abandon(name + ": " + explain(s));
    // The copy against the snapshot it came from, before it is committed.
    if (std::string why; !sameRecords(*p.source, *p.target, why)) return abandon(name + ": " + why);
  }
  for (Pair& p : pairs)
    if (store::Status s = p.target->commit(); !s.ok())
      return fail(err, std::string(p.desc->diskName) + " en el destino: " + explain(s) +
                           "; revise el destino con kamo-datos verificar");
  for (Pair& p : pairs) {
    (void)p.source->commit();
    p.source->close();
    p.target->close();
  }

  // Both sides checked in full and, when nobody works meanwhile, their
  // exports compared.
  bool same = true;
  for (Pair& p : pairs) {
    const std::string name(p.desc->diskName);
    for (const store::Origin* side : {&from, &to}) {
      for (const std::string& found : problemsOf(*p.desc, *side)) {
        err << "kamo-datos: " << name << " en " << side->describe() << ": " << found << "\n";
        same = false;
      }
    }
    if (!whileWorking && !sameExports(*p.desc, from, to)) {
      err << "kamo-datos: " << name << ": las exportaciones del origen y del destino no coinciden\n";
      same = false;
    }
    out << name << ": " << plural(p.count, "registro copiado", "registros copiados") << "\n";
  }
  if (!same) return 1;
  out << (whileWorking ? "Los dos lados están en orden y la copia es el origen en el momento en que se tomó.\n"
                       : "Los dos lados están en orden y sus exportaciones coinciden.\n");
  return 0;
}

std::optional<store::Origin> originOption(const Args& args, std::string_view option) {
  if (const auto v = args.value(option)) return store::Origin::parse(*v);
  return std::nullopt;
}

}  // namespace

int runMigrar(const Args& args, std::ostream& out, std::ostream& err) {
  const auto desde = originOption(args, "--desde"), hacia = originOption(args, "--hacia");
  if (!desde || !hacia || !args.positional().empty())
    return usage(err, "migrar", "se esperan --desde ORIGEN y --hacia ORIGEN");
  if (desde->kind == hacia->kind && desde->where == hacia->where)
    return usage(err, "migrar", "el origen y el destino son el mismo");
  return copyBetween(*desde, *hacia, false, out, err);
}

// A consistent copy of the origin's files in a new folder while teachers
// keep working: each file is copied from one snapshot of it.
int runRespaldar(const Args& args, std::ostream& out, std::ostream& err) {
  const store::Origin origin = args.origin();
  const auto hacia = originOption(args, "--hacia");
  if (!hacia || hacia->server() || !args.positional().empty())
    return usage(err, "respaldar", "se espera --hacia CARPETA");
  std::error_code ec;
  if (!origin.server() && fs::equivalent(fs::path(origin.where), fs::path(hacia->where), ec))
    return usage(err, "respaldar", "el respaldo va a otra carpeta");
  const int status = copyBetween(origin, *hacia, true, out, err);
  if (status == 0) out << "Respaldo en " << hacia->where << ".\n";
  return status;
}

// Puts a backup's files in place of the origin's, checked first, and only
// while no station has them open.
int runRestaurar(const Args& args, std::ostream& out, std::ostream& err) {
  const store::Origin origin = args.origin();
  const auto desde = originOption(args, "--desde");
  if (!desde || desde->server() || !args.positional().empty())
    return usage(err, "restaurar", "se espera --desde CARPETA");
  if (origin.server())
    return fail(err, "un respaldo se restaura en una carpeta; en un servidor, cópielo con kamo-datos migrar hacia una "
                     "base de datos vacía");
  std::vector<const store::FileDesc*> backup;
  if (std::string problem; !filesAt(*desde, backup, problem) || !checkFolder(origin.where, problem))
    return fail(err, problem);
  if (backup.empty()) return fail(err, "no hay archivos de datos de KAMO en " + desde->where);
  for (const store::FileDesc* f : backup)
    if (const auto problems = problemsOf(*f, *desde); !problems.empty())
      return fail(err, std::string(f->diskName) + " del respaldo: " + problems.front() + "; no se restauró nada");
  // First every file, checked; then every file, replaced.
  for (const store::FileDesc* f : backup) {
    store::DataFile target(*f, origin);
    if (store::Status s = target.replaceWith((fs::path(desde->where) / f->diskName).string(), true); !s.ok())
      return fail(err, std::string(f->diskName) + ": " + explain(s) + "; no se restauró nada");
  }
  for (const store::FileDesc* f : backup) {
    store::DataFile target(*f, origin);
    const std::string from = (fs::path(desde->where) / f->diskName).string();
    if (store::Status s = target.replaceWith(from); !s.ok()) {
      const bool first = f == backup.front();
      return fail(err, std::string(f->diskName) + ": " + explain(s) +
                           (first ? "; no se restauró nada" : "; los archivos anteriores sí se restauraron"));
    }
    std::int64_t count = 0;
    store::DataFile check(*f, origin);
    if (check.open(store::kSharedReadOnly).ok()) (void)check.recordCount(count);
    out << f->diskName << ": " << plural(count, "registro restaurado", "registros restaurados") << "\n";
  }
  return 0;
}

}  // namespace kamo::datos
