// Reading in key order and fetching by key, checked on real data files of
// both engines.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "dictionary/records.h"
#include "store/codepage.h"
#include "store/data_file.h"
#include "school.h"
#include "temp_dir.h"

namespace {

using kamo::testing::Engine;
using kamo::testing::School;
using Fields = std::vector<std::pair<const char*, const char*>>;  // label, UTF-8 text

// Each record carries a tag in a field that no key uses, to tell it apart.
const char* tagField(const store::FileDesc& f) {
  // Files are told apart by the address of their descriptor, so a copy of KALIBRETA would fall
  // through to the last name. What is passed here must be the global object itself.
  if (&f == &KALIBRETA) return "KAL:CANTIDAD";
  return &f == &KAAPRENDE ? "KAAP:COD_CURSO" : "KAM:CANTIDADMATEPROM";
}

// Builds a whole record in the file's buffer without saving it; the caller then adds it or fetches
// by it. Fields not listed stay as clearBuffer leaves them, which is how the cases below get their
// empty values.
void fill(store::DataFile& file, int tag, const Fields& fields) {
  const store::FileDesc& d = file.desc();
  file.clearBuffer();
  // The tag goes in before the listed fields, so a list that named the tag field would overwrite
  // it.
  ASSERT_TRUE(store::fieldFromText(d.fields[d.findField(tagField(d))], std::to_string(tag), file.record()).ok());
  for (const auto& [label, utf8] : fields) {
    std::string ansi;
    ASSERT_TRUE(store::cp::utf8ToAnsi(utf8, ansi).ok());
    // An unknown label gives a negative index, which has to stop here, before it is used to index
    // the fields.
    const int i = d.findField(label);
    ASSERT_GE(i, 0) << label;
    ASSERT_TRUE(store::fieldFromText(d.fields[i], ansi, file.record()).ok()) << label;
  }
}

// Reads the tag back from the buffer, so it tells about the record last read and is called after a
// successful next, previous or fetch. std::stoi throws if the field's text is not a number.
int tagOf(const store::DataFile& file) {
  const store::FileDesc& d = file.desc();
  return std::stoi(store::fieldToText(d.fields[d.findField(tagField(d))], file.record()));
}

// One key of one file with the records to add and the order to read them back in. A record the key
// leaves out is simply absent from `expected`. `file` must point to the global descriptor, since
// tagField compares addresses.
struct OrderCase {
  const char* name;
  const store::FileDesc* file;
  const char* key;
  std::vector<Fields> records;  // tagged 1, 2, 3, ... in this order
  std::vector<int> expected;    // tags in key order
};

// In the first case tag 5 is missing because both its components are empty, while tag 6 stays with
// material 0 and comes first. Then come material 3 (tag 3), material 5 with ALVAREZ (2) and the
// two PEREZ in the order they were added (1, 4), and material 7 (7). Descending components do not
// reverse such ties: in the decimals case the two records without marks read 3, then 6, between
// 0.01 and -0.50.
const OrderCase kOrderCases[] = {
    {"EqualValuesFollowRecordNumbersAndOptLeavesOutAllEmpty", &KALIBRETA, "KAL:CLAVE_CODMATERIA_ALUALFA",
     {{{"KAL:COD_MATERIA", "5"}, {"KAL:ALUMNO", "PEREZ"}},
      {{"KAL:COD_MATERIA", "5"}, {"KAL:ALUMNO", "ALVAREZ"}},
      {{"KAL:COD_MATERIA", "3"}, {"KAL:ALUMNO", "ZZ"}},
      {{"KAL:COD_MATERIA", "5"}, {"KAL:ALUMNO", "PEREZ"}},
      {{"KAL:COD_MATERIA", "0"}, {"KAL:ALUMNO", ""}},
      {{"KAL:COD_MATERIA", "0"}, {"KAL:ALUMNO", "X"}},
      {{"KAL:COD_MATERIA", "7"}, {"KAL:ALUMNO", ""}}},
     {6, 3, 2, 1, 4, 7}},
    {"NocaseWithDescendingMiddleComponent", &KALIBRETA, "KAL:CLAVE_MATERIA_SEXO_ALUMNO2",
     {{{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "M"}, {"KAL:ALUMNO", "garcia"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "Zapata"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "M"}, {"KAL:ALUMNO", "GARCIA"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "alvarez"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "M"}, {"KAL:ALUMNO", "Benítez"}}},
     {5, 1, 3, 4, 2}},
    {"CaseSensitiveKeyComparesTheBytes", &KALIBRETA, "KAL:CLAVE_MATERIA_SEXO_ALUMNO",
     {{{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "M"}, {"KAL:ALUMNO", "garcia"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "Zapata"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "M"}, {"KAL:ALUMNO", "GARCIA"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "alvarez"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "M"}, {"KAL:ALUMNO", "Benítez"}}},
     {2, 4, 5, 3, 1}},
    {"DescendingDecimalsWithNegativesAndZerosNotOpt", &KALIBRETA, "KAL:CLAVE_RENDIMIENTO_ACADEMICO",
     {{{"KAL:EVALUACION_ANUAL", "7.00"}, {"KAL:FINALETAPAIII", "5.00"}},
      {{"KAL:EVALUACION_ANUAL", "9.50"}},
      {},
      {{"KAL:EVALUACION_ANUAL", "-1.00"}},
      {{"KAL:EVALUACION_ANUAL", "7.00"}, {"KAL:FINALETAPAIII", "8.00"}},
      {},
      {{"KAL:EVALUACION_ANUAL", "0.01"}},
      {{"KAL:EVALUACION_ANUAL", "-0.50"}}},
     {2, 5, 1, 7, 3, 6, 8, 4}},
    {"PrimaryKeyLeavesOutEmptyValues", &KALIBRETA, "KAL:CLAVE_PRIMARIA",
     {{{"KAL:NRO_REGISTRO", "30"}}, {{"KAL:NRO_REGISTRO", "10"}}, {{"KAL:NRO_REGISTRO", "0"}},
      {{"KAL:NRO_REGISTRO", "0"}}, {{"KAL:NRO_REGISTRO", "-5"}}},
     {5, 2, 1}},
    {"TeachersByDniWithSharedValues", &KAMATERIAS, "KAM:CLAVE_DNI_PROFESOR",
     {{{"KAM:DNI_DOCENTE", "30111222"}, {"KAM:MATERIA", "Historia"}},
      {{"KAM:DNI_DOCENTE", "0"}, {"KAM:MATERIA", "Sin docente"}},
      {{"KAM:DNI_DOCENTE", "20333444"}},
      {{"KAM:DNI_DOCENTE", "30111222"}, {"KAM:MATERIA", "Geografía"}},
      {{"KAM:DNI_DOCENTE", "-7"}}},
     {5, 3, 1, 4}},
    // Spanish alphabetical order: accents fold onto their letter (equal
    // values follow record numbers), Ñ comes after N, and upper case still
    // comes before lower case in a case-sensitive key.
    {"SpanishAlphabetInACaseSensitiveKey", &KALIBRETA, "KAL:CLAVE_CODMATERIA_ALUALFA",
     {{{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "Urquiza"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "ñandú"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "Ñañez"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "Suárez"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "Núñez"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "Oca"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "álvarez"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "Nuño"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "Sánchez"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "Alvear"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "Nuñez"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "Álvarez"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "nuño"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:ALUMNO", "Zapata"}}},
     // Álvarez, Alvear, Núñez = Nuñez, Nuño, Ñañez, Oca, Sánchez, Suárez,
     // Urquiza, Zapata, álvarez, nuño, ñandú
     {12, 10, 5, 11, 8, 3, 6, 9, 4, 1, 14, 7, 13, 2}},
    {"SpanishAlphabetInANocaseKey", &KALIBRETA, "KAL:CLAVE_MATERIA_SEXO_ALUMNO2",
     {{{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "OCA"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "ñañez"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "NÚÑEZ"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "alvear"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "nuñez"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "Nuño"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "ÁLVAREZ"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "Suárez"}},
      {{"KAL:COD_MATERIA", "1"}, {"KAL:SEXO", "F"}, {"KAL:ALUMNO", "sánchez"}}},
     // ÁLVAREZ, alvear, NÚÑEZ = nuñez, Nuño, ñañez, OCA, sánchez, Suárez
     {7, 4, 3, 5, 6, 2, 1, 9, 8}},
    {"StringComponentsCompareOverTheFullWidth", &KAMATERIAS, "KAM:CLAVE_MATERIA_SEXO",
     {{{"KAM:MATERIA", "Lengua"}, {"KAM:SEXO", "B"}},
      {{"KAM:MATERIA", "Lengua y Literatura"}, {"KAM:SEXO", "A"}},
      {{"KAM:MATERIA", "Lengua"}, {"KAM:SEXO", "A"}},
      {{"KAM:MATERIA", "Física"}}},
     {4, 3, 1, 2}},
};

// GoogleTest finds this by argument lookup when it prints a parameter; without it a failure would
// show the bytes of the struct.
void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

// Runs one OrderCase on one engine. The fixture is built anew for each pair, so the school is made
// from the engine half of the parameter before the test body starts.
class KeyOrder : public ::testing::TestWithParam<std::tuple<OrderCase, Engine>> {
 protected:
  School school_{std::get<1>(GetParam())};
};

TEST_P(KeyOrder, ReadsForwardAndBackward) {
  ASSERT_SCHOOL(school_);
  const OrderCase& c = std::get<0>(GetParam());
  store::DataFile file(*c.file, school_.origin());
  ASSERT_TRUE(file.create().ok());
  ASSERT_TRUE(file.open().ok());
  for (std::size_t i = 0; i < c.records.size(); ++i) {
    // Tags count from 1 in the order of adding. The expected lists rely on record numbers growing
    // the same way, as that is what orders equal values.
    fill(file, static_cast<int>(i + 1), c.records[i]);
    ASSERT_TRUE(file.add().ok());
  }
  // The case names its key by label; a negative result means the file has no such key.
  const int key = c.file->findKey(c.key);
  ASSERT_GE(key, 0);
  std::vector<int> forward, backward;
  // The loop stops at whatever status is not ok, so a read error in the middle shows up as a list
  // shorter than expected.
  ASSERT_TRUE(file.setKey(key).ok());
  while (file.next().ok()) forward.push_back(tagOf(file));
  EXPECT_EQ(forward, c.expected);
  // Setting the key again starts a new sequence, and previous on a new sequence begins at the last
  // record.
  ASSERT_TRUE(file.setKey(key).ok());
  while (file.previous().ok()) backward.push_back(tagOf(file));
  // Equal values must turn round too: the first case reads 7, 4, 1, 2, 3, 6 backward.
  EXPECT_EQ(std::vector<int>(backward.rbegin(), backward.rend()), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Keys, KeyOrder, ::testing::Combine(::testing::ValuesIn(kOrderCases), kamo::testing::kBothEngines),
                         [](const auto& p) {
                           // GoogleTest accepts just letters, digits and underscores in these
                           // names and needs them unique, so the name of an OrderCase must keep to
                           // that.
                           return std::string(std::get<0>(p.param).name) + "_" +
                                  kamo::testing::engineName(std::get<1>(p.param));
                         });

// Every key of the three files, on records with random values drawn from few
// choices (so that equal values, empty values and accented text meet): both
// engines read every key in the same order, forward and backward, and a
// range on the first component gives the same records.
TEST(KeyOrderOnBothEngines, EveryKeyOfEveryFileReadsTheSameOrder) {
  // No order is written out by hand here: what the SQLite file reads is the reference for the
  // server.
  School sqlite(Engine::Sqlite), server(Engine::Postgres);
  ASSERT_SCHOOL(server);
  const char* texts[] = {"", "Álvarez", "alvarez", "Zárate", "Núñez", "ÑANDÚ", "b", "B", "Pérez Gómez"};
  // The extremes are the ends of a signed 16-bit range, so the same choices serve both Short and
  // Long fields.
  const char* numbers[] = {"0", "1", "-1", "7", "250", "-32768", "32767"};
  const char* decimals[] = {"0.00", "5.99", "6.00", "-0.05", "10.00", "999.99"};
  const char* dates[] = {"", "01/03/2026", "29/02/2024", "31/12/1999"};
  for (const store::FileDesc* desc : {&KAMATERIAS, &KAAPRENDE, &KALIBRETA}) {
    SCOPED_TRACE(desc->label);
    // The fixed seed repeats the same records on each run, and seeding inside the loop keeps one
    // file's records from depending on the files before it.
    std::mt19937 rng(33);
    store::DataFile a(*desc, sqlite.origin()), b(*desc, server.origin());
    for (store::DataFile* f : {&a, &b}) {
      ASSERT_TRUE(f->create().ok());
      ASSERT_TRUE(f->open().ok());
      ASSERT_TRUE(f->begin(5).ok());
    }
    // The same records in both, field by field; the primary key stays unique.
    for (int tag = 1; tag <= 120; ++tag) {
      Fields fields;
      std::vector<std::string> values;
      // `fields` keeps pointers into these strings. Without the reserve, a push_back could move
      // them, and a short string's characters move along with it, leaving the earlier pointers
      // dangling. There is at most one value per field, so this capacity is enough.
      values.reserve(desc->fields.size());
      for (const store::FieldDesc& f : desc->fields) {
        // fill writes the tag first, so a random value for this field would replace it.
        if (f.label == tagField(*desc)) continue;
        std::string v;
        switch (f.type) {
          case store::FieldType::Long:
          case store::FieldType::Short: v = numbers[rng() % std::size(numbers)]; break;
          case store::FieldType::Decimal: {
            // As many integer digits as the field holds.
            v = decimals[rng() % std::size(decimals)];
            // A packed decimal of n bytes holds 2n - 1 digits, and two of them are decimals here.
            // With 2 bytes one integer digit is left: "10.00" has its point at 2, which is too
            // many, and becomes "0.00". "-0.05" also has it at 2, but the sign is taken off and it
            // fits.
            const std::size_t intDigits = 2 * f.size - 3, dot = v.find('.');
            if (dot - (v[0] == '-') > intDigits) v = "0.00";
            break;
          }
          case store::FieldType::Date: v = dates[rng() % std::size(dates)]; break;
          case store::FieldType::String: v = texts[rng() % std::size(texts)]; break;
        }
        // The first component of the primary key takes the tag, from 1 to 120, in place of the
        // random value. Drawn from so few numbers it would repeat, and add would refuse the record
        // as a duplicate.
        if (desc->primaryKey() >= 0 && f.label == desc->fields[desc->keys[desc->primaryKey()].parts[0].field].label)
          v = std::to_string(tag);
        std::string ansi;
        ASSERT_TRUE(store::cp::utf8ToAnsi(v, ansi).ok());
        // Length is measured and cut in ANSI, where a letter is one byte. Cutting the UTF-8 text
        // could split an accented letter: a field of one byte gets "Á" from "Álvarez".
        if (f.type == store::FieldType::String && ansi.size() > f.size) v = store::cp::ansiToUtf8(ansi.substr(0, f.size));
        values.push_back(v);
        fields.emplace_back(f.label.data(), values.back().c_str());
      }
      // Both files get the same records in the same order, so equal values have the same tie-break
      // in each.
      for (store::DataFile* f : {&a, &b}) {
        fill(*f, tag, fields);
        ASSERT_TRUE(f->add().ok()) << tag;
      }
    }
    for (store::DataFile* f : {&a, &b}) ASSERT_TRUE(f->commit().ok());
    // Collects the tags of one pass. With `parts` 0 it reads the whole key; otherwise it reads the
    // range whose first `parts` components are empty. The checks inside are EXPECT because ASSERT
    // needs a function returning void.
    auto order = [&](store::DataFile& f, int key, bool forward, int parts) {
      std::vector<int> tags;
      if (parts) {
        // setRange takes its values from the buffer, which still holds the last record read.
        // Clearing it makes both files range on the same empty value.
        f.clearBuffer();
        EXPECT_TRUE(f.setRange(key, parts).ok());
      } else {
        EXPECT_TRUE(f.setKey(key).ok());
      }
      while ((forward ? f.next() : f.previous()).ok()) tags.push_back(tagOf(f));
      return tags;
    };
    for (std::size_t k = 0; k < desc->keys.size(); ++k) {
      SCOPED_TRACE(desc->keys[k].label);
      const int key = static_cast<int>(k);
      const std::vector<int> forward = order(a, key, true, 0);
      EXPECT_EQ(order(b, key, true, 0), forward);
      // The server's backward pass is held against the SQLite forward pass reversed, which also
      // checks that ties turn round.
      EXPECT_EQ(order(b, key, false, 0), std::vector<int>(forward.rbegin(), forward.rend()));
      EXPECT_EQ(order(b, key, true, 1), order(a, key, true, 1));
    }
  }
}

// An open, empty KALIBRETA on the engine under test, for checks that need more than reading a
// sequence.
class KeyedFile : public ::testing::TestWithParam<Engine> {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so the tests can count on an open
  // file.
  void SetUp() override {
    ASSERT_SCHOOL(school_);
    ASSERT_TRUE(file_.create().ok());
    ASSERT_TRUE(file_.open().ok());
  }
  void add(int tag, const Fields& fields) {
    fill(file_, tag, fields);
    ASSERT_TRUE(file_.add().ok());
  }
  // Declared before file_, whose initializer asks it for the origin; members are built in this
  // order and destroyed in reverse.
  School school_{GetParam()};
  store::DataFile file_{KALIBRETA, school_.origin()};
};

TEST_P(KeyedFile, FetchFindsTheFirstEqualValueByRecordNumber) {
  add(1, {{"KAL:COD_MATERIA", "8"}, {"KAL:ALUMNO", "Ruiz"}});
  add(2, {{"KAL:COD_MATERIA", "9"}, {"KAL:ALUMNO", "Ruiz"}});
  add(3, {{"KAL:COD_MATERIA", "9"}, {"KAL:ALUMNO", "Ruiz"}});
  file_.clearBuffer();
  // A typed view of the file's own buffer: assigning to it sets the value to look for, and a
  // successful fetch puts the record found in the same bytes.
  KAL_RECORD& rec = *reinterpret_cast<KAL_RECORD*>(file_.record());
  rec.COD_MATERIA = 9;
  rec.ALUMNO = "Ruiz";
  ASSERT_TRUE(file_.fetch(KAL.CLAVE_CODMATERIA_ALUALFA).ok());
  EXPECT_EQ(tagOf(file_), 2);
  // COD_MATERIA is still 9, from the record just fetched, so the letter case of the name is the
  // one difference.
  rec.ALUMNO = "RUIZ";  // the key is case-sensitive
  EXPECT_EQ(file_.fetch(KAL.CLAVE_CODMATERIA_ALUALFA).code(), store::kRecordNotFound);
}

// Accents do not tell names apart in a key: a name typed with or without
// them finds the first record written either way; Ñ is a letter of its own.
TEST_P(KeyedFile, FetchFindsANameTypedWithOrWithoutItsAccents) {
  add(1, {{"KAL:COD_MATERIA", "9"}, {"KAL:ALUMNO", "Peña"}});
  add(2, {{"KAL:COD_MATERIA", "9"}, {"KAL:ALUMNO", "Núñez"}});
  add(3, {{"KAL:COD_MATERIA", "9"}, {"KAL:ALUMNO", "Nuñez"}});
  struct Typed {
    const char* name;
    int found;  // 0: none
  };
  // "Núñéz" loses its accents and equals tags 2 and 3, of which 2 was added first. "Pena" misses
  // "Peña" because N and Ñ differ, and "NUÑEZ" misses because this key tells upper case from
  // lower.
  const Typed typed[] = {{"Nuñez", 2}, {"Núñéz", 2}, {"Peña", 1}, {"Pena", 0}, {"NUÑEZ", 0}};
  for (const Typed& t : typed) {
    SCOPED_TRACE(t.name);
    // Tag 0 belongs to no record, so a fetch that reported success without loading one could not
    // pass for a match.
    fill(file_, 0, {{"KAL:COD_MATERIA", "9"}, {"KAL:ALUMNO", t.name}});
    const store::Status s = file_.fetch(KAL.CLAVE_CODMATERIA_ALUALFA);
    if (t.found == 0) {
      EXPECT_EQ(s.code(), store::kRecordNotFound) << s.describe();
    } else {
      ASSERT_TRUE(s.ok()) << s.describe();
      EXPECT_EQ(tagOf(file_), t.found);
    }
  }
}

TEST_P(KeyedFile, FetchOfAnAllEmptyValueInAnOptKeyFindsNothing) {
  add(1, {{"KAL:COD_MATERIA", "0"}, {"KAL:ALUMNO", ""}});
  file_.clearBuffer();
  EXPECT_EQ(file_.fetch(KAL.CLAVE_CODMATERIA_ALUALFA).code(), store::kRecordNotFound);
  // The same record is reached in physical order.
  ASSERT_TRUE(file_.setPhysical().ok());
  EXPECT_TRUE(file_.next().ok());
}

TEST_P(KeyedFile, PrimaryKeyRefusesASecondValueButNotEmptyOnes) {
  add(1, {{"KAL:NRO_REGISTRO", "10"}});
  add(2, {{"KAL:NRO_REGISTRO", "0"}});
  add(3, {{"KAL:NRO_REGISTRO", "0"}});
  fill(file_, 4, {{"KAL:NRO_REGISTRO", "10"}});
  const store::Status s = file_.add();
  EXPECT_EQ(s.code(), store::kDuplicateKey);
  // The detail of the error names the key that refused the record.
  EXPECT_EQ(s.detail(), "KAL:CLAVE_PRIMARIA");
  std::int64_t n = 0;
  ASSERT_TRUE(file_.recordCount(n).ok());
  // The refused add left nothing behind: tags 1 to 3 remain.
  EXPECT_EQ(n, 3);
  // Changing a record onto a taken value is refused the same way.
  ASSERT_TRUE(file_.setPhysical().ok());
  ASSERT_TRUE(file_.next().ok());
  ASSERT_TRUE(file_.next().ok());
  // Confirms that the two steps in physical order stopped on the record with number 0, the one
  // about to be changed to the taken 10.
  ASSERT_EQ(tagOf(file_), 2);
  reinterpret_cast<KAL_RECORD*>(file_.record())->NRO_REGISTRO = 10;
  EXPECT_EQ(file_.put().code(), store::kDuplicateKey);
}

TEST_P(KeyedFile, RangeLimitsASequenceToTheLeadingComponents) {
  add(1, {{"KAL:COD_MATERIA", "5"}, {"KAL:ALUMNO", "Pérez"}});
  add(2, {{"KAL:COD_MATERIA", "4"}, {"KAL:ALUMNO", "Zárate"}});
  add(3, {{"KAL:COD_MATERIA", "5"}, {"KAL:ALUMNO", "Álvarez"}});
  add(4, {{"KAL:COD_MATERIA", "6"}, {"KAL:ALUMNO", "Abad"}});
  add(5, {{"KAL:COD_MATERIA", "5"}, {"KAL:ALUMNO", "Gómez"}});
  file_.clearBuffer();
  reinterpret_cast<KAL_RECORD*>(file_.record())->COD_MATERIA = 5;
  // The 1 limits the range to COD_MATERIA, so the name left empty in the buffer plays no part.
  // Tags 2 and 4, of materials 4 and 6, lie just outside on either side.
  ASSERT_TRUE(file_.setRange(KAL.CLAVE_CODMATERIA_ALUALFA, 1).ok());
  std::vector<int> tags;
  while (file_.next().ok()) tags.push_back(tagOf(file_));
  // "Álvarez" sorts with the A, before "Gómez".
  EXPECT_EQ(tags, (std::vector<int>{3, 5, 1}));
  // Reading has used the buffer since, so the value is set again before the range is started anew
  // for the backward pass.
  reinterpret_cast<KAL_RECORD*>(file_.record())->COD_MATERIA = 5;
  ASSERT_TRUE(file_.setRange(KAL.CLAVE_CODMATERIA_ALUALFA, 1).ok());
  tags.clear();
  while (file_.previous().ok()) tags.push_back(tagOf(file_));
  EXPECT_EQ(tags, (std::vector<int>{1, 5, 3}));
}

TEST_P(KeyedFile, LongRunsOfEqualValuesAreReadInOrderAcrossBatches) {
  // One shared material for 100 records leaves the record number as the sole thing that orders
  // them in this key.
  for (int i = 1; i <= 100; ++i) add(i, {{"KAL:COD_MATERIA", "1"}});
  ASSERT_TRUE(file_.send("QUICKSCAN=off").ok());
  ASSERT_TRUE(file_.setKey(KAL.CLAVE_MATERIA).ok());
  for (int i = 1; i <= 100; ++i) {
    ASSERT_TRUE(file_.next().ok());
    ASSERT_EQ(tagOf(file_), i);
  }
  EXPECT_EQ(file_.next().code(), store::kRecordNotAvailable);
  // The next that found no more records leaves the position on record 100, so the first step back
  // gives 99, not 100.
  for (int i = 99; i >= 1; --i) {
    ASSERT_TRUE(file_.previous().ok());
    ASSERT_EQ(tagOf(file_), i);
  }
}

INSTANTIATE_TEST_SUITE_P(Engines, KeyedFile, kamo::testing::kBothEngines, kamo::testing::EngineNames());

}  // namespace
