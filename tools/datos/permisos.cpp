// kamo-datos permisos: the rights of a school's roles on its server, and the
// server's guards (store/server_rights.h). Run as the owner of the school's
// database; brings every file to the current format first (only the owner
// can), then grants in one transaction and says what it granted.
#include <charconv>

#include "common.h"
#include "school/school.h"
#include "store/data_file.h"
#include "store/server_rights.h"
#include "verbs.h"

namespace kamo::datos {

int runPermisos(const Args& args, std::ostream& out, std::ostream& err) {
  if (!args.positional().empty()) return usage(err, "permisos", "sobra «" + shown(args.positional()[0]) + "»");
  const store::Origin origin = args.origin();
  if (!origin.server())
    return usage(err, "permisos",
                 "los permisos son de un servidor PostgreSQL: indíquelo con --datos (en una carpeta los da el sistema "
                 "de archivos)");
  store::ServerRoles roles;
  roles.writers = args.value("--docentes").value_or("");
  roles.readers = args.value("--auditores").value_or("");
  if (roles.writers.empty()) return usage(err, "permisos", "falta --docentes ROL");
  if (const auto idle = args.value("--inactividad")) {
    const auto [end, ec] = std::from_chars(idle->data(), idle->data() + idle->size(), roles.idleSeconds);
    if (ec != std::errc() || end != idle->data() + idle->size() || roles.idleSeconds < 1 || roles.idleSeconds > 3600)
      return usage(err, "permisos", "--inactividad espera segundos, de 1 a 3600: «" + shown(*idle) + "»");
  }
  return grantTeachersRights(origin, roles, out, err);
}

int grantTeachersRights(const store::Origin& origin, const store::ServerRoles& roles, std::ostream& out,
                        std::ostream& err) {
  // Every file there, of the current format: an open for writing by the
  // owner brings an older one up to date.
  std::vector<store::FileRights> rights = school::teachersRights();
  for (const store::FileRights& r : rights) {
    store::DataFile f(*r.file, origin);
    const store::Status s = f.open(store::kSharedReadWrite);
    if (s.code() == store::kFileNotFound)
      return fail(err, std::string(r.file->diskName) + " no está en " + origin.describe() +
                           ": copie la escuela con kamo-datos migrar antes de dar permisos");
    if (!s.ok()) return fail(err, std::string(r.file->diskName) + ": " + school::explain(s));
  }
  std::vector<std::string> granted;
  const store::Status s = store::grantServerRights(origin, roles, rights, granted);
  if (!granted.empty()) {
    out << "Permisos en " << origin.describe() << ":\n";
    for (const std::string& line : granted) out << "  " << line << "\n";
  }
  if (!s.ok()) return fail(err, school::explain(s));
  return 0;
}

}  // namespace kamo::datos
