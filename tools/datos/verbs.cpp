// The table of kamo-datos' verbs. The order is the general help's.
#include "verbs.h"

namespace kamo::datos {

const std::vector<Verb>& verbs() {
  static const std::vector<Verb> table = {
      {"importar", {kDir, kDatos}, runImportar},
      {"exportar", {kDir, kDatos, {"--clave"}, {"--campos"}, {"--separador"}, {"--salida"}}, runExportar, true},
      {"verificar", {kDir, kDatos}, runVerificar},
      {"reconstruir", {kDir, kDatos}, runReconstruir},
      {"demo", {}, runDemo},
      {"planilla", {kDir, kDatos, {"--pdf"}, {"--todas", false}, {"--hacia"}, {"--un-pdf"}}, runPlanilla},
      {"migrar", {{"--desde"}, {"--hacia"}}, runMigrar},
      {"respaldar", {kDir, kDatos, {"--hacia"}}, runRespaldar},
      {"restaurar", {kDir, kDatos, {"--desde"}}, runRestaurar},
      {"rescatar", {kDir, kDatos, {"--hacia"}}, runRescatar},
      {"historial",
       {kDir, kDatos, {"--registro"}, {"--materia"}, {"--legajo"}, {"--desde"}, {"--hasta"}, {"--csv", false},
        {"--desactivar", false}, {"--activar", false}},
       runHistorial},
  };
  return table;
}

const Verb* verbNamed(std::string_view name) {
  for (const Verb& v : verbs())
    if (v.name == name) return &v;
  return nullptr;
}

}  // namespace kamo::datos
