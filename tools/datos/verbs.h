// The verbs of kamo-datos, one row each in verbs() (verbs.cpp): its name, the
// options it takes and the function that runs it. Each verb lives in a file
// of its own (importar.cpp, exportar.cpp, ...), which turns the words it is
// given (Args) into options of its own types and does the work.
//
// Adding a verb: write its file with a run function declared here, add its
// row to verbs() with the origins it reads, and its --help text to
// help/src/help.cpp (the manual page is made from the same text). A test
// checks that every row has its help.
//
// Every run function answers with the program's exit status: 0 done, 1 the
// work failed (bad data, a file refused), 2 a usage error; and says why on
// `err`, in Spanish, starting "kamo-datos: ".
#pragma once

#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "store/origin.h"
#include "store/server_rights.h"

namespace kamo::datos {

// An option a verb takes: a switch ("--csv"), or one that takes the next word
// as its value ("--clave CLAVE"), which may be a data origin ("--datos
// ORIGEN"): an origin whose connection carries a password is refused.
struct Option {
  enum Kind { Value, Switch, Origin };
  std::string_view name;
  Kind kind = Value;
};

// The words after the verb, split by the verb's own option table.
class Args {
 public:
  const std::vector<std::string>& positional() const { return positional_; }
  bool has(std::string_view option) const { return values_.count(std::string(option)) != 0; }
  // The value given last to `option`; none when it was not given.
  std::optional<std::string> value(std::string_view option) const;
  // Where the data is: --datos ORIGEN (or --dir), else the current folder.
  store::Origin origin() const;
  // What the origins given would risk, said before the verb runs (Spanish).
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  friend bool parseArgs(const std::vector<std::string>& words, const std::vector<Option>& options, Args& args,
                        bool& help, std::string& error);
  std::vector<std::string> positional_;
  std::map<std::string, std::string> values_;  // a switch: ""
  std::vector<std::string> warnings_;
};

// Splits `words` (the verb first) by `options`; "--help" and "-h" set `help`.
// An option the verb does not take, one missing its value, or an origin with
// a password is `error`.
bool parseArgs(const std::vector<std::string>& words, const std::vector<Option>& options, Args& args, bool& help,
               std::string& error);

using RunVerb = int (*)(const Args& args, std::ostream& out, std::ostream& err);

struct Verb {
  std::string_view name;
  std::vector<Option> options;  // besides --help
  RunVerb run;
  // The preconditions run() may take for granted, checked by the dispatcher
  // (run) before it calls the verb, so that no verb can skip one: the
  // origins, named by their options, that must be there before any file in
  // them is looked at ("--datos" also stands for --dir and for the current
  // folder when neither is given). A folder that does not exist, or is not
  // a folder, is said plainly (checkOrigin); a server is checked when a file
  // is opened. An option not given is the verb's own usage error.
  std::vector<std::string_view> existingOrigins;
};

// Checks the verb's preconditions for `args`: false with the reason in
// `problem` (the work failed: status 1).
bool preconditionsHold(const Verb& verb, const Args& args, std::string& problem);

// A verb that writes its data to standard output (exportar) and then fails
// takes that data back: when `out` is the program's standard output and it
// is a file, the file is cut back to what it held when the program started,
// and the next write goes where the data began. Called before the failure's
// message, so that a message sent to the same file (> log 2>&1) stays.
// Nothing for any other stream.
void withdrawData(std::ostream& out);

// Every verb, in the order the general help lists them.
const std::vector<Verb>& verbs();
const Verb* verbNamed(std::string_view name);

// The options of every verb that reads an origin's data.
inline const Option kDatos{"--datos", Option::Origin}, kDir{"--dir", Option::Origin};

// --- the verbs (one file each, or one file a small family) -------------------
int runImportar(const Args& args, std::ostream& out, std::ostream& err);    // importar.cpp
int runExportar(const Args& args, std::ostream& out, std::ostream& err);    // exportar.cpp
int runVerificar(const Args& args, std::ostream& out, std::ostream& err);   // verificar.cpp
int runReconstruir(const Args& args, std::ostream& out, std::ostream& err); // verificar.cpp
int runDemo(const Args& args, std::ostream& out, std::ostream& err);        // demo.cpp
int runPlanilla(const Args& args, std::ostream& out, std::ostream& err);    // planilla.cpp
int runResumen(const Args& args, std::ostream& out, std::ostream& err);     // resumen.cpp
int runBoletin(const Args& args, std::ostream& out, std::ostream& err);     // boletin.cpp
int runMigrar(const Args& args, std::ostream& out, std::ostream& err);      // copias.cpp
int runRespaldar(const Args& args, std::ostream& out, std::ostream& err);   // copias.cpp
int runRestaurar(const Args& args, std::ostream& out, std::ostream& err);   // copias.cpp
int runRescatar(const Args& args, std::ostream& out, std::ostream& err);    // rescatar.cpp
int runHistorial(const Args& args, std::ostream& out, std::ostream& err);   // historial.cpp
int runPermisos(const Args& args, std::ostream& out, std::ostream& err);    // permisos.cpp
int runDocentes(const Args& args, std::ostream& out, std::ostream& err);    // docentes.cpp

// permisos' work, which docentes ends with: the files brought to the current
// format, the rights granted, what was granted said on `out`.
int grantTeachersRights(const store::Origin& origin, const store::ServerRoles& roles, std::ostream& out,
                        std::ostream& err);

}  // namespace kamo::datos
