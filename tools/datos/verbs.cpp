// The table of kamo-datos' verbs. The order is the general help's.
#include "verbs.h"

namespace kamo::datos {

namespace {
constexpr Option::Kind kSwitch = Option::Switch, kOrigin = Option::Origin;
const Option kHacia{"--hacia", kOrigin};
}  // namespace

const std::vector<Verb>& verbs() {
  static const std::vector<Verb> table = {
      {"importar", {kDir, kDatos}, runImportar},
      {"exportar", {kDir, kDatos, {"--clave"}, {"--campos"}, {"--separador"}, {"--salida"}}, runExportar},
      {"verificar", {kDir, kDatos}, runVerificar},
      {"reconstruir", {kDir, kDatos}, runReconstruir},
      {"demo", {}, runDemo},
      {"planilla", {kDir, kDatos, {"--pdf"}, {"--todas", kSwitch}, kHacia, {"--un-pdf"}}, runPlanilla},
      {"resumen", {kDir, kDatos, {"--csv", kSwitch}, {"--curso"}, {"--separador"}, {"--hacia"}}, runResumen},
      {"boletin", {kDir, kDatos, {"--legajo"}, {"--curso"}, {"--hacia"}, {"--un-pdf"}}, runBoletin},
      {"migrar", {{"--desde", kOrigin}, kHacia}, runMigrar},
      {"respaldar", {kDir, kDatos, kHacia}, runRespaldar},
      {"restaurar", {kDir, kDatos, {"--desde", kOrigin}}, runRestaurar},
      {"rescatar", {kDir, kDatos, kHacia}, runRescatar},
      {"historial",
       {kDir, kDatos, {"--registro"}, {"--materia"}, {"--legajo"}, {"--desde"}, {"--hasta"}, {"--csv", kSwitch},
        {"--desactivar", kSwitch}, {"--activar", kSwitch}},
       runHistorial},
      {"permisos", {kDatos, {"--docentes"}, {"--auditores"}, {"--inactividad"}}, runPermisos},
  };
  return table;
}

const Verb* verbNamed(std::string_view name) {
  for (const Verb& v : verbs())
    if (v.name == name) return &v;
  return nullptr;
}

}  // namespace kamo::datos
