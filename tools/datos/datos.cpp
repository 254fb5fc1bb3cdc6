// kamo-datos' entry point: the verb looked up in the verb table (verbs.cpp),
// its words split by the verb's own options, and the verb run.
#include "datos.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <iostream>

#include "common.h"
#include "help/help.h"
#include "school/school.h"
#include "verbs.h"
#include "store/failure_text.h"

namespace kamo::datos {

std::optional<std::string> Args::value(std::string_view option) const {
  const auto it = values_.find(std::string(option));
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

store::Origin Args::origin() const {
  const auto where = value("--datos");
  return where ? store::Origin::parse(*where) : store::Origin{};
}

bool parseArgs(const std::vector<std::string>& words, const std::vector<Option>& options, Args& args, bool& help,
               std::string& error) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string& a = words[i];
    if (a == "--help" || a == "-h") {
      help = true;
      continue;
    }
    if (a.rfind("--", 0) != 0) {
      args.positional_.push_back(a);
      continue;
    }
    const Option* known = nullptr;
    for (const Option& o : options)
      if (o.name == a) known = &o;
    if (!known) {
      error = "opción desconocida: " + shown(a);
      return false;
    }
    std::string value;
    if (known->kind != Option::Switch) {
      if (i + 1 >= words.size()) {
        error = "falta el valor de " + a;
        return false;
      }
      value = words[++i];
    }
    if (known->kind == Option::Origin && store::Origin::parse(value).hasPassword()) {
      error = a + ": " + school::passwordInOriginMessage();
      return false;
    }
    if (known->kind == Option::Origin)
      if (const std::string warning = store::Origin::parse(value).tlsWarning(); !warning.empty())
        args.warnings_.push_back(a + ": " + warning);
    // --dir is the older name of --datos; the last one given counts.
    args.values_[a == "--dir" ? "--datos" : a] = value;
  }
  return true;
}

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "ayuda") {
    (args.empty() ? err : out) << help::helpText(help::datos());
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    out << help::versionText("kamo-datos");
    return 0;
  }
  const Verb* verb = verbNamed(args[0]);
  if (!verb) {
    err << "kamo-datos: verbo desconocido: " << shown(args[0]) << "\n\n" << help::helpText(help::datos());
    return 2;
  }
  Args parsed;
  bool wantsHelp = false;
  std::string error;
  if (!parseArgs(args, verb->options, parsed, wantsHelp, error)) return usage(err, verb->name, error);
  if (wantsHelp) {
    if (const help::Verb* text = help::datosVerb(verb->name)) {
      out << text->text;
      return 0;
    }
    return fail(err, "el verbo " + std::string(verb->name) + " no tiene ayuda; vea kamo-datos --help");
  }
  for (const std::string& warning : parsed.warnings()) err << "kamo-datos: aviso: " << warning << "\n";
  if (!preconditionsHold(*verb, parsed, error)) return fail(err, error);
  return verb->run(parsed, out, err);
}

namespace {
// Standard output when it is a file (> libreta.csv, or >> to add to one):
// what the file held before the command.
struct StandardOutput {
  bool file = false;
  off_t size = 0;
} standardOutput;
}  // namespace

void withdrawData(std::ostream& out) {
  if (&out != &std::cout || !standardOutput.file) return;
  std::cout.flush();
  if (::ftruncate(STDOUT_FILENO, standardOutput.size) != 0) {
    std::cerr << "kamo-datos: no se pudo quitar de la salida la exportación sin terminar: " << store::systemFailure(errno)
              << "\n";
    return;
  }
  // Opened without O_APPEND (>), the file's offset is still past the data:
  // a message written next (2>&1 shares it) would leave a hole before it.
  (void)::lseek(STDOUT_FILENO, standardOutput.size, SEEK_SET);
}

int runProgram(const std::vector<std::string>& args) {
  struct stat st {};
  standardOutput.file = ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
  standardOutput.size = st.st_size;
  const int status = run(args, std::cout, std::cerr);
  std::cout.flush();
  return status;
}

}  // namespace kamo::datos
