// kamo-datos migrar, respaldar and restaurar: a school's data files copied
// whole from one origin to another, checked on both sides, and a backup put
// back in place of the files.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <sstream>

#include "common.h"
#include "exportar.h"
#include "school/school.h"
#include "store/failure_text.h"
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
    if (ec) return fail(err, "no se puede crear la carpeta " + to.where + ": " + store::systemFailure(ec.value()));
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
namespace {

// "A, B y C".
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i)
    out += (i == 0 ? "" : i + 1 == names.size() ? " y " : ", ") + names[i];
  return out;
}

bool holdsFile(const std::vector<const store::FileDesc*>& files, const store::FileDesc* f) {
  return std::find(files.begin(), files.end(), f) != files.end();
}

// A new folder in `dir` for the files a restore replaces, named after the
// moment ("antes-de-restaurar-2026-12-13-094512"); empty with `problem` set
// when none can be made.
std::string keepFolder(const std::string& dir, std::string& problem) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%d-%H%M%S", &local);
  for (int n = 1; n < 100; ++n) {
    const fs::path p = fs::path(dir) / ("antes-de-restaurar-" + std::string(stamp) + (n > 1 ? "-" + std::to_string(n) : ""));
    std::error_code ec;
    if (fs::create_directory(p, ec)) return p.string();
    if (ec) {
      problem = "no se pudo crear " + p.string() + " para guardar los archivos que se reemplazan: " + ec.message();
      return {};
    }
  }
  problem = "no se pudo crear una carpeta para guardar los archivos que se reemplazan en " + dir;
  return {};
}

}  // namespace

int runRestaurar(const Args& args, std::ostream& out, std::ostream& err) {
  const store::Origin origin = args.origin();
  const auto desde = originOption(args, "--desde");
  if (!desde || desde->server()) return usage(err, "restaurar", "se espera --desde CARPETA");
  std::vector<const store::FileDesc*> named;
  for (const std::string& word : args.positional()) {
    const store::FileDesc* f = fileByName(word);
    if (!f) return usage(err, "restaurar", "archivo desconocido: " + shown(word));
    if (!holdsFile(named, f)) named.push_back(f);
  }
  if (origin.server())
    return fail(err, "un respaldo se restaura en una carpeta; en un servidor, cópielo con kamo-datos migrar hacia una "
                     "base de datos vacía");
  std::vector<const store::FileDesc*> backup, current;
  if (std::string problem; !filesAt(*desde, backup, problem) || !filesAt(origin, current, problem))
    return fail(err, problem);
  std::error_code same;
  if (fs::equivalent(desde->where, origin.where, same))
    return fail(err, "el respaldo y los datos son la misma carpeta (" + origin.where +
                         "): no hay nada que restaurar; no se restauró nada");
  if (backup.empty()) return fail(err, "no hay archivos de datos de KAMO en " + desde->where);
  // Every file the school has (or every file named) comes from the backup:
  // restoring some would leave files of two different moments side by side.
  std::vector<std::string> missing;
  for (const store::FileDesc* f : named.empty() ? current : named)
    if (!holdsFile(backup, f)) missing.push_back(std::string(f->diskName));
  if (!missing.empty())
    return fail(err, "al respaldo de " + desde->where + " le falta " + listed(missing) +
                         (named.empty() ? ", que la carpeta de datos tiene: restaurar solo los otros dejaría archivos "
                                          "de dos momentos distintos. No se restauró nada (para restaurar solo algunos "
                                          "archivos, nómbrelos: kamo-datos restaurar --desde CARPETA KALIBRETA)"
                                        : ". No se restauró nada"));
  const std::vector<const store::FileDesc*> restore = named.empty() ? backup : named;
  for (const store::FileDesc* f : restore)
    if (const auto problems = problemsOf(*f, *desde); !problems.empty())
      return fail(err, std::string(f->diskName) + " del respaldo: " + problems.front() + "; no se restauró nada");
  // A data file that is a symbolic link is restored where it points: the
  // link stays, and whatever else uses the real file sees the restore.
  std::vector<std::string> paths, said;
  for (const store::FileDesc* f : restore) {
    const fs::path p = fs::path(origin.where) / f->diskName;
    std::error_code ec;
    std::string where = p.string(), note;
    if (fs::is_symlink(fs::symlink_status(p, ec))) {
      const fs::path real = fs::canonical(p, ec);
      if (ec)
        return fail(err, p.string() + " es un enlace a " + fs::read_symlink(p, ec).string() +
                             ", que no existe: corrija el enlace (o bórrelo) y vuelva a intentar; no se restauró nada");
      where = real.string();
      note = " (a través del enlace, en " + where + ")";
    }
    const fs::path from = fs::path(desde->where) / f->diskName;
    if (fs::equivalent(from, where, ec))
      return fail(err, from.string() + " es el mismo archivo que " + p.string() + ": no hay nada que restaurar; no se "
                                                                                 "restauró nada");
    paths.push_back(where);
    said.push_back(note);
  }
  // First every file, checked; then every file, replaced, the one it
  // replaces kept.
  for (std::size_t i = 0; i < restore.size(); ++i) {
    store::DataFile target(*restore[i], paths[i]);
    if (store::Status s = target.replaceWith((fs::path(desde->where) / restore[i]->diskName).string(), true); !s.ok())
      return fail(err, std::string(restore[i]->diskName) + ": " + explain(s) + "; no se restauró nada");
  }
  std::string keep;
  if (std::any_of(paths.begin(), paths.end(), [](const std::string& p) { return fs::exists(p); })) {
    std::string problem;
    keep = keepFolder(origin.where, problem);
    if (keep.empty()) return fail(err, problem + "; no se restauró nada");
  }
  std::vector<std::string> done;
  for (std::size_t i = 0; i < restore.size(); ++i) {
    const store::FileDesc* f = restore[i];
    store::DataFile target(*f, paths[i]);
    const std::string from = (fs::path(desde->where) / f->diskName).string();
    const std::string keepAt = fs::exists(paths[i]) ? (fs::path(keep) / f->diskName).string() : std::string();
    if (store::Status s = target.replaceWith(from, false, keepAt); !s.ok())
      return fail(err, std::string(f->diskName) + ": " + explain(s) +
                           (done.empty() ? "; no se restauró nada"
                                         : "; sí se restauraron " + listed(done) + ", y lo que había quedó en " + keep));
    done.push_back(std::string(f->diskName));
    std::int64_t count = 0;
    store::DataFile check(*f, paths[i]);
    if (check.open(store::kSharedReadOnly).ok()) (void)check.recordCount(count);
    out << f->diskName << ": " << plural(count, "registro restaurado", "registros restaurados") << said[i] << "\n";
  }
  if (!keep.empty()) {
    std::error_code ec;
    if (fs::is_empty(keep, ec)) fs::remove(keep, ec);
    else
      out << "Los archivos reemplazados quedaron en " << keep << ". Para volver a ellos: kamo-datos restaurar --desde "
          << keep << " --datos " << origin.where << "\n";
  }
  return 0;
}

}  // namespace kamo::datos
