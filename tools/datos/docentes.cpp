// kamo-datos docentes: a login role on the school's server for each teacher
// in KAMaterias, by D.N.I. (school::teacherRole), member of the teachers'
// group that holds the rights (store/server_people.h); first passwords on
// printed slips; then the rights given as permisos gives them. Run by the
// owner of the school's database, who needs CREATEROLE. Idempotent.
#include <charconv>
#include <map>

#include "claves_pdf.h"
#include "common.h"
#include "dictionary/records.h"
#include "school/school.h"
#include "store/data_file.h"
#include "store/server_people.h"
#include "verbs.h"

namespace kamo::datos {
namespace {

// True only when the whole text is a decimal number from `low` to `high`: "12x", " 12", "+12" and
// the empty string fail, and so does a number too big for an int. A number outside the range has
// already been stored in `out` when this returns false, so a caller must not go on with it.
bool number(const std::string& text, int low, int high, int& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && out >= low && out <= high;
}

// Each teacher of KAMaterias, by D.N.I., with the name of their first subject.
bool teachersOf(const store::Origin& origin, std::map<std::int32_t, std::string>& names, std::string& problem) {
  KAM_RECORD subject;
  store::DataFile subjects(KAMATERIAS, origin);
  subjects.bind(subject.image(), subject.memo());
  if (!openToRead({&subjects}, problem)) return false;
  store::Status s = subjects.setPhysical();
  // `s` keeps the status that ended the loop, whether it came from setPhysical() or next();
  // running out of records is the normal end and anything else is a failure. Subjects whose D.N.I.
  // is zero or negative are passed over, and emplace leaves an existing entry alone, so a teacher
  // of three subjects appears once, with the name read first.
  while (s.ok() && (s = subjects.next()).ok())
    if (subject.DNI_DOCENTE.get() > 0) names.emplace(subject.DNI_DOCENTE.get(), fieldText(subject.PROFESOR.view()));
  if (s.code() != store::kRecordNotAvailable) {
    problem = failureOf(subjects, s);
    return false;
  }
  return true;
}

// One line of the report for a role. An empty name under Made marks the teachers' group and not a
// person, so that line mentions no password; the other lines that announce a password also give
// the slips file and its last valid day.
std::string said(const store::Enrolled& e, const std::string& slips) {
  using C = store::Enrolled::Change;
  const std::string who = e.role + (e.name.empty() ? "" : " (" + e.name + ")");
  const std::string password = "contraseña primera en " + slips + ", vale hasta el " + e.validUntil;
  switch (e.change) {
    case C::Made:
      return e.name.empty() ? who + ": grupo nuevo de los docentes; nadie entra con él" : who + ": rol nuevo; " + password;
    case C::Kept: return who + ": sin cambios";
    case C::Enabled: return who + ": puede entrar otra vez; " + password;
    case C::GivenAgain: return who + ": otra " + password;
    case C::Disabled:
      return who + ": ya no está en KAMaterias y no puede entrar (el rol queda: el historial lo nombra)";
    case C::GroupClosed:
      return who + ": era el rol que compartían las PC y ya no puede conectarse; cada docente entra con el suyo. "
                   "Borre su contraseña del ~/.pgpass de cada PC";
  }
  return who;
}

}  // namespace

int runDocentes(const Args& args, std::ostream& out, std::ostream& err) {
  if (!args.positional().empty()) return usage(err, "docentes", "sobra «" + shown(args.positional()[0]) + "»");
  const store::Origin origin = args.origin();
  if (!origin.server())
    return usage(err, "docentes", "los roles de los docentes son de un servidor PostgreSQL: indíquelo con --datos");
  store::ServerRoles roles;
  roles.writers = args.value("--docentes").value_or("");
  roles.readers = args.value("--auditores").value_or("");
  if (roles.writers.empty()) return usage(err, "docentes", "falta --docentes GRUPO");
  const std::string slips = args.value("--hacia").value_or("");
  if (slips.empty())
    return usage(err, "docentes", "falta --hacia CLAVES.pdf: allí se imprimen las contraseñas primeras");
  // Without the option, idleSeconds keeps the default of ServerRoles; number() writes into it only
  // when a value was given, and a value it refuses ends the run here.
  if (const auto idle = args.value("--inactividad"); idle && !number(*idle, 1, 3600, roles.idleSeconds))
    return usage(err, "docentes", "--inactividad espera segundos, de 1 a 3600: «" + shown(*idle) + "»");
  int days = 7;
  if (const auto d = args.value("--dias"); d && !number(*d, 1, 30, days))
    return usage(err, "docentes", "--dias espera cuántos días vale una contraseña primera, de 1 a 30: «" + shown(*d) + "»");
  if (origin.database().empty())
    return usage(err, "docentes",
                 "el origen debe nombrar la base de datos (…/escuela1 o dbname=escuela1): los roles de los docentes "
                 "llevan su nombre");
  // Asked before the grade files are read or any role is touched, so that a bad path for the slips
  // stops the run while nothing has changed.
  std::string problem = whyNotWritable(slips);
  if (!problem.empty()) return fail(err, problem);

  std::map<std::int32_t, std::string> names;
  if (!teachersOf(origin, names, problem)) return fail(err, problem);
  store::Enrolment enrolment;
  enrolment.group = roles.writers;
  enrolment.ownFile = &KAMATERIAS;
  enrolment.ownKey = "KAM:CLAVE_DNI_PROFESOR";
  enrolment.days = days;
  // The way back from role to D.N.I.: the enrolment answers with role names, and the slips need
  // the number.
  std::map<std::string, std::int32_t> dniOf;
  for (const auto& [dni, name] : names) {
    const std::string role = school::teacherRole(origin, dni);
    enrolment.people.push_back({role, dni, name});
    dniOf[role] = dni;
  }
  if (const auto again = args.value("--otra-clave")) {
    // Splits the list at its commas; min() turns "not found" into the end of the text. With
    // "123,456" the words are 123 (from 0 to 3) and 456 (from 4 to 7), and then `from` is 8, past
    // the size of 7, which ends the loop. Because the test is <=, an empty value or a trailing
    // comma yields an empty word, which number() refuses.
    std::size_t from = 0;
    while (from <= again->size()) {
      const std::size_t comma = std::min(again->find(',', from), again->size());
      const std::string word = again->substr(from, comma - from);
      int dni = 0;
      if (!number(word, 1, 2147483647, dni))
        return usage(err, "docentes", "--otra-clave espera D.N.I. separados por comas: «" + shown(word) + "»");
      if (!names.count(dni)) return fail(err, "el D.N.I. " + word + " no es de ningún docente de KAMaterias");
      enrolment.again.push_back(school::teacherRole(origin, dni));
      from = comma + 1;
    }
  }
  const std::string school = origin.database();
  // Prints the slips from within the enrolment, since the passwords are at hand in `done` and a
  // failure to write them can still be returned as a status. Entries without a password are left
  // out, and when none has one no PDF is written. The lambda holds references to dniOf, slips and
  // school, so these must outlive the call to enrolPeople.
  enrolment.beforeCommit = [&](const std::vector<store::Enrolled>& done) -> store::Status {
    std::vector<PasswordSlip> toPrint;
    for (const store::Enrolled& e : done)
      if (!e.password.empty()) toPrint.push_back({e.name, dniOf[e.role], e.password, e.validUntil, school});
    if (toPrint.empty()) return {};
    std::string why;
    if (!writePasswordSlips(toPrint, slips, why)) return {store::kInvalidValue, why + "; no se cambió ningún rol"};
    return {};
  };
  std::vector<store::Enrolled> done;
  if (const store::Status s = store::enrolPeople(origin, enrolment, done); !s.ok())
    return fail(err, school::explain(s));
  bool printed = false;
  out << "Docentes en " << origin.describe() << ":\n";
  for (const store::Enrolled& e : done) {
    out << "  " << said(e, slips) << "\n";
    printed = printed || !e.password.empty();
  }
  if (!printed) out << "  ninguna contraseña nueva: no se escribió " << slips << "\n";
  // Comes last because the rights go to the group the enrolment has just dealt with; its result is
  // the exit status, so a failure here is reported after the role changes have already been
  // listed.
  return grantTeachersRights(origin, roles, out, err);
}

}  // namespace kamo::datos
