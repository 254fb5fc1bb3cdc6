// kamo-datos importar: a CSV's records added to a data file, all or nothing.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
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

// The CSV's rows added to `file` (open, in a transaction), one at a time:
// memory stays the same whatever the CSV's size. Empty, or why not (the
// line and column, the value or the key); `added` counts them.
std::string addRows(CsvReader& reader, const std::vector<Column>& columns, bool decimalComma,
                    const store::FileDesc& desc, const std::string& csvPath, store::DataFile& file,
                    std::int64_t& added) {
  CsvRecord row;
  std::string ansi;
  // What went wrong where, built only when something did.
  auto where = [&] { return "línea " + std::to_string(row.line); };
  auto at = [&](std::size_t c) { return where() + ", columna «" + columns[c].label + "»: "; };
  while (reader.next(row)) {
    if (row.fields.size() != columns.size())
      return where() + ": tiene " + std::to_string(row.fields.size()) + " campos y el encabezado " +
             std::to_string(columns.size());
    file.clearBuffer();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (store::Status s = store::cp::utf8ToAnsi(row.fields[c], ansi); !s.ok()) return at(c) + explain(s);
      if (columns[c].field < 0) {
        if (!memoControlFree(ansi)) return at(c) + "el texto tiene un carácter de control";
        if (ansi.size() > desc.memo.size)
          return at(c) + "el texto tiene " + std::to_string(ansi.size()) + " caracteres y el memo admite " +
                 std::to_string(desc.memo.size);
        std::copy(ansi.begin(), ansi.end(), file.memo());
        continue;
      }
      const store::FieldDesc& field = desc.fields[columns[c].field];
      if (field.type == store::FieldType::Decimal && ansi.find(decimalComma ? '.' : ',') != std::string::npos)
        return at(c) + "«" + row.fields[c] + "»: " +
               (decimalComma ? "los decimales llevan coma en un CSV separado por punto y coma"
                             : "los decimales llevan punto en un CSV separado por comas");
      if (store::Status s = store::fieldFromText(field, ansi, file.record()); !s.ok()) return at(c) + explain(s);
    }
    if (store::Status s = file.add(); !s.ok()) return where() + ": " + explain(s);
    ++added;
  }
  if (!reader.error().empty()) return csvPath + ": " + reader.error();
  return {};
}

// The CSV's header as columns of the file, or why not.
std::string headerColumns(CsvReader& reader, const store::FileDesc& desc, const std::string& csvPath,
                          std::vector<Column>& columns) {
  CsvRecord row;
  if (!reader.next(row)) {
    if (!reader.error().empty()) return csvPath + ": " + reader.error();
    return csvPath + ": falta la fila de encabezados";
  }
  std::set<std::string> seen;
  for (const std::string& label : row.fields) {
    Column c;
    if (!columnOf(desc, label, c))
      return "línea 1, columna «" + label + "»: no es un campo de " + std::string(desc.label);
    if (!seen.insert(label).second) return "línea 1, columna «" + label + "»: aparece dos veces";
    columns.push_back(c);
  }
  return {};
}

// The CSV imported into `file` in one transaction: empty, or why nothing was
// added. `file` exists, or was just created and opened inside the
// transaction (`opened`), which then holds the creation as well.
std::string importInto(const std::string& csvPath, const store::FileDesc& desc, store::DataFile& file,
                       std::int64_t& added, bool opened = false, bool unpublished = false) {
  added = 0;
  std::ifstream in(csvPath, std::ios::binary);
  if (!in) return "no se puede leer " + csvPath;
  CsvReader reader(in);
  std::vector<Column> columns;
  if (std::string why = headerColumns(reader, desc, csvPath, columns); !why.empty()) return why;
  std::string why;
  if (opened) why = addRows(reader, columns, reader.separator() == ';', desc, csvPath, file, added);
  else if (store::Status s = file.open(store::kSharedReadWrite); !s.ok()) why = std::string(desc.diskName) + ": " + explain(s);
  else if (store::Status b = file.beginLoad(10, unpublished); !b.ok()) why = std::string(desc.diskName) + ": " + explain(b);
  else why = addRows(reader, columns, reader.separator() == ';', desc, csvPath, file, added);
  if (why.empty())
    if (store::Status c = file.commit(); !c.ok()) why = std::string(desc.diskName) + ": " + explain(c);
  if (!why.empty() && file.inTransaction()) (void)file.rollback();
  file.close();
  return why;
}

}  // namespace

// All or nothing. Into an existing file: one transaction, which any error
// rolls back. Into a missing file in a folder: the file is built under a
// private name beside it and put in place whole only when complete, so a
// failure, or a process killed meanwhile, leaves no file of that name (and
// if another station made the file meanwhile, the import goes into it
// instead). On a server, the file's tables are made inside the import's
// transaction, so a failure or a lost connection takes them back with the
// records.
int runImportar(const Args& args, std::ostream& out, std::ostream& err) {
  const auto& words = args.positional();
  if (words.size() != 2) return usage(err, "importar", "se esperan CSV y ARCHIVO");
  const std::string& csvPath = words[0];
  const store::FileDesc* desc = fileByName(words[1]);
  if (!desc) return usage(err, "importar", "archivo desconocido: " + shown(words[1]));
  const store::Origin origin = args.origin();
  const std::string nothing = "; no se agregó nada";
  {
    // The CSV's header first: a wrong one changes nothing anywhere.
    std::ifstream in(csvPath, std::ios::binary);
    if (!in) return fail(err, "no se puede leer " + csvPath);
    CsvReader reader(in);
    std::vector<Column> columns;
    if (std::string why = headerColumns(reader, *desc, csvPath, columns); !why.empty()) return fail(err, why + nothing);
  }
  const std::string name(desc->diskName);
  auto done = [&](std::int64_t added) {
    out << plural(added, "registro agregado", "registros agregados") << " a " << name << "\n";
    return 0;
  };
  std::int64_t added = 0;
  if (!school::holds(origin, *desc)) {
    if (!origin.server()) {
      const std::string built =
          (std::filesystem::path(origin.where) / ("." + name + "." + std::to_string(::getpid()) + ".importando")).string();
      auto discard = [&] {
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::filesystem::remove(built + suffix);
      };
      discard();
      store::DataFile file(*desc, built);
      std::string why;
      if (store::Status s = file.create(); !s.ok()) why = name + ": no se pudo crear: " + explain(s);
      else why = importInto(csvPath, *desc, file, added, false, true);
      if (!why.empty()) {
        discard();
        return fail(err, why + nothing);
      }
      store::DataFile target(*desc, origin);
      const store::Status published = target.publishBuilt(built);
      if (published.ok()) return done(added);
      discard();
      if (published.code() != store::kFileExists)
        return fail(err, name + ": no se pudo poner en su lugar: " + explain(published) + nothing);
      // Another station made the file meanwhile: the import goes into it.
    } else {
      store::DataFile file(*desc, origin);
      const store::Status s = file.createAndBegin(10);
      if (!s.ok() && s.code() != store::kFileExists)
        return fail(err, name + ": no se pudo crear: " + explain(s) + nothing);
      if (s.ok()) {
        const std::string why = importInto(csvPath, *desc, file, added, true);
        return why.empty() ? done(added) : fail(err, why + nothing);
      }
      // Another station made the file meanwhile: the import goes into it.
    }
  }
  store::DataFile file(*desc, origin);
  const std::string why = importInto(csvPath, *desc, file, added);
  if (why.empty()) return done(added);
  return fail(err, why + nothing);
}

}  // namespace kamo::datos
