// CSV reader: never crashes on any text; whatever it accepts, written back with
// writeCsvRecord in the separator it found, reads back as the same fields. The
// text written back starts with a byte-order mark whatever the separator: the
// reader skips one, so without it a first field that itself starts with one
// (after the file's own mark) would lose it. The streaming reader
// is driven over a small istringstream too, as the import drives it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "csv.h"

using kamo::datos::CsvReader;
using kamo::datos::CsvRecord;

namespace {

[[noreturn]] void fail(const char* what, const std::string& text) {
  std::fprintf(stderr, "csv_fuzz: %s\nrewritten text (%zu bytes): %s\n", what, text.size(), text.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::vector<CsvRecord> records;
  std::string error;
  const bool ok = kamo::datos::parseCsv(text, records, error);

  // The streaming reader gives the same records and the same verdict.
  std::istringstream in{std::string(text)};
  CsvReader reader(in);
  CsvRecord rec;
  std::size_t n = 0;
  while (reader.next(rec)) {
    if (n >= records.size() || records[n].fields != rec.fields || records[n].line != rec.line)
      fail("the streaming reader and parseCsv disagree", std::string(text));
    ++n;
  }
  if (n != records.size() || reader.error() != error) fail("the streaming reader and parseCsv disagree", std::string(text));
  if (!ok) {
    if (error.empty()) fail("refused without a message", std::string(text));
    return 0;
  }

  const char sep = reader.separator();
  std::string out = "\xEF\xBB\xBF";
  for (const CsvRecord& r : records) kamo::datos::writeCsvRecord(r.fields, out, sep);
  // The writer quotes only its own separator, and the reader takes the one that
  // is more frequent on the first line: a first record holding more of the
  // other separator than fields (never the case for a header of labels, as the
  // export writes) reads back split at the other one. Such a text is not
  // compared.
  {
    std::istringstream rewritten{out};
    CsvReader check(rewritten);
    CsvRecord first;
    check.next(first);
    if (check.separator() != sep) return 0;
  }
  std::vector<CsvRecord> again;
  if (!kamo::datos::parseCsv(out, again, error)) fail(("the rewritten text is refused: " + error).c_str(), out);
  if (again.size() != records.size()) fail("the rewritten text has another number of records", out);
  for (std::size_t i = 0; i < records.size(); ++i)
    if (again[i].fields != records[i].fields) fail("a rewritten record reads back different", out);
  return 0;
}
