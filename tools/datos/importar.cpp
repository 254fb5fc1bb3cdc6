// kamo-datos importar: a CSV's records added to a data file, all or nothing.
#include <algorithm>
#include <fstream>
#include <set>

#include "common.h"
#include "csv.h"
#include "school/school.h"
#include "store/codepage.h"
#include "store/data_file.h"
#include "verbs.h"

namespace kamo::datos {
namespace {

using school::explain;

// A memo may hold line breaks and tabs; any other control character, like
// one in a field, is no text a teacher typed.
bool memoControlFree(const std::string& t) {
  for (const char c : t)
    if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') return false;
  return true;
}

}  // namespace

// Reads, checks and adds the CSV's records one at a time inside one
// transaction: memory stays the same whatever the CSV's size, and any error
// rolls back everything this import added (and nothing else: the data file
// may be shared, so it is never removed, even when this import created it).
int runImportar(const Args& args, std::ostream& out, std::ostream& err) {
  const auto& words = args.positional();
  if (words.size() != 2) return usage(err, "importar", "se esperan CSV y ARCHIVO");
  const std::string& csvPath = words[0];
  const store::FileDesc* desc = fileByName(words[1]);
  if (!desc) return usage(err, "importar", "archivo desconocido: " + shown(words[1]));
  const store::Origin origin = args.origin();
  std::ifstream in(csvPath, std::ios::binary);
  if (!in) return fail(err, "no se puede leer " + csvPath);
  const std::string nothing = "; no se agregó nada";
  CsvReader reader(in);
  CsvRecord row;
  if (!reader.next(row)) {
    if (!reader.error().empty()) return fail(err, csvPath + ": " + reader.error() + nothing);
    return fail(err, csvPath + ": falta la fila de encabezados" + nothing);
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
  if (!checkOrigin(origin, folderProblem)) return fail(err, folderProblem + nothing);
  store::DataFile file(*desc, origin);
  if (!school::holds(origin, *desc)) {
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
  if (!reader.error().empty()) return abandon(csvPath + ": " + reader.error());
  if (store::Status s = file.commit(); !s.ok()) return abandon(std::string(desc->diskName) + ": " + explain(s));
  file.close();
  out << plural(added, "registro agregado", "registros agregados") << " a " << desc->diskName << "\n";
  return 0;
}

}  // namespace kamo::datos
