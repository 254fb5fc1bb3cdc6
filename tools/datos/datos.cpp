#include "datos.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>

#include "csv.h"
#include "historial.h"
#include "dictionary/records.h"
#include "help/help.h"
#include "school/school.h"
#include "store/codepage.h"
#include "store/data_file.h"

namespace kamo::datos {
namespace {

namespace fs = std::filesystem;

using school::explain;
using school::holds;

struct Options {
  std::vector<std::string> positional;
  store::Origin origin;  // --datos (or --dir): a folder or a server
  std::string clave;
  std::string campos;
  bool hasClave = false;
  bool hasCampos = false;
  std::string pdf;
  bool hasPdf = false;
  std::string separador;
  bool hasSeparador = false;
  std::string salida;
  bool hasSalida = false;
  std::optional<store::Origin> desde, hacia;
  bool todas = false;  // planilla --todas
  bool csv = false, desactivar = false, activar = false;  // historial
  std::string registro, materia, legajo, desdeText, hastaText;
  std::string unPdf;
  bool hasUnPdf = false;
  bool help = false;
};

// Parses the words after the verb. `allowed` lists the options the verb takes.
bool parseOptions(const std::vector<std::string>& args, const std::set<std::string>& allowed, Options& o,
                  std::string& error) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      o.help = true;
    } else if ((a == "--todas" || a == "--csv" || a == "--desactivar" || a == "--activar") && allowed.count(a)) {
      (a == "--todas" ? o.todas : a == "--csv" ? o.csv : a == "--desactivar" ? o.desactivar : o.activar) = true;
    } else if (a.rfind("--", 0) == 0) {
      if (!allowed.count(a)) {
        error = "opción desconocida: " + a;
        return false;
      }
      if (i + 1 >= args.size()) {
        error = "falta el valor de " + a;
        return false;
      }
      const std::string& v = args[++i];
      if (a == "--dir" || a == "--datos") o.origin = store::Origin::parse(v);
      if (a == "--clave") o.clave = v, o.hasClave = true;
      if (a == "--campos") o.campos = v, o.hasCampos = true;
      if (a == "--pdf") o.pdf = v, o.hasPdf = true;
      if (a == "--un-pdf") o.unPdf = v, o.hasUnPdf = true;
      if (a == "--separador") o.separador = v, o.hasSeparador = true;
      if (a == "--salida") o.salida = v, o.hasSalida = true;
      if (a == "--desde") o.desde = store::Origin::parse(v), o.desdeText = v;
      if (a == "--hasta") o.hastaText = v;
      if (a == "--hacia") o.hacia = store::Origin::parse(v);
      if (a == "--registro") o.registro = v;
      if (a == "--materia") o.materia = v;
      if (a == "--legajo") o.legajo = v;
    } else {
      o.positional.push_back(a);
    }
  }
  return true;
}

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// A file named by its label (KALIBRETA) or its name on disk (KALIBRETA.TPS),
// in any letter case.
const store::FileDesc* fileByName(const std::string& name) {
  for (const store::FileDesc* f : school::dataFiles())
    if (sameIgnoringCase(f->label, name) || sameIgnoringCase(f->diskName, name)) return f;
  return nullptr;
}

// A folder that does not exist, or is not a folder, is said so plainly before
// any file in it is looked at.
bool checkFolder(const std::string& dir, std::string& message) {
  std::error_code ec;
  const auto st = fs::status(dir, ec);
  if (st.type() == fs::file_type::not_found) {
    message = "la carpeta " + dir + " no existe";
    return false;
  }
  if (ec) {
    message = "no se puede acceder a la carpeta " + dir + " (" + ec.message() + ")";
    return false;
  }
  if (!fs::is_directory(st)) {
    message = dir + " no es una carpeta";
    return false;
  }
  return true;
}

// A folder must exist before its files are looked at; a server is checked
// when a file is opened.
bool checkOrigin(const store::Origin& origin, std::string& message) {
  return origin.server() || checkFolder(origin.where, message);
}

// What a message about a damaged file adds: how to save what is left of it.
std::string rescueHint(const store::Status& s) {
  if (s.code() != store::kFileDamaged) return {};
  return ". Para copiar a otra carpeta los registros que todavía se pueden leer: kamo-datos rescatar --hacia CARPETA";
}

// A file written under a private name in the folder of `path` and put at
// `path` only when finish() is called; destroyed before that, it is removed,
// and whatever was at `path` stays as it was.
class PartialFile {
 public:
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile() {
    if (temp_.empty()) return;
    stream_.close();
    std::error_code ec;
    fs::remove(temp_, ec);
  }

  bool start(const std::string& path, std::string& problem) {
    const fs::path p(path);
    std::error_code ec;
    if (fs::is_directory(p, ec)) {
      problem = path + " es una carpeta";
      return false;
    }
    path_ = path;
    temp_ = (p.parent_path() / ("." + p.filename().string() + "." + std::to_string(::getpid()) + ".parcial")).string();
    stream_.open(temp_, std::ios::binary | std::ios::trunc);
    if (!stream_) {
      problem = "no se puede escribir " + path;
      temp_.clear();
      return false;
    }
    return true;
  }

  std::ostream& stream() { return stream_; }

  // The file, complete and on disk, at its name.
  bool finish(std::string& problem) {
    stream_.close();
    bool done = !stream_.fail();
    if (done) {
      const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
      done = fd >= 0 && ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
    }
    std::error_code ec;
    if (done) fs::rename(temp_, path_, ec);
    if (!done || ec) {
      problem = "no se pudo escribir " + path_ + (ec ? " (" + ec.message() + ")" : std::string());
      return false;
    }
    temp_.clear();
    return true;
  }

 private:
  std::string path_, temp_;
  std::ofstream stream_;
};

int fail(std::ostream& err, const std::string& message) {
  err << "kamo-datos: " << message << "\n";
  return 1;
}

int usage(std::ostream& err, const std::string& verb, const std::string& message) {
  err << "kamo-datos: " << message << "\n" << "Ayuda: kamo-datos " << verb << " --help\n";
  return 2;
}

// A column of a CSV or of an export: a field, or the memo (field == -1).
struct Column {
  std::string label;
  int field;
};

bool columnOf(const store::FileDesc& f, const std::string& label, Column& c) {
  if (f.hasMemo() && label == f.memo.label) {
    c = {label, -1};
    return true;
  }
  const int i = f.findField(label);
  if (i < 0) return false;
  c = {label, i};
  return true;
}

// --- importar --------------------------------------------------------------------

// A memo may hold line breaks and tabs; any other control character, like
// one in a field, is no text a teacher typed.
bool memoControlFree(const std::string& t) {
  for (const char c : t)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

std::string plural(std::int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Reads, checks and adds the CSV's records one at a time inside one
// transaction: memory stays the same whatever the CSV's size, and any error
// rolls back everything this import added (and nothing else: the data file
// may be shared, so it is never removed, even when this import created it).
int importar(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.positional.size() != 2) return usage(err, "importar", "se esperan CSV y ARCHIVO");
  const store::FileDesc* desc = fileByName(o.positional[1]);
  if (!desc) return usage(err, "importar", "archivo desconocido: " + o.positional[1]);
  std::ifstream in(o.positional[0], std::ios::binary);
  if (!in) return fail(err, "no se puede leer " + o.positional[0]);
  const std::string nothing = "; no se agregó nada";
  CsvReader reader(in);
  CsvRecord row;
  if (!reader.next(row)) {
    if (!reader.error().empty()) return fail(err, o.positional[0] + ": " + reader.error() + nothing);
    return fail(err, o.positional[0] + ": falta la fila de encabezados" + nothing);
  }
  const bool decimalComma = reader.separator() == ';';

  std::vector<Column> columns;
  std::set<std::string> seen;
  for (const std::string& label : row.fields) {
    Column c;
    if (!columnOf(*desc, label, c))
      return fail(err, "línea 1, columna «" + label + "»: no es un campo de " + std::string(desc->label) + nothing);
    if (!seen.insert(label).second)
      return fail(err, "línea 1, columna «" + label + "»: aparece dos veces" + nothing);
    columns.push_back(c);
  }

  std::string folderProblem;
  if (!checkOrigin(o.origin, folderProblem)) return fail(err, folderProblem + nothing);
  store::DataFile file(*desc, o.origin);
  if (!holds(o.origin, *desc)) {
    // Another station may create it at the same moment; then its file is used.
    if (store::Status s = file.create(); !s.ok() && s.code() != store::kFileExists)
      return fail(err, std::string(desc->diskName) + ": no se pudo crear: " + explain(s) + nothing);
  }
  auto abandon = [&](const std::string& message) {
    if (file.inTransaction()) (void)file.rollback();
    file.close();
    return fail(err, message + nothing);
  };
  if (store::Status s = file.open(store::kSharedReadWrite); !s.ok())
    return abandon(std::string(desc->diskName) + ": " + explain(s));
  if (store::Status s = file.begin(10); !s.ok())
    return abandon(std::string(desc->diskName) + ": " + explain(s));

  std::string ansi;
  std::int64_t added = 0;
  while (reader.next(row)) {
    const std::string where = "línea " + std::to_string(row.line);
    if (row.fields.size() != columns.size())
      return abandon(where + ": tiene " + std::to_string(row.fields.size()) + " campos y el encabezado " +
                     std::to_string(columns.size()));
    file.clearBuffer();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const std::string at = where + ", columna «" + columns[c].label + "»: ";
      if (store::Status s = store::cp::utf8ToAnsi(row.fields[c], ansi); !s.ok()) return abandon(at + explain(s));
      if (columns[c].field < 0) {
        if (!memoControlFree(ansi)) return abandon(at + "el texto tiene un carácter de control");
        if (ansi.size() > desc->memo.size)
          return abandon(at + "el texto tiene " + std::to_string(ansi.size()) + " caracteres y el memo admite " +
                         std::to_string(desc->memo.size));
        std::copy(ansi.begin(), ansi.end(), file.memo());
        continue;
      }
      const store::FieldDesc& field = desc->fields[columns[c].field];
      if (field.type == store::FieldType::Decimal && ansi.find(decimalComma ? '.' : ',') != std::string::npos)
        return abandon(at + "«" + row.fields[c] + "»: " +
                       (decimalComma ? "los decimales llevan coma en un CSV separado por punto y coma"
                                     : "los decimales llevan punto en un CSV separado por comas"));
      if (store::Status s = store::fieldFromText(field, ansi, file.record()); !s.ok()) return abandon(at + explain(s));
    }
    if (store::Status s = file.add(); !s.ok()) return abandon(where + ": " + explain(s));
    ++added;
  }
  if (!reader.error().empty()) return abandon(o.positional[0] + ": " + reader.error());
  if (store::Status s = file.commit(); !s.ok()) return abandon(std::string(desc->diskName) + ": " + explain(s));
  file.close();
  out << plural(added, "registro agregado", "registros agregados") << " a " << desc->diskName << "\n";
  return 0;
}

// --- exportar ----------------------------------------------------------------------

int exportar(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.positional.size() != 1) return usage(err, "exportar", "se espera ARCHIVO");
  const store::FileDesc* desc = fileByName(o.positional[0]);
  if (!desc) return usage(err, "exportar", "archivo desconocido: " + o.positional[0]);
  char separator = ',';
  if (o.hasSeparador) {
    if (o.separador != "," && o.separador != ";")
      return usage(err, "exportar", "el separador es «,» o «;», no «" + o.separador + "»");
    separator = o.separador[0];
  }
  int key = -1;
  if (o.hasClave) {
    key = desc->findKey(o.clave);
    if (key < 0) return usage(err, "exportar", "«" + o.clave + "» no es una clave de " + std::string(desc->label));
  }
  std::vector<Column> columns;
  if (o.hasCampos) {
    std::stringstream list(o.campos);
    std::string label;
    while (std::getline(list, label, ',')) {
      Column c;
      if (!columnOf(*desc, label, c))
        return usage(err, "exportar", "«" + label + "» no es un campo de " + std::string(desc->label));
      columns.push_back(c);
    }
    if (columns.empty()) return usage(err, "exportar", "--campos no nombra ningún campo");
  } else {
    for (std::size_t i = 0; i < desc->fields.size(); ++i)
      columns.push_back({std::string(desc->fields[i].label), static_cast<int>(i)});
    if (desc->hasMemo()) columns.push_back({std::string(desc->memo.label), -1});
  }

  std::string folderProblem;
  if (!checkOrigin(o.origin, folderProblem)) return fail(err, folderProblem);
  store::DataFile file(*desc, o.origin);
  const std::string name(desc->diskName);
  if (store::Status s = file.open(store::kSharedReadOnly); !s.ok())
    return fail(err, name + ": " + explain(s) + rescueHint(s));
  (void)file.send("QUICKSCAN=on");
  // One snapshot from the first line to the last: an import that another
  // station commits meanwhile is in the export whole or not at all.
  if (store::Status s = file.beginRead(); !s.ok()) return fail(err, name + ": " + explain(s));
  if (store::Status s = key < 0 ? file.setPhysical() : file.setKey(key); !s.ok())
    return fail(err, name + ": " + explain(s));

  // --salida: the text goes to a private file beside the named one, which
  // takes the name only when the export is complete.
  PartialFile partial;
  if (o.hasSalida)
    if (std::string problem; !partial.start(o.salida, problem)) return fail(err, problem);
  std::ostream& dest = o.hasSalida ? partial.stream() : out;

  // A spreadsheet set to Spanish reads ';' with decimal commas, and needs the
  // byte-order mark to take the text as UTF-8.
  std::string text = separator == ';' ? "\xEF\xBB\xBF" : "";
  std::vector<std::string> values;
  for (const Column& c : columns) values.push_back(c.label);
  writeCsvRecord(values, text, separator);
  store::Status s;
  while ((s = file.next()).ok()) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].field < 0) {
        std::string_view memo(file.memo(), desc->memo.size);
        while (!memo.empty() && memo.back() == ' ') memo.remove_suffix(1);
        values[c] = store::cp::ansiToUtf8(memo);
      } else {
        const store::FieldDesc& field = desc->fields[columns[c].field];
        values[c] = store::cp::ansiToUtf8(store::fieldToText(field, file.record()));
        if (separator == ';' && field.type == store::FieldType::Decimal)
          std::replace(values[c].begin(), values[c].end(), '.', ',');
      }
    }
    writeCsvRecord(values, text, separator);
    if (text.size() > (1 << 16)) {
      dest << text;
      text.clear();
    }
  }
  (void)file.commit();
  if (s.code() != store::kRecordNotAvailable)
    return fail(err, name + ": " + explain(s) +
                         (o.hasSalida ? "; no se escribió " + o.salida
                                      : "; la exportación quedó sin terminar y no debe usarse") +
                         rescueHint(s));
  dest << text;
  dest.flush();
  if (!dest) return fail(err, "no se pudo escribir " + (o.hasSalida ? o.salida : std::string("la salida")));
  if (o.hasSalida)
    if (std::string problem; !partial.finish(problem)) return fail(err, problem);
  return 0;
}

// --- verificar y reconstruir ----------------------------------------------------------

std::vector<const store::FileDesc*> presentFiles(const store::Origin& origin) {
  std::vector<const store::FileDesc*> present;
  for (const store::FileDesc* f : school::dataFiles())
    if (holds(origin, *f)) present.push_back(f);
  return present;
}

int verificar(const Options& o, std::ostream& out, std::ostream& err) {
  std::string folderProblem;
  if (!checkOrigin(o.origin, folderProblem)) return fail(err, folderProblem);
  const auto present = presentFiles(o.origin);
  if (present.empty()) {
    out << "No hay archivos de datos de KAMO en " << o.origin.describe() << ".\n";
    return 0;
  }
  // Which engine keeps the files, and how (for a folder: its journal mode).
  out << "Datos: " << store::DataFile(*present.front(), o.origin).engineDescription() << "\n";
  bool sound = true, damaged = false;
  for (const store::FileDesc* desc : present) {
    store::DataFile file(*desc, o.origin);
    if (store::Status s = file.open(store::kSharedReadOnly); !s.ok()) {
      out << desc->diskName << ": " << explain(s) << "\n";
      sound = false;
      damaged = damaged || s.code() == store::kFileDamaged;
      continue;
    }
    // Whatever was found is reported, even when a later step fails.
    std::vector<std::string> problems;
    std::int64_t count = 0;
    const store::Status checked = file.verify(problems);
    const store::Status counted = checked.ok() ? file.recordCount(count) : store::Status();
    if (!checked.ok()) problems.push_back(explain(checked));
    if (!counted.ok()) problems.push_back("no se pudieron contar los registros: " + explain(counted));
    const std::string records = checked.ok() && counted.ok() ? plural(count, "registro", "registros") + ", " : "";
    if (problems.empty()) {
      out << desc->diskName << ": " << records << "todo en orden\n";
    } else {
      sound = false;
      out << desc->diskName << ": " << records << plural(static_cast<std::int64_t>(problems.size()), "problema", "problemas")
          << ":\n";
      for (const std::string& p : problems) out << "  " << p << "\n";
      damaged = damaged || checked.code() == store::kFileDamaged ||
                std::any_of(problems.begin(), problems.end(), [](const std::string& p) {
                  return p.find("dañad") != std::string::npos || p.rfind("contenedor:", 0) == 0;
                });
    }
    if (!file.checksRecordSums())
      out << "  formato 1, de una versión anterior de KAMO: sus registros no tienen sumas de comprobación, así que "
             "no se pudo comprobar su contenido; se agregan la primera vez que el archivo se abra para escribir\n";
  }
  if (damaged)
    out << "Para copiar a otra carpeta los registros que todavía se pueden leer: kamo-datos rescatar --hacia "
           "CARPETA\n";
  return sound ? 0 : 1;
}

int reconstruir(const Options& o, std::ostream& out, std::ostream& err) {
  std::string folderProblem;
  if (!checkOrigin(o.origin, folderProblem)) return fail(err, folderProblem);
  const auto present = presentFiles(o.origin);
  if (present.empty()) {
    out << "No hay archivos de datos de KAMO en " << o.origin.describe() << ".\n";
    return 0;
  }
  bool done = true;
  for (const store::FileDesc* desc : present) {
    store::DataFile file(*desc, o.origin);
    if (store::Status s = file.rebuildKeys(); !s.ok()) {
      err << "kamo-datos: " << desc->diskName << ": " << explain(s) << "\n";
      done = false;
      continue;
    }
    out << desc->diskName << ": claves reconstruidas\n";
  }
  return done ? 0 : 1;
}

int planilla(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.todas) {
    if (!o.positional.empty() || o.hasPdf || (!o.hacia && !o.hasUnPdf))
      return usage(err, "planilla", "--todas va con --hacia CARPETA o --un-pdf SALIDA.pdf, sin número de materia");
    if (o.hacia && o.hacia->server()) return usage(err, "planilla", "--hacia es una carpeta");
    return writeAllPlanillas(o.origin, o.hacia ? o.hacia->where : std::string(), o.unPdf, out, err);
  }
  if (o.hacia || o.hasUnPdf) return usage(err, "planilla", "--hacia y --un-pdf van con --todas");
  if (o.positional.size() != 1 || !o.hasPdf) return usage(err, "planilla", "se esperan NRO_REGISTRO y --pdf SALIDA.pdf");
  std::int32_t nro = 0;
  {
    const std::string& t = o.positional[0];
    auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), nro);
    if (ec != std::errc() || ptr != t.data() + t.size())
      return usage(err, "planilla", "«" + t + "» no es un número de materia");
  }
  std::string message;
  const int pages = writePlanillaPdf(o.origin, nro, o.pdf, message);
  if (pages < 0) return fail(err, message);
  out << message << "\n";
  return 0;
}

// --- historial ---------------------------------------------------------------------------

// A whole number for an option, or nothing with a usage error said.
bool numberOption(const std::string& name, const std::string& text, std::int64_t& n, std::string& error) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (ec == std::errc() && ptr == text.data() + text.size() && n > 0) return true;
  error = "«" + text + "» no es un número válido para " + name;
  return false;
}

// DD/MM/YYYY as the UTC time of that day's start, plus `days`.
bool dayOption(const std::string& name, const std::string& text, int days, std::int64_t& ms, std::string& error) {
  store::Date d{};
  if (!store::Date::parse(text, d).ok() || d.empty()) {
    error = "«" + text + "» no es una fecha DD/MM/AAAA para " + name;
    return false;
  }
  struct tm t {};
  t.tm_mday = d.day() + days;
  t.tm_mon = d.month() - 1;
  t.tm_year = d.year() - 1900;
  ms = static_cast<std::int64_t>(timegm(&t)) * 1000;
  return true;
}

int historialVerb(const Options& o, std::ostream& out, std::ostream& err) {
  HistorialOptions h;
  h.origin = o.origin;
  h.csv = o.csv;
  if (o.desactivar && o.activar) return usage(err, "historial", "--activar o --desactivar, no los dos");
  if (o.desactivar || o.activar) h.switchTo = o.activar ? 1 : 0;
  if (o.positional.size() > 1) return usage(err, "historial", "argumento de más: " + o.positional[1]);
  if (h.switchTo >= 0 && o.positional.empty()) return usage(err, "historial", "falta el ARCHIVO");
  h.file = o.positional.empty() ? &KALIBRETA : fileByName(o.positional[0]);
  if (!h.file) return usage(err, "historial", "archivo desconocido: " + o.positional[0]);
  std::string error;
  std::int64_t n = 0;
  if (!o.registro.empty()) {
    if (!numberOption("--registro", o.registro, n, error)) return usage(err, "historial", error);
    h.registro = n;
  }
  for (auto [option, text, target] : {std::tuple{"--materia", &o.materia, &h.materia},
                                      std::tuple{"--legajo", &o.legajo, &h.legajo}}) {
    if (text->empty()) continue;
    if (h.file->findField(std::string(h.file->prefix) + (target == &h.materia ? ":COD_MATERIA" : ":NRO_LEGAJO")) < 0)
      return usage(err, "historial", std::string(option) + " vale solo para KALIBRETA");
    if (!numberOption(option, *text, n, error) || n > INT32_MAX) return usage(err, "historial", error);
    *target = static_cast<std::int32_t>(n);
  }
  std::int64_t ms = 0;
  if (!o.desdeText.empty()) {
    if (!dayOption("--desde", o.desdeText, 0, ms, error)) return usage(err, "historial", error);
    h.desdeMs = ms;
  }
  if (!o.hastaText.empty()) {
    if (!dayOption("--hasta", o.hastaText, 1, ms, error)) return usage(err, "historial", error);
    h.hastaMs = ms - 1;
  }
  if (std::string message; !checkOrigin(o.origin, message)) return fail(err, message);
  return historial(h, out, err);
}

// --- migrar ------------------------------------------------------------------------------

// Copies the files one snapshot each, inside one write transaction per
// target file; the targets commit only when every file is copied, and a
// failure removes the empty targets this run made.
// `whileWorking`: teachers may be saving meanwhile (respaldar), so the copy is
// compared with the snapshot it was taken from and not with the origin as it
// is afterwards.
int copyBetween(const store::Origin& from, const store::Origin& to, bool whileWorking, std::ostream& out,
                std::ostream& err);

int migrar(const Options& o, std::ostream& out, std::ostream& err) {
  if (!o.desde || !o.hacia || !o.positional.empty()) return usage(err, "migrar", "se esperan --desde ORIGEN y --hacia ORIGEN");
  if (o.desde->kind == o.hacia->kind && o.desde->where == o.hacia->where)
    return usage(err, "migrar", "el origen y el destino son el mismo");
  return copyBetween(*o.desde, *o.hacia, false, out, err);
}

// A consistent copy of the origin's files in a new folder while teachers
// keep working: each file is copied from one snapshot of it.
int respaldar(const Options& o, std::ostream& out, std::ostream& err) {
  if (!o.hacia || o.hacia->server() || !o.positional.empty())
    return usage(err, "respaldar", "se espera --hacia CARPETA");
  std::error_code ec;
  if (!o.origin.server() && fs::equivalent(fs::path(o.origin.where), fs::path(o.hacia->where), ec))
    return usage(err, "respaldar", "el respaldo va a otra carpeta");
  const int status = copyBetween(o.origin, *o.hacia, true, out, err);
  if (status == 0) out << "Respaldo en " << o.hacia->where << ".\n";
  return status;
}

// Puts a backup's files in place of the origin's, checked first, and only
// while no station has them open.
int restaurar(const Options& o, std::ostream& out, std::ostream& err) {
  if (!o.desde || o.desde->server() || !o.positional.empty())
    return usage(err, "restaurar", "se espera --desde CARPETA");
  if (o.origin.server())
    return fail(err, "un respaldo se restaura en una carpeta; en un servidor, cópielo con kamo-datos migrar hacia una "
                     "base de datos vacía");
  std::string problem;
  if (!checkFolder(o.desde->where, problem) || !checkFolder(o.origin.where, problem)) return fail(err, problem);
  const auto backup = presentFiles(*o.desde);
  if (backup.empty()) return fail(err, "no hay archivos de datos de KAMO en " + o.desde->where);
  for (const store::FileDesc* f : backup) {
    store::DataFile b(*f, *o.desde);
    std::vector<std::string> problems;
    store::Status s = b.open(store::kSharedReadOnly);
    if (s.ok()) s = b.verify(problems);
    if (!s.ok()) problems.push_back(explain(s));
    if (!problems.empty())
      return fail(err, std::string(f->diskName) + " del respaldo: " + problems.front() + "; no se restauró nada");
  }
  // First every file, checked; then every file, replaced.
  for (const store::FileDesc* f : backup) {
    store::DataFile target(*f, o.origin);
    if (store::Status s = target.replaceWith((fs::path(o.desde->where) / f->diskName).string(), true); !s.ok())
      return fail(err, std::string(f->diskName) + ": " + explain(s) + "; no se restauró nada");
  }
  for (const store::FileDesc* f : backup) {
    store::DataFile target(*f, o.origin);
    const std::string from = (fs::path(o.desde->where) / f->diskName).string();
    if (store::Status s = target.replaceWith(from); !s.ok()) {
      const bool first = f == backup.front();
      return fail(err, std::string(f->diskName) + ": " + explain(s) +
                           (first ? "; no se restauró nada" : "; los archivos anteriores sí se restauraron"));
    }
    std::int64_t count = 0;
    store::DataFile check(*f, o.origin);
    if (check.open(store::kSharedReadOnly).ok()) (void)check.recordCount(count);
    out << f->diskName << ": " << plural(count, "registro restaurado", "registros restaurados") << "\n";
  }
  return 0;
}

// --- rescatar ----------------------------------------------------------------------------

// Why a rescue could not read a record, as the staff should read it.
std::string lossReason(const store::Status& why) {
  if (why.code() == store::kFileDamaged || why.code() == store::kStorageError) return why.detail();
  return explain(why);
}

// Copies what can still be read of the origin's files (or of the one named)
// into new files in another folder, never writing to the files it reads.
int rescatar(const Options& o, std::ostream& out, std::ostream& err) {
  if (!o.hacia || o.hacia->server() || o.positional.size() > 1)
    return usage(err, "rescatar", "se espera --hacia CARPETA y, si se rescata uno solo, ARCHIVO");
  const store::FileDesc* only = nullptr;
  if (!o.positional.empty() && !(only = fileByName(o.positional[0])))
    return usage(err, "rescatar", "archivo desconocido: " + o.positional[0]);
  std::string problem;
  if (!checkOrigin(o.origin, problem)) return fail(err, problem);
  const std::string target = o.hacia->where;
  std::error_code ec;
  if (!o.origin.server() && fs::equivalent(fs::path(o.origin.where), fs::path(target), ec))
    return usage(err, "rescatar", "el rescate va a otra carpeta");
  std::vector<const store::FileDesc*> files;
  if (only) {
    if (!holds(o.origin, *only)) return fail(err, std::string(only->diskName) + " no existe en " + o.origin.describe());
    files.push_back(only);
  } else {
    files = presentFiles(o.origin);
    if (files.empty()) return fail(err, "no hay archivos de datos de KAMO en " + o.origin.describe());
  }
  // Into a folder with no data file (nor a log of one): nothing is ever
  // replaced, and nothing is mixed with what was there.
  for (const store::FileDesc* f : school::dataFiles())
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
      const std::string name = std::string(f->diskName) + suffix;
      if (fs::exists(fs::symlink_status(fs::path(target) / name)))
        return fail(err, target + " ya tiene " + name + "; rescatar no reemplaza archivos: elija una carpeta vacía");
    }
  fs::create_directories(target, ec);
  if (ec) return fail(err, "no se puede crear la carpeta " + target + ": " + ec.message());

  bool whole = true;
  for (const store::FileDesc* f : files) {
    const std::string name(f->diskName);
    store::DataFile source(*f, o.origin), copy(*f, *o.hacia);
    if (store::Status s = source.openUntouched(); !s.ok()) {
      out << name << ": no se pudo abrir: " << explain(s) << "; no se rescató nada de él\n";
      whole = false;
      continue;
    }
    // One snapshot of what is left, if the file still gives one.
    const bool snapshot = source.beginRead().ok();
    std::vector<store::RescueLoss> lost;
    std::int64_t copied = 0;
    store::Status s = copy.create();
    if (s.ok()) s = copy.open(store::kSharedReadWrite);
    if (s.ok()) s = copy.begin(10);
    if (s.ok()) s = copy.rescueFrom(source, lost, copied);
    if (s.ok()) s = copy.commit();
    if (snapshot) (void)source.commit();
    source.close();
    if (!s.ok()) {
      if (copy.inTransaction()) (void)copy.rollback();
      copy.close();
      (void)copy.removeIfEmpty();
      return fail(err, name + ": " + explain(s) + "; el rescate se detuvo" +
                           (f == files.front() ? std::string() : " (los archivos anteriores sí se rescataron)"));
    }
    out << name << ": " << plural(copied, "registro rescatado", "registros rescatados");
    if (lost.empty()) {
      out << ", todos\n";
    } else {
      whole = false;
      out << "; sin rescatar:\n";
      for (const store::RescueLoss& l : lost) {
        const std::string n = std::to_string(l.recno);
        switch (l.kind) {
          case store::RescueLoss::Record: out << "  registro " << n; break;
          case store::RescueLoss::Memo: out << "  el memo del registro " << n << " (el registro sí se rescató)"; break;
          case store::RescueLoss::Rest: out << "  los registros desde el " << n << " en adelante"; break;
        }
        out << ": " << lossReason(l.why) << "\n";
      }
    }
    // The copy is checked like any file.
    std::vector<std::string> problems;
    copy.close();
    s = copy.open(store::kSharedReadOnly);
    if (s.ok()) s = copy.verify(problems);
    if (!s.ok()) problems.push_back(explain(s));
    for (const std::string& p : problems) {
      err << "kamo-datos: " << name << " en " << target << ": " << p << "\n";
      whole = false;
    }
  }
  out << "Rescate en " << target << ". Revíselo con kamo-datos verificar --dir " << target
      << " y póngalo en lugar de los archivos dañados con kamo-datos restaurar --desde " << target << ".\n";
  return whole ? 0 : 1;
}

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

int copyBetween(const store::Origin& from, const store::Origin& to, bool whileWorking, std::ostream& out,
                std::ostream& err) {
  std::string problem;
  if (!checkOrigin(from, problem)) return fail(err, problem);
  if (!to.server()) {
    std::error_code ec;
    fs::create_directories(to.where, ec);
    if (ec) return fail(err, "no se puede crear la carpeta " + to.where + ": " + ec.message());
  }
  const auto present = presentFiles(from);
  if (present.empty()) return fail(err, "no hay archivos de datos de KAMO en " + from.describe());
  for (const store::FileDesc* f : school::dataFiles())
    if (holds(to, *f))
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
      store::DataFile f(*p.desc, *side);
      std::vector<std::string> problems;
      store::Status s = f.open(store::kSharedReadOnly);
      if (s.ok()) s = f.verify(problems);
      if (!s.ok()) problems.push_back(explain(s));
      for (const std::string& found : problems) {
        err << "kamo-datos: " << name << " en " << side->describe() << ": " << found << "\n";
        same = false;
      }
    }
    std::ostringstream a, b, ignored;
    Options ea, eb;
    ea.positional = eb.positional = {std::string(p.desc->label)};
    ea.origin = from;
    eb.origin = to;
    if (!whileWorking && (exportar(ea, a, ignored) != 0 || exportar(eb, b, ignored) != 0 || a.str() != b.str())) {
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

int demo(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.positional.size() != 1) return usage(err, "demo", "se espera CARPETA");
  std::string error;
  if (!school::createDemoSchool(store::Origin::parse(o.positional[0]), out, error)) return fail(err, error);
  return 0;
}

}  // namespace

int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "ayuda") {
    (args.empty() ? err : out) << help::helpText(help::datos());
    return args.empty() ? 2 : 0;
  }
  if (args[0] == "--version") {
    out << help::versionLine("kamo-datos");
    return 0;
  }
  const std::string& verb = args[0];
  static const std::map<std::string, std::set<std::string>> kOptions = {
      {"importar", {"--dir", "--datos"}},
      {"exportar", {"--dir", "--datos", "--clave", "--campos", "--separador", "--salida"}},
      {"verificar", {"--dir", "--datos"}},  {"reconstruir", {"--dir", "--datos"}},
      {"demo", {}},
      {"planilla", {"--dir", "--datos", "--pdf", "--todas", "--hacia", "--un-pdf"}},
      {"migrar", {"--desde", "--hacia"}},
      {"respaldar", {"--dir", "--datos", "--hacia"}},
      {"restaurar", {"--dir", "--datos", "--desde"}},
      {"rescatar", {"--dir", "--datos", "--hacia"}},
      {"historial",
       {"--dir", "--datos", "--registro", "--materia", "--legajo", "--desde", "--hasta", "--csv", "--desactivar",
        "--activar"}},
  };
  const auto allowed = kOptions.find(verb);
  if (allowed == kOptions.end()) {
    err << "kamo-datos: verbo desconocido: " << verb << "\n\n" << help::helpText(help::datos());
    return 2;
  }
  Options o;
  std::string error;
  if (!parseOptions(args, allowed->second, o, error)) return usage(err, verb, error);
  if (o.help) {
    out << help::datosVerb(verb)->text;
    return 0;
  }
  if ((verb == "verificar" || verb == "reconstruir") && !o.positional.empty())
    return usage(err, verb, "argumento de más: " + o.positional[0]);
  if (verb == "importar") return importar(o, out, err);
  if (verb == "exportar") return exportar(o, out, err);
  if (verb == "verificar") return verificar(o, out, err);
  if (verb == "reconstruir") return reconstruir(o, out, err);
  if (verb == "planilla") return planilla(o, out, err);
  if (verb == "migrar") return migrar(o, out, err);
  if (verb == "respaldar") return respaldar(o, out, err);
  if (verb == "restaurar") return restaurar(o, out, err);
  if (verb == "rescatar") return rescatar(o, out, err);
  if (verb == "historial") return historialVerb(o, out, err);
  return demo(o, out, err);
}

int runProgram(const std::vector<std::string>& args) {
  // Standard output sent to a file (> libreta.csv, or >> to add to one):
  // what the file held before the command.
  struct stat st {};
  const bool toFile = ::fstat(STDOUT_FILENO, &st) == 0 && S_ISREG(st.st_mode);
  const int status = run(args, std::cout, std::cerr);
  std::cout.flush();
  if (status != 0 && toFile && !args.empty() && args[0] == "exportar")
    if (::ftruncate(STDOUT_FILENO, st.st_size) != 0)
      std::cerr << "kamo-datos: no se pudo quitar de la salida la exportación sin terminar\n";
  return status;
}

}  // namespace kamo::datos
