// kamo-datos historial: what changed in a data file and who changed it, read
// from the file's change log and told field by field.
#include <time.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdio>
#include <optional>
#include <tuple>
#include <vector>

#include "common.h"
#include "csv.h"
#include "dictionary/records.h"
#include "school/school.h"
#include "store/codepage.h"
#include "store/data_file.h"
#include "verbs.h"

namespace kamo::datos {
namespace {

// `utf8` with every control character (C0, DEL, C1) written as \xNN: what a
// station or a teacher wrote never moves the terminal's cursor, clears its
// screen or splits a CSV line.
std::string visible(const std::string& utf8) {
  // Works byte by byte on UTF-8. Other multibyte characters pass through unchanged, since their
  // bytes are all 0x80 or above and match no control test.
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    unsigned code = c;
    std::size_t length = 1;
    // In UTF-8 the C1 controls are the byte 0xC2 followed by 0x80..0x9F, so both bytes are judged
    // as one: C2 9B comes out as \x9B, while C2 BF (¿) is copied whole.
    if (c == 0xC2 && i + 1 < utf8.size()) {  // U+0080..U+00BF
      code = static_cast<unsigned char>(utf8[i + 1]);
      length = 2;
    }
    const bool control = (length == 1 && (code < 0x20 || code == 0x7F)) || (length == 2 && code < 0xA0);
    if (!control) {
      out.append(utf8, i, length);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", code);
      out += escaped;
    }
    // The loop adds one itself; this skips the second byte of a pair.
    i += length - 1;
  }
  return out;
}

// Who made a change: the station as it named itself or, where the server
// writes the log, the role (and the person whose role it is) and the address
// the server saw, with what the station reported of itself beside them.
std::string stationOf(const store::ChangeEntry& e) {
  // Without the server's word there is only the station's own, shown as host (user).
  if (!e.byServer) return visible(e.host + " (" + e.user + ")");
  std::string s = (e.person.empty() ? e.user : e.person + " (" + e.user + ")") + " desde " + e.host + " (según el servidor";
  if (!e.reportedHost.empty() || !e.reportedUser.empty())
    s += "; la estación dijo: " + e.reportedHost + " (" + e.reportedUser + ")";
  // Escaping is applied to the finished text, so the parts the station reported about itself go
  // through it as well.
  return visible(s + ")");
}


using school::explain;

struct HistorialOptions {
  const store::FileDesc* file = nullptr;
  store::Origin origin;
  std::int64_t registro = 0;  // --registro N; 0: every record
  std::optional<std::int32_t> materia, legajo;
  std::optional<std::int64_t> desdeMs, hastaMs;  // UTC, inclusive
  bool csv = false;
  int switchTo = -1;  // --activar 1, --desactivar 0
};

// "12/12/2026 16:02:11", in UTC.
std::string utcText(std::int64_t ms) {
  // Milliseconds are dropped: 1999 becomes second 1.
  const time_t seconds = static_cast<time_t>(ms / 1000);
  struct tm t {};
  gmtime_r(&seconds, &t);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%04d %02d:%02d:%02d", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900,
                t.tm_hour, t.tm_min, t.tm_sec);
  return buf;
}

// A record image of the file (OEM page) as the buffers hold it (ANSI); a
// blank record for none.
std::vector<unsigned char> ansiImage(const store::FileDesc& f, const std::string& oem) {
  // An image of any size other than recordSize, the empty one included, gives a blank record. An
  // added record is thus compared with blanks, and only the fields it filled show up as changed.
  std::vector<unsigned char> image(f.recordSize);
  if (oem.size() != f.recordSize) {
    store::clearRecord(f, image.data());
    return image;
  }
  std::copy(oem.begin(), oem.end(), image.begin());
  store::recordOemToAnsi(f, image.data());
  return image;
}

std::string valueText(const store::FieldDesc& field, const std::vector<unsigned char>& image) {
  // Conversion to UTF-8 comes before visible(), which recognises C1 controls by their UTF-8 form.
  return visible(store::cp::ansiToUtf8(store::fieldToText(field, image.data())));
}

const char* kindText(store::ChangeKind k) {
  switch (k) {
    case store::ChangeKind::Add: return "alta";
    case store::ChangeKind::Erase: return "baja";
    default: return "cambio";
  }
}

// One changed field of one entry: the output's line.
struct Line {
  std::string when, station, operador, recno, kind, field, before, after;
};

std::size_t columns(const std::string& utf8) {
  std::size_t n = 0;
  // Counts the bytes that are not UTF-8 continuation bytes (10xxxxxx), that is, characters:
  // "Estación" has 9 bytes and 8 columns. Padding by size() would misalign accented cells.
  for (unsigned char c : utf8) n += (c & 0xC0) != 0x80;
  return n;
}

void padded(std::ostream& out, const std::string& text, std::size_t width) {
  out << text;
  // Text as wide as `width` or wider gets no padding and is never cut.
  for (std::size_t n = columns(text); n < width; ++n) out << ' ';
}

// Prints every changed field of every entry that `o` selects: as an aligned
// table, or as CSV with `csv`. Or switches the file's log on or off.
int historial(const HistorialOptions& o, std::ostream& out, std::ostream& err) {
  const store::FileDesc& f = *o.file;
  store::DataFile file(f, o.origin);
  // Switching the log is a separate job: it needs the file open for writing, and returns without
  // reading any entry.
  if (o.switchTo >= 0) {
    // The comma operator writes the message first and then makes 1 the return value; the error
    // returns below work the same way.
    if (store::Status s = file.open(store::kSharedReadWrite); !s.ok())
      return err << "kamo-datos: " << f.diskName << ": " << explain(s) << "\n", 1;
    if (store::Status s = file.setChangeLogging(o.switchTo == 1); !s.ok())
      return err << "kamo-datos: " << f.diskName << ": " << explain(s) << "\n", 1;
    out << f.diskName << ": historial " << (o.switchTo == 1 ? "activado" : "desactivado") << "\n";
    return 0;
  }
  if (store::Status s = file.open(store::kSharedReadOnly); !s.ok())
    return err << "kamo-datos: " << f.diskName << ": " << explain(s) << "\n", 1;
  // Field numbers are looked up once, by the file's own prefix; a negative one means that this
  // file has no such field.
  const int operadorField = f.findField(std::string(f.prefix) + ":OPERADOR");
  const int materiaField = f.findField(std::string(f.prefix) + ":COD_MATERIA");
  const int legajoField = f.findField(std::string(f.prefix) + ":NRO_LEGAJO");
  store::ChangeQuery q;
  q.recno = o.registro;
  // A bound that was not given leaves the query's own default in place.
  if (o.desdeMs) q.fromMs = *o.desdeMs;
  if (o.hastaMs) q.toMs = *o.hastaMs;
  std::vector<Line> lines;
  auto matches = [&](int field, const std::optional<std::int32_t>& wanted, const std::vector<unsigned char>& a,
                     const std::vector<unsigned char>& b) {
    // A filter that was not given accepts every entry, and this test also comes before `field` is
    // used as an index. With a filter set, `field` must exist; runHistorial checks that.
    if (!wanted) return true;
    const std::string w = std::to_string(*wanted);
    // Either image may match, so a record whose legajo changed from 12 to 15 is found under both
    // numbers. The comparison is between texts, the wanted number written in plain decimal.
    return store::fieldToText(f.fields[field], a.data()) == w || store::fieldToText(f.fields[field], b.data()) == w;
  };
  auto csvLine = [&](const std::vector<std::string>& fields) {
    std::string line;
    writeCsvRecord(fields, line);
    out << line;
  };
  // Written before any entry is read, so a CSV without changes still has its header row.
  if (o.csv) csvLine({"fecha_utc", "estacion", "operador", "registro", "operacion", "campo", "antes", "despues"});
  const store::Status s = file.readChanges(q, [&](const store::ChangeEntry& e) {
    const std::vector<unsigned char> before = ansiImage(f, e.before), after = ansiImage(f, e.after);
    if (!matches(materiaField, o.materia, before, after) || !matches(legajoField, o.legajo, before, after)) return true;
    // An erased record has only its earlier image, so the operator is taken from there; otherwise
    // from the image after the change.
    const std::vector<unsigned char>& current = e.kind == store::ChangeKind::Erase ? before : after;
    Line base{utcText(e.atMs),
              stationOf(e),
              operadorField >= 0 ? valueText(f.fields[operadorField], current) : std::string(),
              std::to_string(e.recno),
              kindText(e.kind),
              {},
              {},
              {}};
    for (const store::FieldDesc& field : f.fields) {
      // Date, station, operator and the rest of `base` are worked out once per entry and copied
      // into each of its lines.
      Line l = base;
      l.field = std::string(field.label);
      l.before = valueText(field, before);
      l.after = valueText(field, after);
      // Compared as displayed text, not as bytes: a difference that does not show in the text
      // gives no line, and an entry may give none at all.
      if (l.before == l.after) continue;
      // CSV rows go out as they are read. The table has to wait, because its column widths depend
      // on every line.
      if (o.csv)
        csvLine({l.when, l.station, l.operador, l.recno, l.kind, l.field, l.before, l.after});
      else
        lines.push_back(std::move(l));
    }
    return true;
  });
  // Checked before the table is printed, so a failed read never shows a partial table.
  if (!s.ok()) return err << "kamo-datos: " << f.diskName << ": " << explain(s) << "\n", 1;
  if (o.csv) return 0;
  if (lines.empty()) {
    out << "Sin cambios registrados.\n";
    return 0;
  }
  const Line header{"Fecha (UTC)", "Estación", "Operador", "Registro", "Operación", "Campo", "Antes", "Después"};
  // Only the first six columns are aligned; before and after come last on the line and need no
  // width.
  std::size_t w[6] = {};
  auto widen = [&](const Line& l) {
    // The order must be the same as in `print` below, since w[i] pairs each width with its cell by
    // position.
    const std::string* cells[] = {&l.when, &l.station, &l.operador, &l.recno, &l.kind, &l.field};
    for (int i = 0; i < 6; ++i) w[i] = std::max(w[i], columns(*cells[i]));
  };
  widen(header);
  for (const Line& l : lines) widen(l);
  auto print = [&](const Line& l, const char* arrow) {
    const std::string* cells[] = {&l.when, &l.station, &l.operador, &l.recno, &l.kind, &l.field};
    for (int i = 0; i < 6; ++i) {
      padded(out, *cells[i], w[i]);
      out << "  ";
    }
    out << l.before << arrow << l.after << "\n";
  };
  print(header, " → ");
  for (const Line& l : lines) print(l, " → ");
  return 0;
}

// A whole number for an option, or nothing with a usage error said.
bool numberOption(const std::string& name, const std::string& text, std::int64_t& n, std::string& error) {
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  // The whole text must be a number: "12a" stops at the 'a' and is refused. Zero is refused too,
  // because as `registro` it would mean every record.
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
  // The day may run past the end of the month; timegm normalises it, so 31/12/2026 plus 1 becomes
  // 01/01/2027.
  t.tm_mday = d.day() + days;
  t.tm_mon = d.month() - 1;
  t.tm_year = d.year() - 1900;
  ms = static_cast<std::int64_t>(timegm(&t)) * 1000;
  return true;
}

}  // namespace

int runHistorial(const Args& args, std::ostream& out, std::ostream& err) {
  const auto& words = args.positional();
  HistorialOptions h;
  h.origin = args.origin();
  h.csv = args.has("--csv");
  const bool activar = args.has("--activar"), desactivar = args.has("--desactivar");
  if (desactivar && activar) return usage(err, "historial", "--activar o --desactivar, no los dos");
  if (desactivar || activar) h.switchTo = activar ? 1 : 0;
  if (words.size() > 1) return usage(err, "historial", "argumento de más: " + shown(words[1]));
  // The switch requires a named file; without this check it would fall to the default chosen on
  // the next line.
  if (h.switchTo >= 0 && words.empty()) return usage(err, "historial", "falta el ARCHIVO");
  h.file = words.empty() ? &KALIBRETA : fileByName(words[0]);
  if (!h.file) return usage(err, "historial", "archivo desconocido: " + shown(words[0]));
  std::string error;
  std::int64_t n = 0;
  // An option given with an empty value counts as not given, here and in the options below.
  if (const auto registro = args.value("--registro"); registro && !registro->empty()) {
    if (!numberOption("--registro", *registro, n, error)) return usage(err, "historial", error);
    h.registro = n;
  }
  // Both filters share the same steps; `target` points at the member of `h` that receives the
  // number.
  for (auto [option, target, suffix] : {std::tuple{"--materia", &h.materia, ":COD_MATERIA"},
                                        std::tuple{"--legajo", &h.legajo, ":NRO_LEGAJO"}}) {
    const auto text = args.value(option);
    if (!text || text->empty()) continue;
    // Refused here because `matches` would otherwise index the fields with a negative number.
    if (h.file->findField(std::string(h.file->prefix) + suffix) < 0)
      return usage(err, "historial", std::string(option) + " vale solo para KALIBRETA");
    if (!numberOption(option, *text, n, error)) return usage(err, "historial", error);
    // numberOption reads 64 bits and the filter holds 32, so 2147483648 must be stopped before the
    // cast changes its value.
    if (n > INT32_MAX)
      return usage(err, "historial",
                   "«" + *text + "» es demasiado grande para " + option + ": el campo llega hasta 2147483647");
    *target = static_cast<std::int32_t>(n);
  }
  std::int64_t ms = 0;
  if (const auto desde = args.value("--desde"); desde && !desde->empty()) {
    if (!dayOption("--desde", *desde, 0, ms, error)) return usage(err, "historial", error);
    h.desdeMs = ms;
  }
  if (const auto hasta = args.value("--hasta"); hasta && !hasta->empty()) {
    if (!dayOption("--hasta", *hasta, 1, ms, error)) return usage(err, "historial", error);
    // The start of the following day less one millisecond makes the bound inclusive: 12/12/2026
    // reaches 23:59:59.999 of that day.
    h.hastaMs = ms - 1;
  }
  // The same day in both options passes, as it runs from 00:00:00.000 to 23:59:59.999.
  if (h.desdeMs && h.hastaMs && *h.desdeMs > *h.hastaMs)
    return usage(err, "historial",
                 "--desde " + *args.value("--desde") + " es posterior a --hasta " + *args.value("--hasta"));
  return historial(h, out, err);
}

}  // namespace kamo::datos
