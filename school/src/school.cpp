/*
 * Answers questions about a school's data files by trying to open them, turns store results into
 * Spanish, and builds the rules a server applies to the teachers' role. The file list drives the
 * survey, which opens each file in turn, sorts it by the status code it gets and stops at the
 * first one it cannot use. The caller can then pass that status to the Spanish wording. No
 * function here creates or writes a file, and the only state kept between calls is the constant
 * file list.
 */
#include "school/school.h"

#include <filesystem>

#include "dictionary/records.h"
#include "school/status_rule.h"
#include "store/data_file.h"

namespace kamo::school {

namespace fs = std::filesystem;

// Built once, on the first call. The order matters to survey(), which stops at the first refused
// file.
const std::vector<const store::FileDesc*>& dataFiles() {
  static const std::vector<const store::FileDesc*> files{&KAMATERIAS, &KAAPRENDE, &KALIBRETA};
  return files;
}

std::vector<store::FileRights> teachersRights() {
  // The marks and the status a teacher leaves follow the status rule
  // (status_rule.h), whoever writes them: from the pass mark to 10, APRUEBA
  // with the final mark equal to the annual one; otherwise COLOQUIO with both
  // marks 0. A line stored before the rule may still be stamped as it is.
  using Op = store::FieldTest::Op;
  // Dividing 1000 cents by 100 gives the plain "10" for the message.
  const std::string pass = kPassMark.toString(), highest = std::to_string(kHighestMark.cents() / 100);
  // The two inner lists are alternatives, and a line has to meet every test of one of them. Annual
  // 7.50, final 7.50 and APRUEBA fit the first; 5.99 fits neither, being under 600 cents and not
  // 0. These tests must change together with ApplyStatusRule, or the server would refuse lines the
  // program writes.
  store::ValueRule statusRule{
      {"KAL:EVALUACION_ANUAL", "KAL:FINAL", "KAL:ETADO"},
      {{{"KAL:EVALUACION_ANUAL", Op::AtLeast, kPassMark.cents(), "", ""},
        {"KAL:EVALUACION_ANUAL", Op::AtMost, kHighestMark.cents(), "", ""},
        {"KAL:FINAL", Op::EqualsField, 0, "", "KAL:EVALUACION_ANUAL"},
        {"KAL:ETADO", Op::Equal, 0, kAprueba, ""}},
       {{"KAL:EVALUACION_ANUAL", Op::Equal, 0, "", ""},
        {"KAL:FINAL", Op::Equal, 0, "", ""},
        {"KAL:ETADO", Op::Equal, 0, kColoquio, ""}}},
      "las notas van de 0 a " + highest + " y el estado sigue a la nota anual: desde " + pass + ", " + kAprueba +
          " con la nota final igual a la anual; debajo, " + kColoquio + " con las dos notas en 0"};
  // The stamp is the program's: "APP", and the name of the subject's
  // teacher as KAMaterias holds it (its first 20 characters).
  store::ValueRule stampRule{{"KAL:INGRESO"}, {{{"KAL:INGRESO", Op::Equal, 0, "APP", ""}}},
                             "el sello de la línea es APP y el nombre del docente de la materia"};
  // The grade line's COD_MATERIA finds its subject through the main key, and the operator stamped
  // on the line is compared with that subject's PROFESOR.
  store::LinkRule ownSubject{&KAMATERIAS, "KAM:CLAVE_PRINCIPAL", "KAL:COD_MATERIA", {{"KAL:OPERADOR", "KAM:PROFESOR"}},
                             "cada docente cambia solo las líneas de sus propias materias, con su nombre en el sello"};
  // Every column opened to teachers on KALIBRETA is tied to a rule: the marks and status to
  // statusRule, INGRESO to stampRule, OPERADOR to ownSubject. A column added here without one
  // could take any value.
  return {{&KAMATERIAS, {}, {}, {}, "KAM:CLAVE_DNI_PROFESOR"},
          {&KAAPRENDE, {}, {}},
          {&KALIBRETA,
           {"KAL:EVALUACION_ANUAL", "KAL:FINAL", "KAL:ETADO", "KAL:INGRESO", "KAL:OPERADOR"},
           {statusRule, stampRule},
           {ownSubject}}};
}

std::string teacherRole(const store::Origin& origin, std::int32_t dni) {
  const std::string database = origin.database();
  if (database.empty() || dni <= 0) return {};
  return database + "_docente_" + std::to_string(dni);
}

bool holds(const store::Origin& origin, const store::FileDesc& f) {
  // symlink_status does not follow links, so a link whose target is gone still counts as a name in
  // use.
  if (!origin.server()) return fs::exists(fs::symlink_status(fs::path(origin.where) / f.diskName));
  store::DataFile probe(f, origin);
  // An unreachable server therefore gives true, not false.
  return probe.open(store::kSharedReadOnly).code() != store::kFileNotFound;
}

// A store result as the school's staff should read it.
std::string explain(const store::Status& s) {
  // A reference into s, which the lambda below also uses; both are valid only during this call.
  const std::string& d = s.detail();
  auto with = [&](std::string text) { return d.empty() ? text : text + " (" + d + ")"; };
  switch (s.code()) {
    case store::kOk: return "sin error";
    case store::kFileNotFound: return "no existe";
    case store::kAccessDenied: return with("acceso denegado");
    case store::kRecordNotAvailable: return "no hay más registros";
    case store::kRecordNotFound: return with("no se encontró el registro");
    case store::kDuplicateKey: return "el valor repite la clave " + d;
    case store::kRecordHeld: return with("otra estación tiene tomado el registro o el archivo");
    case store::kKeysMustBeRebuilt: return "las claves deben reconstruirse (kamo-datos reconstruir)";
    case store::kFileAlreadyOpen: return "el archivo ya está abierto";
    case store::kRecordChanged: return with("otra estación cambió el registro");
    case store::kNotADataFile: return "no es un archivo de datos de KAMO; no se modificó";
    case store::kFileDamaged: return "está dañado (" + d + "); no se modificó";
    case store::kWrongFile:
    case store::kNewerFormat: return d + "; no se modificó";
    case store::kTransactionFailed: return with("no se pudo iniciar la transacción");
    case store::kStorageError: return with("error de almacenamiento");
    case store::kInvalidOpenMode: return with("modo de apertura no válido");
    case store::kFileNotOpen: return "el archivo no está abierto";
    case store::kInvalidCommand: return with("orden desconocida");
    case store::kNoCurrentRecord: return "no hay registro actual";
    case store::kFileExists: return "el archivo ya existe";
    case store::kDiskFull: return "el disco está lleno; libere espacio y vuelva a intentar";
    // For these codes the detail is the whole message, so whoever builds the Status has to fill it
    // in.
    case store::kLogFileRemains:
    case store::kServerUnreachable:
    case store::kConnectionLost:
    case store::kTextNotStorable:
    case store::kInvalidValue:
    case store::kDecimalOverflow: return d;
    default: return with("error " + std::to_string(s.code()));
  }
}

// Files after a refused one land in no list. If KAMATERIAS opens and KAAPRENDE is damaged, present
// holds one file, missing is empty and KALIBRETA is not reported, so callers should test refused
// before relying on either list.
Survey survey(const store::Origin& origin) {
  Survey found;
  for (const store::FileDesc* f : dataFiles()) {
    store::DataFile probe(*f, origin);
    const store::Status s = probe.open(store::kSharedReadOnly);
    if (s.ok()) {
      found.present.push_back(f);
    } else if (s.code() == store::kFileNotFound) {
      found.missing.push_back(f);
    } else {
      // A server that does not answer would make every further file wait as long.
      found.refused = f;
      found.why = s;
      break;
    }
  }
  return found;
}

// The text is fixed and takes no origin, so it cannot repeat the password being refused.
std::string passwordInOriginMessage() {
  return "la conexión con el servidor lleva la contraseña, que así queda a la vista de los demás usuarios de la PC; "
         "KAMO no la acepta escrita en la conexión. Quítela de ella y póngala en ~/.pgpass (una línea "
         "servidor:puerto:base:usuario:contraseña, con permisos 0600) o en la variable PGPASSWORD";
}

}  // namespace kamo::school
