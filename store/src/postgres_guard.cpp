/*
 * Composes the SQL by which the server itself checks a writer's save, logs changes and keeps other
 * roles from writing the owner's tables; nothing here executes it. guardSql() builds a trigger
 * that unpacks the old and new images into `o` and `n`, checks them, the sum and the keys, then
 * appends the tests of valueChecksSql() and linkChecksSql(), which use the same variables. The
 * trigger calls the functions of guardFunctionsSql(), so these must exist in the schema before a
 * writer saves. componentSql() encodes a key's parts both for the record's own keys and for
 * looking up linked records.
 */
#include "postgres_guard.h"

#include <algorithm>
#include <cstdio>
#include <functional>

#include "engine.h"
#include "postgres_session.h"
#include "store/image_codec.h"
#include "store/key_codec.h"

namespace store::engine::pg {
namespace {

std::string byteaLiteral(const std::string& bytes) { return "'\\x" + hexOf(bytes) + "'::bytea"; }

// The CRC-32C table (reflected, polynomial 0x82F63B78) as an SQL array.
std::string crcTableSql() {
  // Entry i is i after eight shifts, with the polynomial mixed in whenever a 1 bit falls out.
  // Entry 128 needs seven plain shifts to reach 1, and the eighth gives the polynomial itself,
  // 2197175160; that exceeds a signed 32-bit int, hence bigint. SQL arrays count from 1, so
  // kamo_crc32c() adds 1 to its index.
  std::string out = "'{";
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = c & 1 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
    out += (i ? "," : "") + std::to_string(c);
  }
  return out + "}'::bigint[]";
}

// `image` (an SQL bytea expression) with the bytes of the fields
// `changeable` set to zero.
std::string maskedSql(const FileDesc& desc, const std::vector<int>& changeable, std::string image) {
  // The calls nest, one overlay() around another. guardSql() masks `o` and `n` alike, so whatever
  // still differs lies outside the changeable fields. SQL counts bytes from 1: a field at offset
  // 10 with size 4 is overlaid from 11 for 4.
  for (int i : changeable) {
    const FieldDesc& f = desc.fields[static_cast<std::size_t>(i)];
    image = "overlay(" + image + " placing " + byteaLiteral(std::string(f.size, '\0')) + " from " +
            std::to_string(f.offset + 1) + " for " + std::to_string(f.size) + ")";
  }
  return image;
}

std::string fieldBytes(const FieldDesc& f) {
  return "substring(n from " + std::to_string(f.offset + 1) + " for " + std::to_string(f.size) + ")";
}

// The same bytes of the old image `o`.
std::string replaceN(const std::string& sql) { return "substring(o" + sql.substr(sql.find(" from ")); }

// get_byte() counts from 0, unlike substring(), so the offset goes in unchanged. The bigint leaves
// room for a shift by 24, which would turn a byte of 128 or more negative in a 32-bit int.
std::string byteAt(const FieldDesc& f, int i) {
  return "get_byte(n, " + std::to_string(f.offset + i) + ")::bigint";
}

// A 32-bit key value (an SQL bigint expression `u`, its bits as unsigned):
// big-endian with the sign bit flipped, every bit inverted when descending
// (store/key_codec.h), written inline so that a save calls no function.
std::string k32(const std::string& u, bool descending) {
  // Taken modulo twice because SQL's % keeps the sign of a negative number. Flipping the sign bit
  // makes byte order follow numeric order: -1 gives 7fffffff and 5 gives 80000005. Descending, 5
  // gives 7ffffffa. lpad() restores the leading zeros that to_hex() drops.
  const std::string flipped = "(((" + u + ") % 4294967296 + 4294967296) % 4294967296 # 2147483648)";
  return "decode(lpad(to_hex(" + (descending ? "4294967295 - " + flipped : flipped) + "), 8, '0'), 'hex')";
}

// A packed decimal's value in hundredths (store/decimal.h), inline: the
// low nibble of the first byte, then two digits a byte; negative when the
// first byte's high nibble is 0xF.
std::string centsSql(const FieldDesc& f) {
  // The bytes 01 23 45 give 1, then 1 * 100 + 2 * 10 + 3 = 123, then 12345, that is 123.45. With
  // F1 as the first byte the result is -12345. A zero with the negative mark still equals zero.
  std::string v = "(" + byteAt(f, 0) + " & 15)";
  for (int i = 1; i < static_cast<int>(f.size); ++i)
    v = "(" + v + " * 100 + (" + byteAt(f, i) + " >> 4) * 10 + (" + byteAt(f, i) + " & 15))";
  return "(CASE WHEN " + byteAt(f, 0) + " >> 4 = 15 THEN -1 ELSE 1 END * " + v + ")";
}

// One component of a key, from the new image `n`; false for a type the
// server does not encode.
bool componentSql(const FileDesc& desc, const KeyDesc& key, const KeyPart& part, const std::string& schema,
                  std::string& out) {
  const FieldDesc& f = desc.fields[part.field];
  switch (f.type) {
    case FieldType::Long:
      // The four bytes are joined with the lowest first: 01 02 00 00 is 513. k32() already inverts
      // for a descending part, so this case and the decimal one return at once; reaching the
      // kamo_invert() call below would invert them twice.
      out = k32(byteAt(f, 0) + " | (" + byteAt(f, 1) + " << 8) | (" + byteAt(f, 2) + " << 16) | (" + byteAt(f, 3) +
                    " << 24)",
                part.descending);
      return true;
    case FieldType::Decimal:
      out = k32(centsSql(f), part.descending);
      return true;
    case FieldType::Short:
      // Two bytes, lowest first, with the sign bit flipped: 0 becomes 8000 and -1 becomes 7fff.
      // The descending inversion is left to the end of the function.
      out = "decode(lpad(to_hex((" + byteAt(f, 0) + " | (" + byteAt(f, 1) + " << 8)) # 32768), 4, '0'), 'hex')";
      break;
    case FieldType::String: {
      // The weights of all 256 byte values travel as a literal inside the guard, so the server
      // maps characters exactly as keyWeight() does here, case folding included.
      std::string weights(256, '\0');
      for (int c = 0; c < 256; ++c)
        weights[static_cast<std::size_t>(c)] = static_cast<char>(keyWeight(static_cast<unsigned char>(c), key.nocase));
      out = schema + ".kamo_kstring(" + fieldBytes(f) + ", " + byteaLiteral(weights) + ")";
      break;
    }
    case FieldType::Date: return false;
  }
  if (part.descending) out = schema + ".kamo_invert(" + out + ")";
  return true;
}

// A trigger's condition: the role writing is not the tables' owner (nor a
// member of it, nor a superuser). Checked by the server before the trigger's
// function is entered, so the owner's writes (an import) pay nothing.
std::string notOwner(const std::string& owner) {
  // `owner` must already be a quoted literal. The condition names neither OLD nor NEW, which lets
  // one trigger serve INSERT and DELETE as well as UPDATE.
  return "WHEN (NOT pg_catalog.pg_has_role(current_user, " + owner + ", 'MEMBER'))";
}

// Whether a writer's new image `n` changed field `f` from the old one `o`.
std::string changedSql(const FieldDesc& f) { return fieldBytes(f) + " IS DISTINCT FROM " + replaceN(fieldBytes(f)); }

// The rules' checks (FileRights::rules) and the control characters of the
// changeable strings, as plpgsql statements over `o` and `n`; `refuse`
// turns a message (an SQL text expression) into the refusal.
Status valueChecksSql(const FileDesc& desc, const std::vector<int>& changeable, const std::vector<ValueRule>& rules,
                      const std::function<std::string(const std::string&)>& refuse, std::string& out) {
  // An SQL expression whose last quote is left open: whoever appends the message must close it.
  const std::string where = "'en el registro ' || OLD.recno || ' de " + std::string(desc.label) + ": ";
  auto fieldOf = [&](const std::string& label, const FieldDesc*& f) -> Status {
    const int i = desc.findField(label);
    if (i < 0 || std::find(changeable.begin(), changeable.end(), i) == changeable.end())
      return {kInvalidValue, "la regla sobre " + label + " no es de un campo que se pueda cambiar en " +
                                 std::string(desc.label)};
    f = &desc.fields[static_cast<std::size_t>(i)];
    return {};
  };
  // A rule becomes one IF: refuse when one of its fields changed and no alternative passes. Tests
  // within an alternative are joined by AND, alternatives by OR. A value that broke the rule
  // before can stay while the rule's fields are untouched. Without fields or alternatives a rule
  // yields no check.
  for (const ValueRule& rule : rules) {
    std::string changed, passes;
    for (const std::string& label : rule.fields) {
      const FieldDesc* f = nullptr;
      if (Status st = fieldOf(label, f); !st.ok()) return st;
      changed += (changed.empty() ? "" : " OR ") + changedSql(*f);
    }
    for (const std::vector<FieldTest>& alternative : rule.alternatives) {
      std::string all;
      for (const FieldTest& t : alternative) {
        const FieldDesc* f = nullptr;
        if (Status st = fieldOf(t.field, f); !st.ok()) return st;
        std::string test;
        // Must come before the general decimal case, which would take EqualsField for a comparison
        // with `cents`.
        if (f->type == FieldType::Decimal && t.op == FieldTest::Op::EqualsField) {
          const FieldDesc* other = nullptr;
          if (Status st = fieldOf(t.other, other); !st.ok()) return st;
          if (other->type != FieldType::Decimal) return {kInvalidValue, t.other + " no es un número decimal"};
          test = centsSql(*f) + " = " + centsSql(*other);
        } else if (f->type == FieldType::Decimal) {
          const char* op = t.op == FieldTest::Op::AtLeast ? " >= " : t.op == FieldTest::Op::AtMost ? " <= " : " = ";
          test = centsSql(*f) + op + std::to_string(t.cents);
        } else if (f->type == FieldType::String && t.op == FieldTest::Op::Equal && t.text.size() <= f->size &&
                   std::all_of(t.text.begin(), t.text.end(), [](char c) { return c >= 0x20 && c < 0x7F; })) {
          // A string field is compared over its full width, so the text is filled with spaces
          // first: "SI" in a field of 4 becomes 53 49 20 20. The match is byte for byte, case
          // included.
          std::string padded = t.text;
          padded.resize(f->size, ' ');
          test = fieldBytes(*f) + " = " + byteaLiteral(padded);
        } else {
          return {kInvalidValue, "el servidor no sabe probar " + t.field + " así"};
        }
        all += (all.empty() ? "" : " AND ") + test;
      }
      passes += (passes.empty() ? "" : " OR ") + ("(" + all + ")");
    }
    if (changed.empty() || passes.empty()) continue;
    std::string why;
    for (char c : rule.why) why += c == '\'' ? std::string("''") : std::string(1, c);
    out += "IF (" + changed + ") AND NOT (" + passes + ") THEN " + refuse(where + why + "'") + " END IF; ";
  }
  // Tested only when the field changed, so a record that already holds such a byte can still be
  // saved. get_byte() counts from 0: offset 10 with size 4 loops over 10 .. 13. Bytes from 128 up
  // pass.
  for (int i : changeable) {
    const FieldDesc& f = desc.fields[static_cast<std::size_t>(i)];
    if (f.type != FieldType::String) continue;
    const std::string first = std::to_string(f.offset), last = std::to_string(f.offset + f.size - 1);
    out += "IF " + changedSql(f) + " THEN FOR i IN " + first + " .. " + last +
           " LOOP IF get_byte(n, i) < 32 OR get_byte(n, i) = 127 THEN " +
           refuse(where + std::string(f.label) + " no puede llevar caracteres de control'") +
           " END IF; END LOOP; END IF; ";
  }
  return {};
}

// The links' checks (FileRights::links), as plpgsql statements over `n`
// (the new image) that read the linked record into `l`: as the writer, so
// a record the writer may not read (row security) is not found.
Status linkChecksSql(const FileDesc& desc, const std::string& s, const std::vector<LinkFacts>& links,
                     const std::function<std::string(const std::string&)>& refuse, std::string& out) {
  const std::string where = "'en el registro ' || OLD.recno || ' de " + std::string(desc.label) + ": ";
  auto quoted = [](const std::string& text) {
    std::string q;
    for (char c : text) q += c == '\'' ? std::string("''") : std::string(1, c);
    return q;
  };
  // The lookup is made on each save that reaches these checks, whether or not the field changed,
  // because the copies below need `l`. The type is compared again here since the facts may come
  // from the kept JSON and this declaration may have changed since.
  for (const LinkFacts& link : links) {
    const int mine = desc.findField(link.field);
    if (mine < 0 || static_cast<int>(desc.fields[static_cast<std::size_t>(mine)].type) != link.type)
      return {kInvalidValue, link.key + " no es una clave de un campo del tipo de " + link.field};
    // componentSql() reads nothing of the key but `nocase`. Should it come to read more, that must
    // be set here too. The part joins our field's bytes with the direction of the linked key,
    // giving the value as the linked file's column holds it.
    KeyDesc key{};
    key.nocase = link.nocase;
    const KeyPart part{static_cast<std::uint16_t>(mine), link.descending};
    std::string value;
    if (!componentSql(desc, key, part, s, value)) return {kInvalidCommand, link.key + ": el servidor no calcula claves con fechas"};
    out += "SELECT image INTO l FROM " + s + "." + lower(link.file) + "_records WHERE " +
           keyColumn(static_cast<std::size_t>(link.column)) + " = (" + value + ") LIMIT 1; IF NOT FOUND THEN " +
           refuse(where + quoted(link.why) + "'") + " END IF; ";
    for (const LinkFacts::Copy& copy : link.copies) {
      const int a = desc.findField(copy.ours);
      if (a < 0) return {kInvalidValue, "la copia " + copy.ours + " ← " + copy.theirs + " no existe"};
      const FieldDesc& fa = desc.fields[static_cast<std::size_t>(a)];
      if (fa.type != FieldType::String || copy.type != static_cast<int>(FieldType::String))
        return {kInvalidValue, "la copia " + copy.ours + " ← " + copy.theirs + " no es de textos"};
      // The program copies a text into a field of another size as a string
      // does: cut to the field, or filled with spaces.
      const int size = static_cast<int>(fa.size);
      // With ours of 10 bytes and theirs of 6, all 6 are taken and 4 spaces added; with ours of 4,
      // the first 4 are taken. If the linked image does not unpack to recordSize bytes the
      // expression is null, and IS DISTINCT FROM then leads to the refusal.
      std::string copied = "substring(" + s + ".kamo_unpack(l, " + std::to_string(link.recordSize) + ") from " +
                           std::to_string(copy.offset + 1) + " for " + std::to_string(std::min(size, copy.size)) + ")";
      if (size > copy.size) copied += " || " + byteaLiteral(std::string(static_cast<std::size_t>(size - copy.size), ' '));
      out += "IF " + changedSql(fa) + " AND " + fieldBytes(fa) + " IS DISTINCT FROM " + copied + " THEN " +
             refuse(where + std::string(fa.label) + " solo puede llevar " + copy.theirs + " de su registro en " +
                    link.file + "'") +
             " END IF; ";
    }
  }
  return {};
}

}  // namespace

// Turns a link that points at the other file's declaration into plain values, which can be kept as
// JSON and used later without that declaration. `link.file` must not be null. That copies join two
// strings is checked in linkChecksSql(), not here.
Status linkFactsOf(const FileDesc& desc, const LinkRule& link, LinkFacts& out) {
  const FileDesc& other = *link.file;
  const int k = other.findKey(link.key);
  const int mine = desc.findField(link.field);
  if (k < 0 || mine < 0) return {kInvalidValue, "el vínculo " + link.field + " → " + link.key + " no existe"};
  const KeyDesc& key = other.keys[static_cast<std::size_t>(k)];
  const FieldType type = other.fields[key.parts[0].field].type;
  if (key.partCount != 1 || type != desc.fields[static_cast<std::size_t>(mine)].type)
    return {kInvalidValue, link.key + " no es una clave de un campo del tipo de " + link.field};
  out = LinkFacts{link.field, std::string(other.label), identityOf(other).keys, link.key, k, key.nocase,
                  key.parts[0].descending, static_cast<int>(type), other.recordSize, {}, link.why};
  for (const auto& [ours, theirs] : link.copies) {
    const int b = other.findField(theirs);
    if (desc.findField(ours) < 0 || b < 0) return {kInvalidValue, "la copia " + ours + " ← " + theirs + " no existe"};
    const FieldDesc& fb = other.fields[static_cast<std::size_t>(b)];
    out.copies.push_back({ours, theirs, fb.offset, fb.size, static_cast<int>(fb.type)});
  }
  return {};
}

// Keys come out in ascending order, and the break keeps a key with two changeable parts from
// appearing twice. The result decides both the columns granted to the writers and the keys the
// guard recomputes.
std::vector<std::size_t> keysUsing(const FileDesc& desc, const std::vector<int>& changeable) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < desc.keys.size(); ++k)
    for (const KeyPart& part : desc.keys[k].components())
      if (std::find(changeable.begin(), changeable.end(), static_cast<int>(part.field)) != changeable.end()) {
        out.push_back(k);
        break;
      }
  return out;
}

// In kamo_unpack() a control byte c below 128 is followed by c + 1 bytes to copy: 02 41 42 43
// gives "ABC". From 128 up, the next byte is repeated c - 125 times, so FF 20 gives 130 spaces,
// the longest run and the reason for the length of the literals. A record of 256 bytes may take at
// most 256 + 2 + 2 = 260 packed.
std::string guardFunctionsSql(const std::string& s) {
  // In kamo_kstring(), "A", two spaces and "B" give 41, then 20 02 FD for the run (255 - 2 = FD),
  // then 42 and the closing 20 01. A single space before "B" is just 20. An empty or blank string
  // gives 20 01 alone. Dropping trailing spaces first means a byte follows any run, so get_byte(p,
  // i) stays in range. It is not STRICT because `fold` may be null.
  return
      // PackBits (store/image_codec.h); NULL unless it gives exactly `size`
      // bytes from exactly the bytes given. Few statements a run: a zero byte
      // after the end makes reading a run's byte safe, and the lengths are
      // checked once, at the end (an image longer than any packing of a
      // record is refused before any work).
      "CREATE OR REPLACE FUNCTION " + s + ".kamo_unpack(p bytea, size int) RETURNS bytea LANGUAGE plpgsql "
      "IMMUTABLE STRICT AS $f$ DECLARE o bytea := ''::bytea; i int := 0; n int := length(p); c int; "
      "BEGIN IF n > size + size / 128 + 2 THEN RETURN NULL; END IF; p := p || '\\x00'::bytea; "
      "WHILE i < n LOOP c := get_byte(p, i); "
      "IF c < 128 THEN o := o || substring(p from i + 2 for c + 1); i := i + c + 2; "
      "ELSE o := o || substring(CASE get_byte(p, i + 1) WHEN 32 THEN " + byteaLiteral(std::string(130, ' ')) +
      " WHEN 0 THEN " + byteaLiteral(std::string(130, '\0')) +
      " ELSE decode(repeat(lpad(to_hex(get_byte(p, i + 1)), 2, '0'), 130), 'hex') END from 1 for c - 125); "
      "i := i + 2; END IF; END LOOP; "
      "IF i <> n OR length(o) <> size THEN RETURN NULL; END IF; RETURN o; END $f$; "
      // CRC-32C (store/record_sum.h), as an unsigned 32-bit value.
      "CREATE OR REPLACE FUNCTION " + s + ".kamo_crc32c(p bytea) RETURNS bigint LANGUAGE plpgsql IMMUTABLE STRICT "
      "AS $f$ DECLARE c bigint := 4294967295; "
      "BEGIN FOR i IN 0 .. length(p) - 1 LOOP c := (c >> 8) # (" + crcTableSql() +
      ")[((c # get_byte(p, i)) & 255) + 1]; END LOOP; "
      "RETURN c # 4294967295; END $f$; "
      // A string in a key: each byte mapped by `fold` (its weight) when
      // given, trailing spaces dropped, runs of spaces written as key_codec.h
      // says. Only the space weighs 0x20, and nothing else less than 0x21,
      // so mapping first changes neither.
      "CREATE OR REPLACE FUNCTION " + s + ".kamo_kstring(p bytea, fold bytea) RETURNS bytea LANGUAGE plpgsql "
      "IMMUTABLE AS $f$ DECLARE e int := length(p); i int := 0; c int; k int; o bytea := ''::bytea; "
      "BEGIN IF fold IS NOT NULL THEN FOR j IN 0 .. e - 1 LOOP p := set_byte(p, j, get_byte(fold, get_byte(p, j))); "
      "END LOOP; END IF; "
      "WHILE e > 0 AND get_byte(p, e - 1) = 32 LOOP e := e - 1; END LOOP; "
      "WHILE i < e LOOP c := get_byte(p, i); "
      "IF c <> 32 THEN o := o || set_byte('\\x00'::bytea, 0, c); i := i + 1; CONTINUE; END IF; "
      "k := 0; WHILE i < e AND get_byte(p, i) = 32 LOOP k := k + 1; i := i + 1; END LOOP; "
      "o := o || '\\x20'::bytea; "
      "IF get_byte(p, i) > 32 THEN IF k >= 2 THEN o := o || set_byte('\\x0200'::bytea, 1, (255 - k) & 255); END IF; "
      "ELSE o := o || set_byte('\\x0000'::bytea, 1, k & 255); END IF; END LOOP; "
      "RETURN o || '\\x2001'::bytea; END $f$; "
      // A descending component: every byte inverted.
      "CREATE OR REPLACE FUNCTION " + s + ".kamo_invert(p bytea) RETURNS bytea LANGUAGE plpgsql IMMUTABLE STRICT "
      "AS $f$ BEGIN FOR i IN 0 .. length(p) - 1 LOOP p := set_byte(p, i, 255 - get_byte(p, i)); END LOOP; "
      "RETURN p; END $f$; ";

}

// The order of checks matters. INSERT and DELETE are refused before anything compares OLD with
// NEW, and the image must unpack to a whole record before its fields are read. An old image that
// does not unpack makes its masked form null, so the save is refused as a change outside the
// changeable fields.
Status guardSql(const FileDesc& desc, const std::string& s, const std::string& owner, const std::vector<int>& changeable,
                const std::vector<ValueRule>& rules, const std::vector<LinkFacts>& links, std::string& sql) {
  const Tables t(desc);
  const std::string fn = s + "." + t.base + "_guard";
  const std::string size = std::to_string(desc.recordSize);
  auto refuse = [](const std::string& why) {
    return "RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = " + why + ";";
  };
  std::string fields;
  // Writes the labels as a Spanish list: "A", "A y B", "A, B y C".
  for (std::size_t i = 0; i < changeable.size(); ++i)
    fields += (i == 0 ? "" : i + 1 == changeable.size() ? " y " : ", ") +
              std::string(desc.fields[static_cast<std::size_t>(changeable[i])].label);
  std::string body =
      "BEGIN IF TG_OP = 'INSERT' THEN " + refuse("'solo el dueño de las tablas puede agregar registros a " + t.base + "'") +
      " END IF; IF TG_OP = 'DELETE' THEN " + refuse("'solo el dueño de las tablas puede borrar registros de " + t.base + "'") +
      " END IF; ";
  if (changeable.empty()) {
    body += refuse("'solo el dueño de las tablas puede cambiar los registros de " + t.base + "'") + " END";
  } else {
    // A version of 7 may only become 8. The sum is taken over the packed image, not over `n`, and
    // combined with a salt computed from the record number.
    body += "IF NEW.recno <> OLD.recno THEN " +
            refuse("'no se puede cambiar el número del registro ' || OLD.recno || ' de " + t.base + "'") +
            " END IF; IF NEW.version <> OLD.version + 1 THEN " +
            refuse("'la versión del registro ' || OLD.recno || ' de " + t.base + " solo puede subir de a uno'") +
            " END IF; o := " + s + ".kamo_unpack(OLD.image, " + size + "); n := " + s + ".kamo_unpack(NEW.image, " +
            size + "); IF n IS NULL THEN " +
            refuse("'la imagen nueva del registro ' || OLD.recno || ' de " + t.base + " no es un registro entero'") +
            " END IF; IF " + maskedSql(desc, changeable, "o") + " IS DISTINCT FROM " +
            maskedSql(desc, changeable, "n") + " THEN " +
            refuse("'en el registro ' || OLD.recno || ' de " + t.base + " solo se pueden cambiar " + fields + "'") +
            " END IF; IF NEW.image_sum IS DISTINCT FROM (" + s + ".kamo_crc32c(NEW.image) # " + saltSql("NEW.recno") +
            ") THEN " +
            refuse("'la suma de control del registro ' || OLD.recno || ' de " + t.base + " no corresponde a su imagen'") +
            " END IF; ";
    // Keys on fields nobody but the owner changes stay as they were, all
    // checked at once; a key on a changeable field is computed only when
    // one of its fields changed (a save compiles only what it runs).
    const std::vector<std::size_t> computed = keysUsing(desc, changeable);
    std::string fixedNew, fixedOld;
    for (std::size_t k = 0; k < desc.keys.size(); ++k) {
      if (std::find(computed.begin(), computed.end(), k) != computed.end()) continue;
      fixedNew += (fixedNew.empty() ? "" : ", ") + ("NEW." + keyColumn(k));
      fixedOld += (fixedOld.empty() ? "" : ", ") + ("OLD." + keyColumn(k));
    }
    if (!fixedNew.empty())
      body += "IF ROW(" + fixedNew + ", NULL) IS DISTINCT FROM ROW(" + fixedOld + ", NULL) THEN " +
              refuse("'las claves del registro ' || OLD.recno || ' de " + t.base + " no corresponden a su imagen'") +
              " END IF; ";
    for (std::size_t k : computed) {
      const KeyDesc& key = desc.keys[k];
      const std::string column = "NEW." + keyColumn(k);
      const std::string wrong = refuse("'la clave " + std::string(key.label) + " del registro ' || OLD.recno || ' de " +
                                       t.base + " no corresponde a su imagen'");
      std::string value, empty, same;
      for (const KeyPart& part : key.components()) {
        std::string c;
        if (!componentSql(desc, key, part, s, c))
          return {kInvalidCommand, std::string(key.label) + ": el servidor no calcula claves con fechas"};
        value += (value.empty() ? "" : " || ") + c;
        const FieldDesc& f = desc.fields[part.field];
        // Describes a key whose parts are all blank: spaces in strings, zero bytes in other types.
        // For an `opt` key the column must then be null.
        empty += (empty.empty() ? "" : " AND ") + fieldBytes(f) + " = " +
                 byteaLiteral(std::string(f.size, f.type == FieldType::String ? ' ' : '\0'));
        // Parts that are not changeable need no comparison, as the mask check has already proved
        // them equal. keysUsing() chose this key for having a changeable part, so `same` cannot
        // end up empty and leave an IF without a condition.
        if (std::find(changeable.begin(), changeable.end(), static_cast<int>(part.field)) != changeable.end())
          same += (same.empty() ? "" : " AND ") + fieldBytes(f) + " = " + replaceN(fieldBytes(f));
      }
      if (key.opt) value = "CASE WHEN " + empty + " THEN NULL ELSE " + value + " END";
      // With the key's fields unchanged the column must equal the old one, and the costlier
      // encoding is skipped; otherwise it must equal the computed value. IS DISTINCT FROM treats
      // two nulls as equal, as `opt` keys require.
      body += "IF " + same + " THEN IF " + column + " IS DISTINCT FROM OLD." + keyColumn(k) + " THEN " + wrong +
              " END IF; ELSIF " + column + " IS DISTINCT FROM (" + value + ") THEN " + wrong + " END IF; ";
    }
    std::string checks;
    if (Status st = valueChecksSql(desc, changeable, rules, refuse, checks); !st.ok()) return st;
    if (Status st = linkChecksSql(desc, s, links, refuse, checks); !st.ok()) return st;
    // A BEFORE row trigger that returned null would make the server skip the update without an
    // error, so a save that passes must return NEW.
    body += checks + "RETURN NEW; END";
  }
  // The fixed search_path leaves out the owner's schema, so the body writes that schema before its
  // functions and tables. The function runs with the writer's own privileges, which is what makes
  // row security apply to linked records. Replacing it also undoes the refusal put in by
  // outdatedGuardSql().
  sql = "CREATE OR REPLACE FUNCTION " + fn + "() RETURNS trigger LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp "
        "AS $f$ DECLARE o bytea; n bytea; l bytea; " + body + " $f$; DROP TRIGGER IF EXISTS " + t.base + "_guard ON " + s + "." +
        t.records + "; CREATE TRIGGER " + t.base + "_guard BEFORE INSERT OR UPDATE OR DELETE ON " + s + "." +
        t.records + " FOR EACH ROW " + notOwner(owner) + " EXECUTE FUNCTION " + fn + "();";
  return {};
}

// `function` carries its own parentheses, so none are added here. CREATE OR REPLACE keeps the
// function's identity, and the existing trigger goes on calling it with the new body.
std::string outdatedGuardSql(const std::string& base, const std::string& function) {
  return "CREATE OR REPLACE FUNCTION " + function + " RETURNS trigger LANGUAGE plpgsql SET search_path = pg_catalog, "
         "pg_temp AS $f$ BEGIN RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'los permisos de " + base +
         " son de otras tablas o claves que las de ahora: que el dueño de las tablas los dé otra vez (kamo-datos "
         "permisos)'; END $f$;";
}

// The function is SECURITY DEFINER, so writers need no privilege on the log. Inside it
// current_user is the function's owner, which is also what the condition of the log's own trigger
// from ownedSql() looks at; the person connected is therefore taken from session_user. This
// trigger has no such condition, so the owner's changes are logged too.
std::string historySql(const FileDesc& desc, const std::string& s) {
  const Tables t(desc);
  const std::string fn = s + "." + t.base + "_history";
  const std::string changes = s + "." + t.changes;
  // Nothing is logged unless change_log is '1', nor for an update that leaves the version or the
  // image as it was. The time is that of the statement, in milliseconds, so rows changed together
  // share it. A connection without a network address counts as 'local'. The reported names are
  // settings of the session, null when unset or empty. An AFTER trigger's return value is ignored,
  // hence the NULL.
  return "ALTER TABLE " + changes +
         " ADD COLUMN IF NOT EXISTS by_server boolean NOT NULL DEFAULT false, ADD COLUMN IF NOT EXISTS reported_host "
         "text, ADD COLUMN IF NOT EXISTS reported_user text, ADD COLUMN IF NOT EXISTS person text; "
         "CREATE OR REPLACE FUNCTION " + fn + "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
         "SET search_path = pg_catalog, pg_temp AS $f$ BEGIN "
         "IF (SELECT value FROM " + s + "." + t.meta + " WHERE name = 'change_log') IS DISTINCT FROM '1' THEN "
         "RETURN NULL; END IF; "
         "IF TG_OP = 'UPDATE' AND (NEW.version = OLD.version OR NEW.image = OLD.image) THEN RETURN NULL; END IF; "
         "INSERT INTO " + changes + " (at_ms, recno, kind, image_before, image_after, host, station_user, by_server, "
         "reported_host, reported_user, person) VALUES ((extract(epoch FROM statement_timestamp()) * 1000)::bigint, "
         "CASE WHEN TG_OP = 'DELETE' THEN OLD.recno ELSE NEW.recno END, "
         "CASE TG_OP WHEN 'INSERT' THEN 1 WHEN 'UPDATE' THEN 2 ELSE 3 END, "
         "CASE WHEN TG_OP = 'INSERT' THEN NULL ELSE OLD.image END, CASE WHEN TG_OP = 'DELETE' THEN NULL ELSE NEW.image "
         "END, coalesce(host(inet_client_addr()), 'local'), session_user, true, "
         "nullif(current_setting('kamo.station_host', true), ''), nullif(current_setting('kamo.station_user', true), "
         "''), (SELECT name FROM " + s + ".kamo_people WHERE role = session_user)); RETURN NULL; END $f$; "
         "REVOKE ALL ON FUNCTION " + fn + "() FROM PUBLIC; "
         "DROP TRIGGER IF EXISTS " + t.base + "_history ON " + s + "." + t.records + "; CREATE TRIGGER " + t.base +
         "_history AFTER INSERT OR UPDATE OR DELETE ON " + s + "." + t.records + " FOR EACH ROW EXECUTE FUNCTION " + fn +
         "(); INSERT INTO " + s + "." + t.meta + " (name, value) VALUES ('history', 'server') ON CONFLICT (name) DO "
         "UPDATE SET value = EXCLUDED.value;";
}

// One function serves the three tables and names the one at hand through TG_TABLE_NAME. The
// records table is not among them, as it has the guard. The refusal holds even for a role that was
// granted write privileges on these tables by other means.
std::string ownedSql(const FileDesc& desc, const std::string& s, const std::string& owner) {
  const Tables t(desc);
  const std::string fn = s + ".kamo_owned";
  std::string sql = "CREATE OR REPLACE FUNCTION " + fn + "() RETURNS trigger LANGUAGE plpgsql "
                    "SET search_path = pg_catalog, pg_temp AS $f$ BEGIN "
                    "RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'solo el dueño de las tablas puede escribir en ' "
                    "|| TG_TABLE_NAME; END $f$; ";
  for (const std::string* table : {&t.meta, &t.memos, &t.changes})
    sql += "DROP TRIGGER IF EXISTS " + *table + "_owned ON " + s + "." + *table + "; CREATE TRIGGER " + *table +
           "_owned BEFORE INSERT OR UPDATE OR DELETE ON " + s + "." + *table + " FOR EACH ROW " + notOwner(owner) +
           " EXECUTE FUNCTION " + fn +
           "(); ";
  return sql;
}

}  // namespace store::engine::pg
