// The grade book the store benchmarks load: KALIBRETA records of `subjects`
// subjects of `students` students each, made from a fixed seed (every run
// loads the same data), and the same records as the plain values a developer
// would keep in a table of typed columns.
#pragma once

#include <cctype>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "store/layout.h"

namespace kamo::bench {

// Record number of a student's line: subject s (0-based), student i (0-based).
inline std::int32_t lineNumber(int s, int i) { return s * 100 + i + 1; }

// Line `i` (0-based) of subject `s` (0-based), its values drawn from `rng`.
inline void gradeLine(KAL_RECORD& r, int s, int i, std::mt19937& rng) {
  static const char* const kSurnames[] = {"García", "Fernández", "González", "Rodríguez", "López", "Martínez",
                                          "Pérez", "Gómez", "Sánchez", "Díaz", "Núñez", "Álvarez", "Peña"};
  static const char* const kNames[] = {"María", "José", "Lucía", "Martín", "Sofía", "Tomás", "Valentina", "Iñaki"};
  r.clear();
  r.NRO_REGISTRO = lineNumber(s, i);
  r.NRO_LEGAJO = 10000 + static_cast<std::int32_t>(rng() % 90000);
  r.NRO_ORDEN = static_cast<std::int16_t>(i + 1);
  r.SEXO = rng() % 2 ? "M" : "F";
  std::string alumno = std::string(kSurnames[rng() % 13]) + ", " + kNames[rng() % 8];
  std::string ansi;
  for (std::size_t k = 0; k < alumno.size(); ++k) {  // UTF-8 to Windows-1252 for these letters
    const auto c = static_cast<unsigned char>(alumno[k]);
    if (c == 0xC3) ansi += static_cast<char>(static_cast<unsigned char>(alumno[++k]) + 0x40);
    else ansi += static_cast<char>(c);
  }
  r.ALUMNO = ansi;
  r.COD_MATERIA = s + 1;
  r.MATERIAS = "Historia";
  for (auto* e : {&r.ETAPA21, &r.ETAPA22, &r.ETAPA23, &r.ETAPA24, &r.ETAPA25, &r.ETAPA26, &r.ETAPA30})
    (void)e->set(store::Dec::fromCents(100 + static_cast<std::int64_t>(rng() % 900)));
  (void)r.EVALUACION_ANUAL.set(store::Dec::fromCents(100 + static_cast<std::int64_t>(rng() % 900)));
  (void)r.FINAL.set(r.EVALUACION_ANUAL.get());
  r.ETADO = r.EVALUACION_ANUAL.get() >= store::Dec::fromUnits(6) ? "APRUEBA" : "COLOQUIO";
  r.FECHA_OPERACION.set(1 + i % 28, 1 + s % 12, 2026);
  r.INGRESO = "APP";
  r.OPERADOR = "Docente";
}

inline std::vector<KAL_RECORD> gradeBook(int subjects, int students) {
  std::mt19937 rng(42);
  std::vector<KAL_RECORD> v(static_cast<std::size_t>(subjects * students));
  for (int s = 0; s < subjects; ++s)
    for (int i = 0; i < students; ++i) gradeLine(v[static_cast<std::size_t>(s * students + i)], s, i, rng);
  return v;
}

// A field's column name in a plain table: its label without the prefix, in
// lower case ("KAL:EVALUACION_ANUAL" is evaluacion_anual).
inline std::string column(const store::FieldDesc& f) {
  std::string name(f.label.substr(f.label.find(':') + 1));
  for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return name;
}

// What a developer would make instead of KALIBRETA: a table `name` with
// one column per field (texts TEXT, numbers INTEGER) and an ordinary index
// per key, unique where the key is.
inline std::string plainTableSql(const std::string& name) {
  std::string cols;
  for (std::size_t i = 0; i < KALIBRETA.fields.size(); ++i) {
    const store::FieldDesc& f = KALIBRETA.fields[i];
    cols += (i ? ", " : "") + column(f) + (f.type == store::FieldType::String ? " TEXT" : " INTEGER");
  }
  std::string sql = "CREATE TABLE " + name + "(" + cols + ");\n";
  for (std::size_t k = 0; k < KALIBRETA.keys.size(); ++k) {
    const store::KeyDesc& key = KALIBRETA.keys[k];
    std::string parts;
    for (const store::KeyPart& part : key.components()) {
      const store::FieldDesc& f = KALIBRETA.fields[part.field];
      parts += (parts.empty() ? "" : ", ") + column(f);
      if (key.nocase && f.type == store::FieldType::String) parts += " COLLATE NOCASE";
      if (part.descending) parts += " DESC";
    }
    sql += std::string("CREATE ") + (key.dup ? "" : "UNIQUE ") + "INDEX " + name + "_i" + std::to_string(k) + " ON " +
           name + "(" + parts + ");\n";
  }
  return sql;
}

// A record as plain row values: integers (decimals in hundredths, dates as
// day numbers) and texts in UTF-8 without trailing spaces, one per field.
struct PlainValues {
  std::vector<std::int64_t> ints;
  std::vector<std::string> texts;
};

inline PlainValues plainValuesOf(const KAL_RECORD& r) {
  PlainValues p{std::vector<std::int64_t>(KALIBRETA.fields.size()), std::vector<std::string>(KALIBRETA.fields.size())};
  for (std::size_t i = 0; i < KALIBRETA.fields.size(); ++i) {
    const store::FieldDesc& f = KALIBRETA.fields[i];
    const unsigned char* b = r.image() + f.offset;
    switch (f.type) {
      case store::FieldType::Long: p.ints[i] = reinterpret_cast<const store::Long*>(b)->get(); break;
      case store::FieldType::Short: p.ints[i] = reinterpret_cast<const store::Short*>(b)->get(); break;
      case store::FieldType::Decimal: p.ints[i] = store::packed::decode(b, f.size).cents(); break;
      case store::FieldType::Date: p.ints[i] = reinterpret_cast<const store::Date*>(b)->dayNumber(); break;
      case store::FieldType::String: {
        std::string utf8;
        for (std::size_t k = 0; k < f.size; ++k) {
          const auto c = b[k];
          if (c < 0x80) utf8 += static_cast<char>(c);
          else utf8 += static_cast<char>(0xC0 | (c >> 6)), utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
        while (!utf8.empty() && utf8.back() == ' ') utf8.pop_back();
        p.texts[i] = utf8;
      }
    }
  }
  return p;
}

}  // namespace kamo::bench
