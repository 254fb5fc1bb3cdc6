// kamo-datos exportar: a data file's records as CSV, from one snapshot, whole
// or not at all.
#include "exportar.h"

#include <algorithm>
#include <sstream>

#include "csv.h"
#include "framework/whole_file.h"
#include "school/school.h"
#include "store/codepage.h"
#include "store/data_file.h"
#include "verbs.h"

namespace kamo::datos {

using school::explain;

int exportFile(const ExportOptions& o, std::ostream& out, std::ostream& err) {
  const store::FileDesc* desc = o.file;
  std::vector<Column> columns = o.columns;
  // An empty list is filled here on a copy, since `o` is const: each field in descriptor order,
  // then the memo if the file has one.
  if (columns.empty()) {
    for (std::size_t i = 0; i < desc->fields.size(); ++i)
      columns.push_back({std::string(desc->fields[i].label), static_cast<int>(i)});
    // Field -1 marks the memo, which is not among desc->fields; the row loop tests for it before
    // using the number as an index.
    if (desc->hasMemo()) columns.push_back({std::string(desc->memo.label), -1});
  }

  store::DataFile file(*desc, o.origin);
  const std::string name(desc->diskName);
  if (store::Status s = file.open(store::kSharedReadOnly); !s.ok())
    return fail(err, name + ": " + explain(s) + rescueHint(s));
  (void)file.send("QUICKSCAN=on");
  // One snapshot from the first line to the last: an import that another
  // station commits meanwhile is in the export whole or not at all.
  if (store::Status s = file.beginRead(); !s.ok()) return fail(err, name + ": " + explain(s));
  if (store::Status s = o.key < 0 ? file.setPhysical() : file.setKey(o.key); !s.ok())
    return fail(err, name + ": " + explain(s));

  // --salida: the text goes to a private file beside the named one, which
  // takes the name only when the export is complete.
  fw::WholeFile partial;
  // Started only once the file is open and positioned, so a failure up to here creates no output
  // file.
  if (o.salida)
    if (std::string problem; !partial.start(*o.salida, problem)) return fail(err, problem);
  std::ostream& dest = o.salida ? partial.stream() : out;

  // A spreadsheet set to Spanish reads ';' with decimal commas, and needs the
  // byte-order mark to take the text as UTF-8.
  const char separator = o.separator;
  std::string text = separator == ';' ? "\xEF\xBB\xBF" : "";
  // Reused for the header and for each record; the header fills it to one entry per column, so
  // values[c] below is in range.
  std::vector<std::string> values;
  for (const Column& c : columns) values.push_back(c.label);
  writeCsvRecord(values, text, separator);
  store::Status s;
  // Stops at the first status that is not ok, whether end of file or error; `s` keeps it for the
  // check after the loop.
  while ((s = file.next()).ok()) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      if (columns[c].field < 0) {
        // The memo buffer has a fixed size, so the blanks that fill out its end are cut off.
        std::string_view memo(file.memo(), desc->memo.size);
        while (!memo.empty() && memo.back() == ' ') memo.remove_suffix(1);
        values[c] = store::cp::ansiToUtf8(memo);
      } else {
        const store::FieldDesc& field = desc->fields[columns[c].field];
        values[c] = store::cp::ansiToUtf8(store::fieldToText(field, file.record()));
        // Only decimal fields change, 12.50 to 12,50; a point inside a text field stays. importar
        // expects the same comma when the separator is ';'.
        if (separator == ';' && field.type == store::FieldType::Decimal)
          std::replace(values[c].begin(), values[c].end(), '.', ',');
      }
    }
    writeCsvRecord(values, text, separator);
    // Text goes out once it passes 65536 bytes, which keeps memory bounded however large the file
    // is.
    if (text.size() > (1 << 16)) {
      dest << text;
      text.clear();
    }
  }
  (void)file.commit();
  // kRecordNotAvailable is the normal end of the records; with any other status the export is
  // incomplete.
  if (s.code() != store::kRecordNotAvailable) {
    if (!o.salida) withdrawData(out);
    return fail(err, name + ": " + explain(s) +
                         (o.salida ? "; no se escribió " + *o.salida
                                   : "; la exportación quedó sin terminar y no debe usarse") +
                         rescueHint(s));
  }
  dest << text;
  // Flushed before the stream is tested, because a failed write may show only when the buffer is
  // emptied.
  dest.flush();
  if (!dest) {
    if (!o.salida) withdrawData(out);
    return fail(err, "no se pudo escribir " + (o.salida ? *o.salida : std::string("la salida")));
  }
  // The last step, reached only after all records were read and written.
  if (o.salida)
    if (std::string problem; !partial.finish(problem)) return fail(err, problem);
  return 0;
}

int runExportar(const Args& args, std::ostream& out, std::ostream& err) {
  const auto& words = args.positional();
  if (words.size() != 1) return usage(err, "exportar", "se espera ARCHIVO");
  ExportOptions o;
  o.file = fileByName(words[0]);
  if (!o.file) return usage(err, "exportar", "archivo desconocido: " + shown(words[0]));
  const store::FileDesc& desc = *o.file;
  o.origin = args.origin();
  if (const auto sep = args.value("--separador")) {
    if (*sep != "," && *sep != ";") return usage(err, "exportar", "el separador es «,» o «;», no «" + *sep + "»");
    o.separator = (*sep)[0];
  }
  if (const auto clave = args.value("--clave")) {
    // A negative result must be refused here, since exportFile takes a negative key as physical
    // order.
    o.key = desc.findKey(*clave);
    if (o.key < 0) return usage(err, "exportar", "«" + *clave + "» no es una clave de " + std::string(desc.label));
  }
  if (const auto campos = args.value("--campos")) {
    std::stringstream list(*campos);
    std::string label;
    while (std::getline(list, label, ',')) {
      Column c;
      if (!columnOf(desc, label, c))
        return usage(err, "exportar", "«" + label + "» no es un campo de " + std::string(desc.label));
      o.columns.push_back(c);
    }
    // An empty --campos yields no columns, which exportFile would take as a request for every
    // field.
    if (o.columns.empty()) return usage(err, "exportar", "--campos no nombra ningún campo");
  }
  o.salida = args.value("--salida");
  return exportFile(o, out, err);
}

}  // namespace kamo::datos
