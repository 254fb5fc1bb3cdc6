// kamo-datos demo: a demo school in a folder or on a server.
#include "common.h"
#include "school/school.h"
#include "verbs.h"

namespace kamo::datos {

int runDemo(const Args& args, std::ostream& out, std::ostream& err) {
  if (args.positional().size() != 1) return usage(err, "demo", "se espera CARPETA");
  const store::Origin origin = store::Origin::parse(args.positional()[0]);
  if (origin.hasPassword()) return usage(err, "demo", school::passwordInOriginMessage());
  std::string error;
  if (!school::createDemoSchool(origin, out, error)) return fail(err, error);
  return 0;
}

}  // namespace kamo::datos
