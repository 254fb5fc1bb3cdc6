// The table of kamo-datos' verbs. The order is the general help's.
#include "verbs.h"

#include "common.h"

namespace kamo::datos {

namespace {
constexpr Option::Kind kSwitch = Option::Switch, kOrigin = Option::Origin;
// The same name can differ in kind between rows: --hacia is an origin in the rows that use this
// constant, such as migrar, but a plain value in resumen, boletin and docentes.
const Option kHacia{"--hacia", kOrigin};
// The origins a verb reads (Verb::existingOrigins).
const std::vector<std::string_view> kReadsDatos = {"--datos"};
}  // namespace

// The table is built on the first call and never changes, so the pointers verbNamed hands out stay
// good while the program runs. That first call must come after this file's constants are
// initialised, since the rows copy them.
const std::vector<Verb>& verbs() {
  static const std::vector<Verb> table = {
      {"importar", {kDir, kDatos}, runImportar, kReadsDatos},
      {"exportar", {kDir, kDatos, {"--clave"}, {"--campos"}, {"--separador"}, {"--salida"}}, runExportar, kReadsDatos},
      {"verificar", {kDir, kDatos}, runVerificar, kReadsDatos},
      {"reconstruir", {kDir, kDatos}, runReconstruir, kReadsDatos},
      {"demo", {}, runDemo, {}},  // makes its origin
      {"planilla", {kDir, kDatos, {"--pdf"}, {"--todas", kSwitch}, kHacia, {"--un-pdf"}}, runPlanilla,
       kReadsDatos},
      {"resumen", {kDir, kDatos, {"--csv", kSwitch}, {"--curso"}, {"--separador"}, {"--hacia"}}, runResumen,
       kReadsDatos},
      {"boletin", {kDir, kDatos, {"--legajo"}, {"--curso"}, {"--hacia"}, {"--un-pdf"}}, runBoletin,
       kReadsDatos},
      {"migrar", {{"--desde", kOrigin}, kHacia}, runMigrar, {"--desde"}},
      {"respaldar", {kDir, kDatos, kHacia}, runRespaldar, kReadsDatos},
      {"restaurar", {kDir, kDatos, {"--desde", kOrigin}}, runRestaurar, {"--datos", "--desde"}},
      {"rescatar", {kDir, kDatos, kHacia}, runRescatar, kReadsDatos},
      {"historial",
       {kDir, kDatos, {"--registro"}, {"--materia"}, {"--legajo"}, {"--desde"}, {"--hasta"}, {"--csv", kSwitch},
        {"--desactivar", kSwitch}, {"--activar", kSwitch}},
       runHistorial, kReadsDatos},
      {"permisos", {kDatos, {"--docentes"}, {"--auditores"}, {"--inactividad"}}, runPermisos, kReadsDatos},
      {"docentes",
       {kDatos, {"--docentes"}, {"--auditores"}, {"--hacia"}, {"--otra-clave"}, {"--dias"}, {"--inactividad"}},
       runDocentes, kReadsDatos},
  };
  return table;
}

bool preconditionsHold(const Verb& verb, const Args& args, std::string& problem) {
  for (std::string_view option : verb.existingOrigins) {
    std::optional<store::Origin> origin;
    // args.origin() has a fallback, so --datos is checked even when it was not typed; another
    // option left out leaves `origin` empty and passes.
    if (option == "--datos") origin = args.origin();
    else if (const auto given = args.value(option)) origin = store::Origin::parse(*given);
    // The first origin refused ends the check: restaurar looks at --datos before --desde.
    if (origin && !checkOrigin(*origin, problem)) return false;
  }
  return true;
}

// The match is exact, and an unknown name gives null, which the caller must test before using the
// row.
const Verb* verbNamed(std::string_view name) {
  for (const Verb& v : verbs())
    if (v.name == name) return &v;
  return nullptr;
}

}  // namespace kamo::datos
