#include "postgres_guard.h"

#include <algorithm>
#include <cstdio>

#include "postgres_session.h"
#include "store/codepage.h"
#include "store/image_codec.h"

namespace store::engine::pg {
namespace {

std::string hexOf(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string byteaLiteral(const std::string& bytes) { return "'\\x" + hexOf(bytes) + "'::bytea"; }

// The CRC-32C table (reflected, polynomial 0x82F63B78) as an SQL array.
std::string crcTableSql() {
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

std::string byteAt(const FieldDesc& f, int i) {
  return "get_byte(n, " + std::to_string(f.offset + i) + ")::bigint";
}

// One component of a key, from the new image `n`; false for a type the
// server does not encode.
bool componentSql(const FileDesc& desc, const KeyDesc& key, const KeyPart& part, const std::string& schema,
                  std::string& out) {
  const FieldDesc& f = desc.fields[part.field];
  switch (f.type) {
    case FieldType::Long:
      out = schema + ".kamo_k32(" + byteAt(f, 0) + " | (" + byteAt(f, 1) + " << 8) | (" + byteAt(f, 2) + " << 16) | (" +
            byteAt(f, 3) + " << 24))";
      break;
    case FieldType::Short:
      out = "decode(lpad(to_hex((" + byteAt(f, 0) + " | (" + byteAt(f, 1) + " << 8)) # 32768), 4, '0'), 'hex')";
      break;
    case FieldType::Decimal:
      out = schema + ".kamo_k32(" + schema + ".kamo_cents(" + fieldBytes(f) + "))";
      break;
    case FieldType::String: {
      std::string fold = "NULL::bytea";
      if (key.nocase) {
        std::string map(256, '\0');
        for (int c = 0; c < 256; ++c) map[static_cast<std::size_t>(c)] = static_cast<char>(cp::oemUpper(static_cast<unsigned char>(c)));
        fold = byteaLiteral(map);
      }
      out = schema + ".kamo_kstring(" + fieldBytes(f) + ", " + fold + ")";
      break;
    }
    case FieldType::Date: return false;
  }
  if (part.descending) out = schema + ".kamo_invert(" + out + ")";
  return true;
}

}  // namespace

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

std::string guardFunctionsSql(const std::string& s) {
  return
      // PackBits (store/image_codec.h); NULL unless it gives exactly `size` bytes.
      "CREATE OR REPLACE FUNCTION " + s + ".kamo_unpack(p bytea, size int) RETURNS bytea LANGUAGE plpgsql "
      "IMMUTABLE STRICT AS $f$ DECLARE o bytea := ''::bytea; i int := 0; n int := length(p); c int; "
      "BEGIN WHILE i < n LOOP c := get_byte(p, i); "
      "IF c < 128 THEN IF i + c + 2 > n THEN RETURN NULL; END IF; o := o || substring(p from i + 2 for c + 1); "
      "i := i + c + 2; "
      "ELSE IF i + 2 > n THEN RETURN NULL; END IF; "
      "o := o || decode(repeat(lpad(to_hex(get_byte(p, i + 1)), 2, '0'), c - 125), 'hex'); i := i + 2; END IF; "
      "IF length(o) > size THEN RETURN NULL; END IF; END LOOP; "
      "IF length(o) <> size THEN RETURN NULL; END IF; RETURN o; END $f$; "
      // CRC-32C (store/record_sum.h), as an unsigned 32-bit value.
      "CREATE OR REPLACE FUNCTION " + s + ".kamo_crc32c(p bytea) RETURNS bigint LANGUAGE plpgsql IMMUTABLE STRICT "
      "AS $f$ DECLARE t constant bigint[] := " + crcTableSql() + "; c bigint := 4294967295; "
      "BEGIN FOR i IN 0 .. length(p) - 1 LOOP c := (c >> 8) # t[((c # get_byte(p, i)) & 255) + 1]; END LOOP; "
      "RETURN c # 4294967295; END $f$; "
      // A 32-bit value in a key: big-endian, sign bit flipped (store/key_codec.h).
      "CREATE OR REPLACE FUNCTION " + s + ".kamo_k32(v bigint) RETURNS bytea LANGUAGE sql IMMUTABLE STRICT AS "
      "$f$ SELECT decode(lpad(to_hex(((v % 4294967296 + 4294967296) % 4294967296) # 2147483648), 8, '0'), 'hex') "
      "$f$; "
      // A packed decimal's value in hundredths (store/decimal.h).
      "CREATE OR REPLACE FUNCTION " + s + ".kamo_cents(p bytea) RETURNS bigint LANGUAGE plpgsql IMMUTABLE STRICT "
      "AS $f$ DECLARE v bigint := get_byte(p, 0) & 15; b int; "
      "BEGIN FOR i IN 1 .. length(p) - 1 LOOP b := get_byte(p, i); v := v * 100 + (b >> 4) * 10 + (b & 15); "
      "END LOOP; IF get_byte(p, 0) >> 4 = 15 THEN RETURN -v; END IF; RETURN v; END $f$; "
      // A string in a key: folded by `fold` when given, trailing spaces
      // dropped, runs of spaces written as key_codec.h says.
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
      "RETURN p; END $f$; "
      // Whether the current role owns the table (or is a member of its owner).
      "CREATE OR REPLACE FUNCTION " + s + ".kamo_owns(rel oid) RETURNS boolean LANGUAGE sql STABLE AS "
      "$f$ SELECT pg_has_role(current_user, c.relowner, 'MEMBER') FROM pg_class c WHERE c.oid = rel $f$; ";
}

Status guardSql(const FileDesc& desc, const std::string& s, const std::vector<int>& changeable, std::string& sql) {
  const Tables t(desc);
  const std::string fn = s + "." + t.base + "_guard";
  const std::string size = std::to_string(desc.recordSize);
  auto refuse = [](const std::string& why) {
    return "RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = " + why + ";";
  };
  std::string fields;
  for (std::size_t i = 0; i < changeable.size(); ++i)
    fields += (i == 0 ? "" : i + 1 == changeable.size() ? " y " : ", ") +
              std::string(desc.fields[static_cast<std::size_t>(changeable[i])].label);
  std::string body =
      "BEGIN IF " + s + ".kamo_owns(TG_RELID) THEN IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END IF; "
      "IF TG_OP = 'INSERT' THEN " + refuse("'solo el dueño de las tablas puede agregar registros a " + t.base + "'") +
      " END IF; IF TG_OP = 'DELETE' THEN " + refuse("'solo el dueño de las tablas puede borrar registros de " + t.base + "'") +
      " END IF; ";
  if (changeable.empty()) {
    body += refuse("'solo el dueño de las tablas puede cambiar los registros de " + t.base + "'") + " END";
  } else {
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
    const std::vector<std::size_t> computed = keysUsing(desc, changeable);
    for (std::size_t k = 0; k < desc.keys.size(); ++k) {
      const KeyDesc& key = desc.keys[k];
      const std::string column = "NEW." + keyColumn(k);
      const std::string wrong = refuse("'la clave " + std::string(key.label) + " del registro ' || OLD.recno || ' de " +
                                       t.base + " no corresponde a su imagen'");
      if (std::find(computed.begin(), computed.end(), k) == computed.end()) {
        body += "IF " + column + " IS DISTINCT FROM OLD." + keyColumn(k) + " THEN " + wrong + " END IF; ";
        continue;
      }
      std::string value, empty;
      for (const KeyPart& part : key.components()) {
        std::string c;
        if (!componentSql(desc, key, part, s, c))
          return {kInvalidCommand, std::string(key.label) + ": el servidor no calcula claves con fechas"};
        value += (value.empty() ? "" : " || ") + c;
        const FieldDesc& f = desc.fields[part.field];
        empty += (empty.empty() ? "" : " AND ") + fieldBytes(f) + " = " +
                 byteaLiteral(std::string(f.size, f.type == FieldType::String ? ' ' : '\0'));
      }
      if (key.opt) value = "CASE WHEN " + empty + " THEN NULL ELSE " + value + " END";
      body += "IF " + column + " IS DISTINCT FROM (" + value + ") THEN " + wrong + " END IF; ";
    }
    body += "RETURN NEW; END";
  }
  sql = "CREATE OR REPLACE FUNCTION " + fn + "() RETURNS trigger LANGUAGE plpgsql SET search_path = pg_catalog, pg_temp "
        "AS $f$ DECLARE o bytea; n bytea; " + body + " $f$; DROP TRIGGER IF EXISTS " + t.base + "_guard ON " + s + "." +
        t.records + "; CREATE TRIGGER " + t.base + "_guard BEFORE INSERT OR UPDATE OR DELETE ON " + s + "." +
        t.records + " FOR EACH ROW EXECUTE FUNCTION " + fn + "();";
  return {};
}

std::string historySql(const FileDesc& desc, const std::string& s) {
  const Tables t(desc);
  const std::string fn = s + "." + t.base + "_history";
  const std::string changes = s + "." + t.changes;
  return "ALTER TABLE " + changes +
         " ADD COLUMN IF NOT EXISTS by_server boolean NOT NULL DEFAULT false, ADD COLUMN IF NOT EXISTS reported_host "
         "text, ADD COLUMN IF NOT EXISTS reported_user text; "
         "CREATE OR REPLACE FUNCTION " + fn + "() RETURNS trigger LANGUAGE plpgsql SECURITY DEFINER "
         "SET search_path = pg_catalog, pg_temp AS $f$ BEGIN "
         "IF (SELECT value FROM " + s + "." + t.meta + " WHERE name = 'change_log') IS DISTINCT FROM '1' THEN "
         "RETURN NULL; END IF; "
         "IF TG_OP = 'UPDATE' AND NEW.version = OLD.version THEN RETURN NULL; END IF; "
         "INSERT INTO " + changes + " (at_ms, recno, kind, image_before, image_after, host, station_user, by_server, "
         "reported_host, reported_user) VALUES ((extract(epoch FROM statement_timestamp()) * 1000)::bigint, "
         "CASE WHEN TG_OP = 'DELETE' THEN OLD.recno ELSE NEW.recno END, "
         "CASE TG_OP WHEN 'INSERT' THEN 1 WHEN 'UPDATE' THEN 2 ELSE 3 END, "
         "CASE WHEN TG_OP = 'INSERT' THEN NULL ELSE OLD.image END, CASE WHEN TG_OP = 'DELETE' THEN NULL ELSE NEW.image "
         "END, coalesce(host(inet_client_addr()), 'local'), session_user, true, "
         "nullif(current_setting('kamo.station_host', true), ''), nullif(current_setting('kamo.station_user', true), "
         "'')); RETURN NULL; END $f$; "
         "REVOKE ALL ON FUNCTION " + fn + "() FROM PUBLIC; "
         "DROP TRIGGER IF EXISTS " + t.base + "_history ON " + s + "." + t.records + "; CREATE TRIGGER " + t.base +
         "_history AFTER INSERT OR UPDATE OR DELETE ON " + s + "." + t.records + " FOR EACH ROW EXECUTE FUNCTION " + fn +
         "(); INSERT INTO " + s + "." + t.meta + " (name, value) VALUES ('history', 'server') ON CONFLICT (name) DO "
         "UPDATE SET value = EXCLUDED.value;";
}

std::string ownedSql(const FileDesc& desc, const std::string& s) {
  const Tables t(desc);
  const std::string fn = s + ".kamo_owned";
  std::string sql = "CREATE OR REPLACE FUNCTION " + fn + "() RETURNS trigger LANGUAGE plpgsql "
                    "SET search_path = pg_catalog, pg_temp AS $f$ BEGIN IF " + s + ".kamo_owns(TG_RELID) THEN "
                    "IF TG_OP = 'DELETE' THEN RETURN OLD; END IF; RETURN NEW; END IF; "
                    "RAISE EXCEPTION USING ERRCODE = '42501', MESSAGE = 'solo el dueño de las tablas puede escribir en ' "
                    "|| TG_TABLE_NAME; END $f$; ";
  for (const std::string* table : {&t.meta, &t.memos, &t.changes})
    sql += "DROP TRIGGER IF EXISTS " + *table + "_owned ON " + s + "." + *table + "; CREATE TRIGGER " + *table +
           "_owned BEFORE INSERT OR UPDATE OR DELETE ON " + s + "." + *table + " FOR EACH ROW EXECUTE FUNCTION " + fn +
           "(); ";
  return sql;
}

}  // namespace store::engine::pg
