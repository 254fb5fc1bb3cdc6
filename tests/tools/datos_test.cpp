// kamo-datos, run in-process on data files in a temporary folder.
#include "datos.h"
#include "school/school.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <utility>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "datos_run.h"
#include "help/help.h"
#include "verbs.h"
#include "dictionary/records.h"
#include "store/data_file.h"
#include "store/testing/faults.h"
#include "historial_lines.h"
#include "school.h"
#include "temp_dir.h"

namespace {

using kamo::testing::Engine;
using kamo::testing::historialLines;
using kamo::testing::namesIn;
using kamo::testing::readBytes;
using kamo::testing::School;
using kamo::testing::TempDir;
using kamo::testing::writeBytes;

using Result = kamo::testing::DatosResult;
using kamo::testing::datos;

// A CSV naming every field of the file (and its memo) in layout order, with
// values at the edges of each type.
std::string fullCsv(const store::FileDesc& f, int rows) {
  std::string text;
  for (std::size_t i = 0; i < f.fields.size(); ++i) text += (i ? "," : "") + std::string(f.fields[i].label);
  if (f.hasMemo()) text += "," + std::string(f.memo.label);
  text += "\r\n";
  for (int r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < f.fields.size(); ++i) {
      const store::FieldDesc& fd = f.fields[i];
      std::string v;
      switch (fd.type) {
        case store::FieldType::Long: v = i == 0 ? std::to_string(r + 1) : (r % 2 ? "-2147483648" : "2147483647"); break;
        case store::FieldType::Short: v = r % 2 ? "-32768" : "32767"; break;
        case store::FieldType::Decimal: v = fd.size == 4 ? (r % 2 ? "-99999.99" : "7.50") : (r % 2 ? "999.99" : "-0.05"); break;
        case store::FieldType::Date: v = r % 2 ? "" : "29/02/2024"; break;
        case store::FieldType::String:
          if (fd.size >= 30) v = r % 2 ? "\"Núñez, \"\"Peña\"\" María\"" : "  Ibáñez ¿Ü? ñandú";
          else if (fd.size >= 3) v = "ñ";
          break;
      }
      text += (i ? "," : "") + v;
    }
    if (f.hasMemo()) text += r % 2 ? ",\"Línea uno\r\nlínea dos, con coma\"" : ",";
    text += "\r\n";
  }
  return text;
}

// kamo-datos on a folder: CSVs and data files side by side.
class Datos : public ::testing::Test {
 protected:
  std::string csv(const std::string& name, const std::string& text) {
    const std::string p = dir_.file(name);
    writeBytes(p, text);
    return p;
  }
  // The data origin the verbs are given (--dir / --datos).
  std::string dir() const { return data_.empty() ? dir_.path().string() : data_; }
  TempDir dir_;
  std::string data_;
};

// The same verbs with the data on either engine (the CSVs stay in a folder).
class DatosOn : public Datos, public ::testing::WithParamInterface<Engine> {
 protected:
  void SetUp() override {
    ASSERT_SCHOOL(school_);
    data_ = school_.datos();
  }
  School school_{GetParam()};
};

TEST_P(DatosOn, ImportThenExportGivesTheSameTextBack) {
  for (const store::FileDesc* f : {&KAMATERIAS, &KAAPRENDE, &KALIBRETA}) {
    SCOPED_TRACE(f->label);
    const std::string text = fullCsv(*f, 4);
    const Result in = datos({"importar", csv("in.csv", text), std::string(f->label), "--dir", dir()});
    ASSERT_EQ(in.status, 0) << in.err;
    EXPECT_EQ(in.out, "4 registros agregados a " + std::string(f->diskName) + "\n");
    const Result out = datos({"exportar", std::string(f->label), "--dir", dir()});
    ASSERT_EQ(out.status, 0) << out.err;
    EXPECT_EQ(out.out, text);
  }
}

// A CSV larger than the reader's buffer, so that fields, quotes doubled
// inside them and line breaks fall across its edges.
TEST_P(DatosOn, ALargeCsvImportsAndExportsBackTheSameText) {
  std::string text = fullCsv(KAMATERIAS, 2);
  const std::size_t header = text.find("\r\n") + 2;
  std::string rows;
  for (int r = 1; r <= 60; ++r) {
    std::string row = text.substr(header, text.find("\r\n", header) - header);
    row.replace(0, row.find(','), std::to_string(r));
    std::string memo = "\"";
    for (int i = 0; i < 100 + r; ++i) memo += i % 7 ? "Repaso \"\"general\"\", " : "línea\r\n";
    rows += row.substr(0, row.rfind(',') + 1) + memo + "fin\"\r\n";
  }
  text = text.substr(0, header) + rows;
  ASSERT_GT(text.size(), 2u * 65536u);
  const Result in = datos({"importar", csv("grande.csv", text), "KAMATERIAS", "--dir", dir()});
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, "60 registros agregados a KAMaterias.TPS\n");
  const Result out = datos({"exportar", "KAMATERIAS", "--dir", dir()});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, text);
}

TEST_P(DatosOn, MissingColumnsLeaveFieldsEmptyAndExportNamesChosenFields) {
  ASSERT_EQ(datos({"importar", csv("a.csv", "KAL:ALUMNO,KAL:NRO_REGISTRO\r\nPérez,7\r\n"), "KALIBRETA", "--dir", dir()})
                .status,
            0);
  const Result r = datos({"exportar", "KALIBRETA", "--campos",
                          "KAL:NRO_REGISTRO,KAL:FECHA1,KAL:FINAL,KAL:ETADO,KAL:ALUMNO", "--dir", dir()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "KAL:NRO_REGISTRO,KAL:FECHA1,KAL:FINAL,KAL:ETADO,KAL:ALUMNO\r\n7,,0.00,,Pérez\r\n");
}

TEST_P(DatosOn, ExportInKeyOrderFollowsTheKeyAndLeavesOutWhatItLeavesOut) {
  const std::string text =
      "KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:SEXO,KAL:ALUMNO\r\n"
      "1,1,M,garcia\r\n"
      "2,1,F,Zapata\r\n"
      "3,1,M,GARCIA\r\n"
      "4,1,F,alvarez\r\n"
      "5,1,M,Benítez\r\n"
      "6,0,,\r\n";
  ASSERT_EQ(datos({"importar", csv("k.csv", text), "KALIBRETA", "--dir", dir()}).status, 0);
  const struct {
    const char* key;
    const char* nros;
  } cases[] = {
      {"KAL:CLAVE_MATERIA_SEXO_ALUMNO2", "5,1,3,4,2"},  // NOCASE, SEXO descending
      {"KAL:CLAVE_MATERIA_SEXO_ALUMNO", "2,4,5,3,1"},   // case-sensitive, all ascending
      {"KAL:CLAVE_CODMATERIA_ALUALFA", "5,3,2,4,1"},    // bytes: upper before lower; record 6 left out
      {"KAL:CLAVE_RENDIMIENTO_ACADEMICO", "1,2,3,4,5,6"},  // not OPT: all-zero marks are in it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    const Result r = datos({"exportar", "KALIBRETA", "--clave", c.key, "--campos", "KAL:NRO_REGISTRO", "--dir", dir()});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string nros;
    std::istringstream lines(r.out);
    std::string line;
    std::getline(lines, line);
    while (std::getline(lines, line)) nros += (nros.empty() ? "" : ",") + line.substr(0, line.size() - 1);
    EXPECT_EQ(nros, c.nros);
  }
}

struct BadImport {
  const char* name;
  const char* csv;
  const char* message;  // part of the error the user sees
};

const BadImport kBadImports[] = {
    {"UnknownColumn", "KAL:NRO_REGISTRO,KAL:NOTA\r\n9,1\r\n", "línea 1, columna «KAL:NOTA»: no es un campo de KALIBRETA"},
    {"RepeatedColumn", "KAL:NRO_REGISTRO,KAL:NRO_REGISTRO\r\n9,9\r\n", "columna «KAL:NRO_REGISTRO»: aparece dos veces"},
    {"DecimalTooLarge", "KAL:NRO_REGISTRO,KAL:FINAL\r\n9,7.00\r\n10,100000.00\r\n",
     "línea 3, columna «KAL:FINAL»: 100000.00 no cabe en 5 cifras enteras"},
    {"ThreeDecimals", "KAL:NRO_REGISTRO,KAL:FINAL\r\n9,7.125\r\n", "línea 2, columna «KAL:FINAL»"},
    {"LongOutOfRange", "KAL:NRO_REGISTRO\r\n2147483648\r\n", "línea 2, columna «KAL:NRO_REGISTRO»: «2147483648» está fuera del rango"},
    {"ShortOutOfRange", "KAL:NRO_REGISTRO,KAL:NRO_ORDEN\r\n9,40000\r\n", "columna «KAL:NRO_ORDEN»"},
    {"NotANumber", "KAL:NRO_REGISTRO\r\n12a\r\n", "«12a» no es un número entero"},
    {"ImpossibleDate", "KAL:NRO_REGISTRO,KAL:FECHA1\r\n9,31/02/2026\r\n",
     "línea 2, columna «KAL:FECHA1»: «31/02/2026» no es una fecha válida"},
    {"StringTooLong", "KAL:NRO_REGISTRO,KAL:SEXO\r\n9,Masculino y más\r\n",
     "columna «KAL:SEXO»: el texto tiene 15 caracteres y el campo admite 10"},
    {"TextTheFileCannotHold", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n9,Pago 5 €\r\n",
     "línea 2, columna «KAL:ALUMNO»: el carácter «€» no se puede guardar"},
    {"UnterminatedQuote", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n9,\"Pérez\r\n", "línea 2: falta la comilla"},
    {"QuoteInsideField", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n9,Pé\"rez\r\n", "línea 2: comilla dentro de un campo"},
    {"WrongFieldCount", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n9,Pérez,extra\r\n", "línea 2: tiene 3 campos y el encabezado 2"},
    {"DuplicateInTheCsv", "KAL:NRO_REGISTRO\r\n9\r\n10\r\n9\r\n", "línea 4: el valor repite la clave KAL:CLAVE_PRIMARIA"},
    {"DuplicateOfAStoredRecord", "KAL:NRO_REGISTRO\r\n9\r\n1\r\n", "línea 3: el valor repite la clave KAL:CLAVE_PRIMARIA"},
    {"MalformedUtf8", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n9,P\xE9rez\r\n", "texto UTF-8 mal formado"},
    {"TwoSigns", "KAL:NRO_REGISTRO\r\n+-5\r\n", "línea 2, columna «KAL:NRO_REGISTRO»: «+-5» no es un número entero"},
    {"EscapeInText", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n9,P\x1B[2Jerez\r\n", "«KAL:ALUMNO»: el texto tiene un carácter de control (código 27)"},
    {"BellInText", "KAL:NRO_REGISTRO,KAL:SEXO\r\n9,M\a\r\n", "«KAL:SEXO»: el texto tiene un carácter de control (código 7)"},
    {"PointInASemicolonCsv", "KAL:NRO_REGISTRO;KAL:FINAL\r\n9;7.50\r\n", "«KAL:FINAL»: «7.50»: los decimales llevan coma"},
    {"CommaInACommaCsv", "KAL:NRO_REGISTRO,KAL:FINAL\r\n9,\"7,50\"\r\n", "«KAL:FINAL»: «7,50»: los decimales llevan punto"},
};

class BadImportLeavesFile : public Datos, public ::testing::WithParamInterface<BadImport> {};

TEST_P(BadImportLeavesFile, ByteIdentical) {
  ASSERT_EQ(datos({"importar", csv("ok.csv", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n1,Ana\r\n2,Beto\r\n"), "KALIBRETA", "--dir",
                   dir()})
                .status,
            0);
  const std::string path = dir_.file("KALIBRETA.TPS");
  const std::string before = readBytes(path);
  const Result r = datos({"importar", csv("bad.csv", GetParam().csv), "KALIBRETA", "--dir", dir()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no se agregó nada"), std::string::npos) << r.err;
  EXPECT_EQ(readBytes(path), before);
  EXPECT_FALSE(std::filesystem::exists(path + "-wal"));
  // Into a folder without the file: nothing of the import is left. The file
  // it created stays (another station may already be using it), empty and
  // sound, with no log beside it.
  if (std::string(GetParam().name) == "DuplicateOfAStoredRecord") return;  // needs the stored record
  TempDir empty;
  const std::string emptyDir = empty.path().string();
  EXPECT_EQ(datos({"importar", csv("bad.csv", GetParam().csv), "KALIBRETA", "--dir", emptyDir}).status, 1);
  for (const auto& entry : std::filesystem::directory_iterator(empty.path()))
    EXPECT_EQ(entry.path().filename(), "KALIBRETA.TPS");
  if (std::filesystem::exists(empty.file("KALIBRETA.TPS"))) {
    const Result v = datos({"verificar", "--dir", emptyDir});
    EXPECT_EQ(v.status, 0) << v.out;
    EXPECT_NE(v.out.find("KALIBRETA.TPS: 0 registros, todo en orden"), std::string::npos) << v.out;
  }
}

INSTANTIATE_TEST_SUITE_P(Classes, BadImportLeavesFile, ::testing::ValuesIn(kBadImports),
                         [](const auto& p) { return std::string(p.param.name); });

void PrintTo(const BadImport& b, std::ostream* os) { *os << b.name; }

TEST_F(Datos, AFileThatIsNotAKamoContainerIsNeverTouched) {
  const std::string path = dir_.file("KALIBRETA.TPS");
  writeBytes(path, "legajo;alumno\n1;Ana\n");
  const Result r = datos({"importar", csv("ok.csv", "KAL:NRO_REGISTRO\r\n1\r\n"), "KALIBRETA", "--dir", dir()});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no es un archivo de datos de KAMO"), std::string::npos) << r.err;
  EXPECT_EQ(readBytes(path), "legajo;alumno\n1;Ana\n");
  EXPECT_EQ(datos({"reconstruir", "--dir", dir()}).status, 1);
  EXPECT_EQ(datos({"verificar", "--dir", dir()}).status, 1);
  EXPECT_EQ(datos({"exportar", "KALIBRETA", "--dir", dir()}).status, 1);
  EXPECT_EQ(readBytes(path), "legajo;alumno\n1;Ana\n");
}

TEST_F(Datos, DemoSchoolIsSoundAndHasTheCasesWorthSeeing) {
  const std::string school = dir_.file("escuela");
  const Result demo = datos({"demo", school});
  ASSERT_EQ(demo.status, 0) << demo.err;
  EXPECT_NE(demo.out.find("20123456  15/03/1975"), std::string::npos) << demo.out;
  const Result check = datos({"verificar", "--dir", school});
  EXPECT_EQ(check.status, 0) << check.out;
  EXPECT_NE(check.out.find("KALIBRETA.TPS: "), std::string::npos);
  // A school's whole set of files: the learners' file too, empty.
  EXPECT_NE(check.out.find("KAAPRENDE.TPS: 0 registros, todo en orden"), std::string::npos) << check.out;

  // Count each subject's lines and look for a teacher with a long name.
  store::DataFile subjects(KAMATERIAS, school + "/KAMaterias.TPS");
  store::DataFile grades(KALIBRETA, school + "/KALIBRETA.TPS");
  KAM_RECORD kam;
  KAL_RECORD kal;
  subjects.bind(kam.image(), kam.memo());
  grades.bind(kal.image());
  ASSERT_TRUE(subjects.open(store::kSharedReadOnly).ok());
  ASSERT_TRUE(grades.open(store::kSharedReadOnly).ok());
  std::vector<std::size_t> lineCounts;
  bool longName = false, severalSubjects = false, belowSix = false;
  std::map<std::int32_t, int> subjectsPerTeacher;
  ASSERT_TRUE(subjects.setPhysical().ok());
  while (subjects.next().ok()) {
    longName = longName || kam.PROFESOR.trimmed().size() > 20;
    severalSubjects = severalSubjects || ++subjectsPerTeacher[kam.DNI_DOCENTE] > 1;
    kal.clear();
    kal.COD_MATERIA = kam.NRO_REGISTRO;
    ASSERT_TRUE(grades.setRange(KAL.CLAVE_CODMATERIA_ALUALFA, 1).ok());
    std::size_t n = 0;
    while (grades.next().ok()) {
      ++n;
      belowSix = belowSix || kal.EVALUACION_ANUAL.get() < store::Dec::fromUnits(6);
      EXPECT_EQ(kal.ETADO.trimmed(), kal.EVALUACION_ANUAL.get() < store::Dec::fromUnits(6) ? "COLOQUIO" : "APRUEBA");
    }
    lineCounts.push_back(n);
  }
  EXPECT_TRUE(longName);
  EXPECT_TRUE(severalSubjects);
  EXPECT_TRUE(belowSix);
  EXPECT_NE(std::find(lineCounts.begin(), lineCounts.end(), 29u), lineCounts.end());
  EXPECT_NE(std::find(lineCounts.begin(), lineCounts.end(), 0u), lineCounts.end());

  const Result again = datos({"demo", school});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("ya existe"), std::string::npos);
}

TEST_P(DatosOn, VerifyFindsDamagedKeysAndRebuildRepairsThem) {
  ASSERT_EQ(datos({"importar", csv("ok.csv", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n1,Ana\r\n"), "KALIBRETA", "--dir", dir()})
                .status,
            0);
  // Damage a stored key the way a crash of some other tool might.
  ASSERT_EQ(school_.exec(KALIBRETA, "UPDATE {records} SET k9 = k1"), "");
  const Result bad = datos({"verificar", "--dir", dir()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.out.find("la clave KAL:CLAVE_CODMATERIA_ALUALFA no coincide"), std::string::npos) << bad.out;
  const Result rebuilt = datos({"reconstruir", "--dir", dir()});
  EXPECT_EQ(rebuilt.status, 0) << rebuilt.err;
  EXPECT_EQ(rebuilt.out, "KALIBRETA.TPS: claves reconstruidas\n");
  EXPECT_EQ(datos({"verificar", "--dir", dir()}).status, 0);
}

// A password written in a connection shows in the process list and the
// shell's history: every origin a verb takes refuses one, before anything is
// opened, and the password is never repeated back.
TEST_F(Datos, AnOriginWithAPasswordIsRefusedWherePasswordsBelongIsSaid) {
  const std::string uri = "postgresql://docentes:secreto@127.0.0.1:1/escuela";
  const std::string words = "host=127.0.0.1 port=1 dbname=escuela PASSWORD=secreto";
  const struct {
    std::vector<std::string> line;
    bool takesAnOrigin;  // then the message says where the password goes
  } cases[] = {
      {{"exportar", "KALIBRETA", "--datos", uri}, true},
      {{"verificar", "--dir", words}, true},
      {{"migrar", "--desde", dir(), "--hacia", uri}, true},
      {{"migrar", "--desde", words, "--hacia", dir()}, true},
      {{"respaldar", "--datos", uri, "--hacia", dir_.file("copia")}, true},
      {{"restaurar", "--datos", dir(), "--desde", uri}, true},
      {{"historial", "--datos", words}, true},
      {{"demo", uri}, true},
      // A connection in a place that takes none is repeated without its password.
      {{"exportar", uri}, false},
      {{"verificar", "--datos=" + uri}, false},
      {{"planilla", uri, "--pdf", dir_.file("x.pdf")}, false},
      {{uri, "KALIBRETA"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line[0] + " " + c.line[1]);
    const Result r = datos(c.line);
    EXPECT_EQ(r.status, 2);
    if (c.takesAnOrigin) {
      EXPECT_NE(r.err.find("~/.pgpass"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("PGPASSWORD"), std::string::npos) << r.err;
    }
    EXPECT_EQ(r.err.find("secreto"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  EXPECT_EQ(namesIn(dir_.path()), std::vector<std::string>{}) << "nothing was made";
}

TEST_F(Datos, HelpExplainsEveryVerbWithAnExampleAndUsageErrorsSayWhat) {
  const Result general = datos({"--help"});
  EXPECT_EQ(general.status, 0);
  for (const kamo::datos::Verb& v : kamo::datos::verbs()) {
    const std::string verb(v.name);
    SCOPED_TRACE(verb);
    EXPECT_NE(general.out.find("  " + verb + " "), std::string::npos) << "the general help does not list it";
    ASSERT_NE(kamo::help::datosVerb(verb), nullptr) << "a verb without its --help text";
    const Result h = datos({verb, "--help"});
    EXPECT_EQ(h.status, 0);
    EXPECT_NE(h.out.find("Ejemplo"), std::string::npos);
    EXPECT_NE(h.out.find("Uso: kamo-datos " + verb), std::string::npos);
  }
  // Every help text is a verb's, so the manual lists no verb the program lacks.
  for (const kamo::help::Verb& h : kamo::help::datos().verbs) EXPECT_NE(kamo::datos::verbNamed(h.name), nullptr) << h.name;
  const struct {
    std::vector<std::string> args;
    const char* message;
  } errors[] = {
      {{}, "Uso: kamo-datos VERBO"},
      {{"borrar"}, "verbo desconocido: borrar"},
      {{"exportar", "NOTAS"}, "archivo desconocido: NOTAS"},
      {{"exportar", "KALIBRETA", "--clave", "KAL:CLAVE_X"}, "«KAL:CLAVE_X» no es una clave de KALIBRETA"},
      {{"exportar", "KALIBRETA", "--campos", "KAL:ALUMNO,KAM:MATERIA"}, "«KAM:MATERIA» no es un campo de KALIBRETA"},
      {{"exportar", "KALIBRETA", "--orden", "x"}, "opción desconocida: --orden"},
      {{"importar", "a.csv"}, "se esperan CSV y ARCHIVO"},
      {{"verificar", "--dir"}, "falta el valor de --dir"},
  };
  for (const auto& e : errors) {
    SCOPED_TRACE(e.message);
    const Result r = datos(e.args);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(e.message), std::string::npos) << r.err;
  }
}

TEST_F(Datos, ANulCharacterInAnyTextIsRefusedAndTheMemoKeepsItsLineBreaks) {
  const struct {
    const char* name;
    std::string csv;
    const char* file;
    const char* message;  // empty: accepted
  } cases[] = {
      {"NUL in a field", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n9,P" + std::string(1, '\0') + "rez\r\n", "KALIBRETA",
       "«KAL:ALUMNO»: el texto tiene un carácter de control (código 0)"},
      {"NUL in the memo", "KAM:NRO_REGISTRO,KAM:OBJETIVO\r\n9,uno" + std::string(1, '\0') + "dos\r\n", "KAMATERIAS",
       "«KAM:OBJETIVO»: el texto tiene un carácter de control"},
      {"ESC in the memo", "KAM:NRO_REGISTRO,KAM:OBJETIVO\r\n9,\"uno\r\ndos\x1B\"\r\n", "KAMATERIAS",
       "«KAM:OBJETIVO»: el texto tiene un carácter de control"},
      {"line breaks and a tab in the memo", "KAM:NRO_REGISTRO,KAM:OBJETIVO\r\n9,\"uno\r\n\tdos\"\r\n", "KAMATERIAS", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder;
    const Result r = datos({"importar", csv("c.csv", c.csv), c.file, "--dir", folder.path().string()});
    if (*c.message == 0) {
      EXPECT_EQ(r.status, 0) << r.err;
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST_P(DatosOn, CsvAsASpreadsheetSetToSpanishWritesItImportsAndExportsBack) {
  const std::string spanish =
      "\xEF\xBB\xBFKAL:NRO_REGISTRO;KAL:ALUMNO;KAL:EVALUACION_ANUAL;KAL:FECHA1\r\n"
      "1;\"Pérez; Ana\";7,50;01/03/2026\r\n"
      "2;Gómez, Luis;-0,05;\r\n";
  const Result in = datos({"importar", csv("es.csv", spanish), "KALIBRETA", "--dir", dir()});
  ASSERT_EQ(in.status, 0) << in.err;
  EXPECT_EQ(in.out, "2 registros agregados a KALIBRETA.TPS\n");
  const std::string fields = "KAL:NRO_REGISTRO,KAL:ALUMNO,KAL:EVALUACION_ANUAL,KAL:FECHA1";
  const Result es = datos({"exportar", "KALIBRETA", "--campos", fields, "--separador", ";", "--dir", dir()});
  ASSERT_EQ(es.status, 0) << es.err;
  EXPECT_EQ(es.out, spanish);
  const Result rfc = datos({"exportar", "KALIBRETA", "--campos", fields, "--dir", dir()});
  ASSERT_EQ(rfc.status, 0) << rfc.err;
  EXPECT_EQ(rfc.out, "KAL:NRO_REGISTRO,KAL:ALUMNO,KAL:EVALUACION_ANUAL,KAL:FECHA1\r\n"
                     "1,Pérez; Ana,7.50,01/03/2026\r\n"
                     "2,\"Gómez, Luis\",-0.05,\r\n");
  // The comma form imports to the same records.
  School other(GetParam());
  ASSERT_SCHOOL(other);
  ASSERT_EQ(datos({"importar", csv("rfc.csv", rfc.out), "KALIBRETA", "--datos", other.datos()}).status, 0);
  EXPECT_EQ(datos({"exportar", "KALIBRETA", "--campos", fields, "--separador", ";", "--datos", other.datos()}).out,
            spanish);
  const Result bad = datos({"exportar", "KALIBRETA", "--separador", "|", "--dir", dir()});
  EXPECT_EQ(bad.status, 2);
  EXPECT_NE(bad.err.find("el separador es «,» o «;»"), std::string::npos) << bad.err;
}

TEST_P(DatosOn, FilesAreNamedByLabelOrByNameOnDiskInAnyCase) {
  ASSERT_EQ(datos({"importar", csv("a.csv", "KAM:NRO_REGISTRO\r\n1\r\n"), "kamaterias.tps", "--dir", dir()}).status, 0);
  ASSERT_EQ(datos({"importar", csv("b.csv", "KAL:NRO_REGISTRO\r\n1\r\n"), "Kalibreta", "--dir", dir()}).status, 0);
  const struct {
    const char* name;
    const char* header;
  } names[] = {{"KAMATERIAS", "KAM:"}, {"KAMaterias.TPS", "KAM:"}, {"kamaterias", "KAM:"},
               {"KALIBRETA.TPS", "KAL:"}, {"kalibreta.tps", "KAL:"}, {"KaLiBrEtA", "KAL:"}};
  for (const auto& n : names) {
    SCOPED_TRACE(n.name);
    const Result r = datos({"exportar", n.name, "--campos", std::string(n.header) + "NRO_REGISTRO", "--dir", dir()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, std::string(n.header) + "NRO_REGISTRO\r\n1\r\n");
  }
  for (const char* wrong : {"KALIBRETA.TP", "KALIBRETA.TPS.csv", "LIBRETA"}) {
    SCOPED_TRACE(wrong);
    const Result r = datos({"exportar", wrong, "--dir", dir()});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(std::string("archivo desconocido: ") + wrong), std::string::npos) << r.err;
  }
}

TEST_F(Datos, AFolderThatDoesNotExistIsSaidPlainlyAndNotCreated) {
  const std::string missing = dir_.file("no-existe");
  const std::string data = csv("a.csv", "KAL:NRO_REGISTRO\r\n1\r\n");
  const std::vector<std::vector<std::string>> commands = {
      {"verificar", "--dir", missing},
      {"reconstruir", "--dir", missing},
      {"importar", data, "KALIBRETA", "--dir", missing},
      {"exportar", "KALIBRETA", "--dir", missing},
  };
  for (const auto& args : commands) {
    SCOPED_TRACE(args[0]);
    const Result r = datos(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("la carpeta " + missing + " no existe"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("acceso denegado"), std::string::npos) << r.err;
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

// Every verb that reads a school's data, the ones added later too, says so
// when its origin is a folder that is not there: the verb table's
// preconditions are checked before any verb runs. Only demo, which makes its
// origin, does not read one.
TEST_F(Datos, EveryVerbThatReadsDataChecksItsOriginFirst) {
  const std::string missing = dir_.file("no-existe");
  const std::string out = dir_.file("salida");
  const std::map<std::string_view, std::vector<std::string>> words = {
      {"importar", {csv("a.csv", "KAL:NRO_REGISTRO\r\n1\r\n"), "KALIBRETA"}},
      {"exportar", {"KALIBRETA"}},
      {"planilla", {"201", "--pdf", out + ".pdf"}},
      {"resumen", {"--hacia", out + ".pdf"}},
      {"boletin", {"--hacia", out}},
      {"respaldar", {"--hacia", out}},
      {"restaurar", {"--desde", dir_.path().string()}},
      {"rescatar", {"--hacia", out}},
      {"migrar", {"--hacia", out}},
      {"permisos", {"--docentes", "docentes"}},
  };
  for (const kamo::datos::Verb& verb : kamo::datos::verbs()) {
    if (verb.name == "demo") continue;
    SCOPED_TRACE(verb.name);
    std::vector<std::string> args = {std::string(verb.name)};
    if (const auto w = words.find(verb.name); w != words.end()) args.insert(args.end(), w->second.begin(), w->second.end());
    args.insert(args.end(), {verb.name == "migrar" ? "--desde" : "--datos", missing});
    const Result r = datos(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.err, "kamo-datos: la carpeta " + missing + " no existe\n");
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(out)) << "written before its data was found";
  }
  EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_P(DatosOn, EveryStoreErrorIsToldInSpanish) {
  ASSERT_EQ(datos({"importar", csv("a.csv", "KAL:NRO_REGISTRO\r\n1\r\n"), "KALIBRETA", "--dir", dir()}).status, 0);
  const std::string data = csv("b.csv", "KAL:NRO_REGISTRO\r\n2\r\n");
  for (int code = store::kFileNotFound; code <= store::kNewerFormat; ++code) {
    if (store::errorText(code) == "Unknown Error") continue;
    SCOPED_TRACE(code);
    // The same error met while opening, starting the import's transaction,
    // and writing.
    const struct {
      store::faults::Op op;
      std::vector<std::string> args;
    } where[] = {
        {store::faults::Op::Open, {"exportar", "KALIBRETA", "--dir", dir()}},
        {store::faults::Op::Begin, {"importar", data, "KALIBRETA", "--dir", dir()}},
        {store::faults::Op::Write, {"importar", data, "KALIBRETA", "--dir", dir()}},
    };
    for (const auto& w : where) {
      store::faults::clearAll();
      store::faults::plan(w.op, code, "KALIBRETA.TPS");
      const Result r = datos(w.args);
      EXPECT_EQ(r.status, 1);
      EXPECT_EQ(r.err.find(std::string(store::errorText(code))), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("(" + std::to_string(code) + ")"), std::string::npos) << r.err;
    }
  }
  store::faults::clearAll();
}

TEST_F(Datos, VerifyReportsWhatItFoundEvenWhenCountingFails) {
  ASSERT_EQ(datos({"importar", csv("ok.csv", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n1,Ana\r\n"), "KALIBRETA", "--dir", dir()})
                .status,
            0);
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(dir_.file("KALIBRETA.TPS").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "UPDATE records SET k9 = x'01'", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  store::faults::plan(store::faults::Op::Read, store::kFileDamaged, "KALIBRETA.TPS");
  const Result r = datos({"verificar", "--dir", dir()});
  store::faults::clearAll();
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("la clave KAL:CLAVE_CODMATERIA_ALUALFA no coincide"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("no se pudieron contar los registros"), std::string::npos) << r.out;
}

TEST_F(Datos, VerifySaysWhichJournalAFolderUses) {
  ASSERT_EQ(datos({"importar", csv("ok.csv", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n1,Ana\r\n"), "KALIBRETA", "--dir", dir()})
                .status,
            0);
  const Result local = datos({"verificar", "--dir", dir()});
  EXPECT_EQ(local.status, 0) << local.out;
  EXPECT_EQ(local.out.substr(0, local.out.find('\n')), "Datos: SQLite en la carpeta " + dir() + " (registro WAL)");
  store::faults::pretendNetworkFolder(dir());
  const Result network = datos({"verificar", "--dir", dir()});
  store::faults::clearAll();
  EXPECT_EQ(network.status, 0) << network.out;
  EXPECT_EQ(network.out.substr(0, network.out.find('\n')),
            "Datos: SQLite en la carpeta " + dir() + " (carpeta de red: diario de reversión, sin WAL)");
}

// An import into a missing file builds it with a rollback journal (the
// pages it adds need no copy), yet puts in place a file like any other: in
// the folder's journal mode, with nothing left beside it and every key's
// index.
TEST_F(Datos, AnImportIntoANewFileLeavesAFileLikeAnyOther) {
  for (const bool network : {false, true}) {
    SCOPED_TRACE(network ? "network folder" : "local folder");
    TempDir folder;
    if (network) store::faults::pretendNetworkFolder(folder.path().string());
    const Result r = datos({"importar", csv("ok.csv", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n1,Ana\r\n2,Beto\r\n"),
                            "KALIBRETA", "--dir", folder.path().string()});
    store::faults::clearAll();
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string path = folder.file("KALIBRETA.TPS");
    const std::string bytes = readBytes(path);
    ASSERT_GT(bytes.size(), 20u);
    EXPECT_EQ(bytes[18], network ? 1 : 2);  // the file format's read and write versions: 2 is WAL
    EXPECT_EQ(bytes[19], network ? 1 : 2);
    for (const auto& e : std::filesystem::directory_iterator(folder.path())) EXPECT_EQ(e.path().filename(), "KALIBRETA.TPS");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* q = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_schema WHERE type='index' AND name LIKE 'kidx%'", -1,
                                 &q, nullptr),
              SQLITE_OK);
    ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_int(q, 0), static_cast<int>(KALIBRETA.keys.size()));
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
}

// Flushes to a string; the first time the text passes `at` bytes it runs
// `during` once, in the middle of the writer's work.
class InterruptingBuffer : public std::stringbuf {
 public:
  InterruptingBuffer(std::size_t at, std::function<void()> during) : at_(at), during_(std::move(during)) {}

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const std::streamsize written = std::stringbuf::xsputn(s, n);
    if (during_ && str().size() >= at_) std::exchange(during_, nullptr)();
    return written;
  }

 private:
  std::size_t at_;
  std::function<void()> during_;
};

TEST_P(DatosOn, AnExportIsOneSnapshotWhileAnotherStationCommits) {
  std::string lines = "KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:ALUMNO\r\n";
  for (int i = 1; i <= 3000; ++i) lines += std::to_string(i) + ",5,ALUMNO " + std::to_string(100000 + i) + "\r\n";
  ASSERT_EQ(datos({"importar", csv("a.csv", lines), "KALIBRETA", "--dir", dir()}).status, 0);
  std::string more = "KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:ALUMNO\r\n";
  for (int i = 3001; i <= 3500; ++i) more += std::to_string(i) + ",5,ZALUMNO " + std::to_string(i) + "\r\n";
  const std::string moreCsv = csv("b.csv", more);
  for (const char* key : {"", "KAL:CLAVE_CODMATERIA_ALUALFA"}) {
    SCOPED_TRACE(key);
    bool imported = false;
    std::string importErr;
    InterruptingBuffer buffer(1 << 16, [&] {
      std::ostringstream o, e;
      imported = kamo::datos::run({"importar", moreCsv, "KALIBRETA", "--dir", dir()}, o, e) == 0;
      importErr = e.str();
    });
    std::ostream out(&buffer);
    std::ostringstream err;
    std::vector<std::string> args = {"exportar", "KALIBRETA", "--dir", dir()};  // every field: over 1 MB of text
    if (*key) args.insert(args.end(), {"--clave", key});
    ASSERT_EQ(kamo::datos::run(args, out, err), 0) << err.str();
    ASSERT_TRUE(imported) << importErr;
    const std::string text = buffer.str();
    const auto rows = std::count(text.begin(), text.end(), '\n') - 1;
    const bool first = *key == 0;
    EXPECT_EQ(rows, first ? 3000 : 3500);  // all the lines there were when the export began
    // The next export sees the import whole.
    more = more.substr(0, more.find("\r\n") + 2);
    for (int i = 3501; i <= 4000; ++i) more += std::to_string(i) + ",5,ZALUMNO " + std::to_string(i) + "\r\n";
    writeBytes(moreCsv, more);
  }
}

TEST_F(Datos, AFailedImportIntoAMissingFileNeverTakesAnotherStationsLinesWithIt) {
  // Station A imports 20,000 lines with a bad last one into a missing file;
  // station B imports 10 lines into the file A has just created. B's lines
  // must be in the file whenever B said it added them.
  std::string bad = "KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:ALUMNO\r\n";
  for (int i = 1; i <= 20000; ++i) bad += std::to_string(i) + ",5,ALUMNO " + std::to_string(i) + "\r\n";
  bad += "x,5,MAL\r\n";
  std::string good = "KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:ALUMNO\r\n";
  for (int i = 1; i <= 10; ++i) good += std::to_string(900000 + i) + ",6,OTRO " + std::to_string(i) + "\r\n";
  const std::string badCsv = csv("bad.csv", bad), goodCsv = csv("good.csv", good);
  auto station = [](std::vector<std::string> args) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::ostringstream out, err;
      ::_exit(kamo::datos::run(args, out, err));
    }
    return pid;
  };
  auto exitCode = [](pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  };
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TempDir school;
    const std::string folder = school.path().string();
    const pid_t a = station({"importar", badCsv, "KALIBRETA", "--dir", folder});
    // A builds the file under a private name until its import is complete;
    // B starts while A is at it.
    auto building = [&] {
      for (const auto& e : std::filesystem::directory_iterator(folder))
        if (e.path().filename().string().rfind(".KALIBRETA.TPS.", 0) == 0) return true;
      return false;
    };
    while (!building()) ::usleep(1000);
    const pid_t b = station({"importar", goodCsv, "KALIBRETA", "--dir", folder});
    EXPECT_EQ(exitCode(a), 1);
    const int bStatus = exitCode(b);
    ASSERT_EQ(bStatus, 0);
    const Result r = datos({"exportar", "KALIBRETA", "--campos", "KAL:NRO_REGISTRO", "--dir", folder});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 11) << r.out;
  }
}

// A failed import into a missing file leaves no file of that name (nor, on
// a server, any table): a later copy into the place is not refused.
TEST_P(DatosOn, AFailedImportIntoAMissingFileLeavesNoFile) {
  for (const char* bad : {"KAL:NRO_REGISTRO,KAL:FINAL\r\n9,7.00\r\n10,100000.00\r\n", "KAL:NRO_REGISTRO\r\n1\r\n1\r\n"}) {
    SCOPED_TRACE(bad);
    std::string lines = bad;
    if (std::string(bad).find("1\r\n1") != std::string::npos) {
      // A repeated primary key after many good lines.
      lines = "KAL:NRO_REGISTRO\r\n";
      for (int i = 1; i <= 500; ++i) lines += std::to_string(i) + "\r\n";
      lines += "1\r\n";
    }
    const Result r = datos({"importar", csv("bad.csv", lines), "KALIBRETA", "--dir", dir()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no se agregó nada"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("quedó creado"), std::string::npos) << r.err;
    EXPECT_FALSE(kamo::school::holds(school_.origin(), KALIBRETA));
    if (GetParam() == Engine::Sqlite) EXPECT_EQ(kamo::testing::namesIn(dir()), std::vector<std::string>{});
    else EXPECT_EQ(school_.value(KALIBRETA, "SELECT count(*) FROM pg_tables WHERE tablename LIKE 'kalibreta%'"), "0");
  }
  // The place takes a school afterwards.
  School demo(Engine::Sqlite);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(demo.origin(), said, error)) << error;
  const Result m = datos({"migrar", "--desde", demo.datos(), "--hacia", dir()});
  EXPECT_EQ(m.status, 0) << m.err;
}

// A process killed in the middle of an import into a missing file in a
// folder leaves no data file of that name: only its private, hidden one.
TEST(KilledImport, LeavesNoFileOfTheNameAndTheNextImportWorks) {
  TempDir school, work;
  std::string lines = "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n";
  for (int i = 1; i <= 50000; ++i) lines += std::to_string(i) + ",ALUMNO " + std::to_string(i) + "\r\n";
  writeBytes(work.file("grande.csv"), lines);
  const std::string folder = school.path().string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::ostringstream out, err;
    ::_exit(kamo::datos::run({"importar", work.file("grande.csv"), "KALIBRETA", "--dir", folder}, out, err));
  }
  auto building = [&] {
    for (const auto& e : std::filesystem::directory_iterator(folder))
      if (e.path().filename().string().rfind(".KALIBRETA.TPS.", 0) == 0) return true;
    return false;
  };
  while (!building()) ::usleep(1000);
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) GTEST_SKIP() << "the import ended before it could be killed";
  EXPECT_FALSE(std::filesystem::exists(school.file("KALIBRETA.TPS")));
  writeBytes(work.file("uno.csv"), "KAL:NRO_REGISTRO\r\n1\r\n");
  const Result r = datos({"importar", work.file("uno.csv"), "KALIBRETA", "--dir", folder});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(datos({"verificar", "--dir", folder}).status, 0);
}

// On a server, the tables of a missing file are made inside the import's
// transaction: a process killed in the middle leaves none, as the server
// takes back the whole transaction once the connection is gone.
TEST(KilledImport, OnAServerLeavesNoTableAndTheNextImportWorks) {
  School school(Engine::Postgres);
  ASSERT_SCHOOL(school);
  TempDir work;
  std::string lines = "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n";
  for (int i = 1; i <= 50000; ++i) lines += std::to_string(i) + ",ALUMNO " + std::to_string(i) + "\r\n";
  writeBytes(work.file("grande.csv"), lines);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::ostringstream out, err;
    ::_exit(kamo::datos::run({"importar", work.file("grande.csv"), "KALIBRETA", "--datos", school.datos()}, out, err));
  }
  // The import in the middle of its transaction: another connection to the
  // school's database, with a transaction open, adding records.
  const std::string importing =
      "SELECT count(*) FROM pg_stat_activity WHERE datname = current_database() AND pid <> pg_backend_pid() AND "
      "xact_start IS NOT NULL AND query LIKE '%INSERT INTO kalibreta_records %'";
  int status = 0;
  if (!school.waitFor(KALIBRETA, importing, "1", pid, status))
    GTEST_SKIP() << "the import ended before it could be killed, with status " << WEXITSTATUS(status);
  ::kill(pid, SIGKILL);
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // The server ends the transaction once it finds the connection closed.
  school.waitUntilAlone(KALIBRETA);
  EXPECT_EQ(school.value(KALIBRETA, "SELECT count(*) FROM pg_tables WHERE tablename LIKE 'kalibreta%'"), "0");
  EXPECT_FALSE(kamo::school::holds(school.origin(), KALIBRETA));
  writeBytes(work.file("uno.csv"), "KAL:NRO_REGISTRO\r\n1\r\n");
  const Result r = datos({"importar", work.file("uno.csv"), "KALIBRETA", "--datos", school.datos()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(datos({"verificar", "--datos", school.datos()}).status, 0);
}

TEST_P(DatosOn, ABadImportAddsNothing) {
  ASSERT_EQ(datos({"importar", csv("ok.csv", "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n1,Ana\r\n2,Beto\r\n"), "KALIBRETA", "--dir",
                   dir()})
                .status,
            0);
  const std::string before = datos({"exportar", "KALIBRETA", "--dir", dir()}).out;
  for (const BadImport& bad : kBadImports) {
    SCOPED_TRACE(bad.name);
    const Result r = datos({"importar", csv("bad.csv", bad.csv), "KALIBRETA", "--dir", dir()});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(bad.message), std::string::npos) << r.err;
    EXPECT_EQ(datos({"exportar", "KALIBRETA", "--dir", dir()}).out, before);
  }
}

// Where the school's files go, and back.
TEST(Migrar, CopiesEveryFileByteForByteInEitherDirectionAndRefusesATargetWithData) {
  School folder(Engine::Sqlite), server(Engine::Postgres), back(Engine::Sqlite);
  ASSERT_SCHOOL(server);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(folder.origin(), said, error)) << error;
  // A gap in the record numbers, which must come across as it is.
  {
    store::DataFile f(KALIBRETA, folder.origin());
    KAL_RECORD r;
    f.bind(r.image());
    ASSERT_TRUE(f.open().ok());
    ASSERT_TRUE(f.reget({5}).ok());
    ASSERT_TRUE(f.erase().ok());
  }
  const Result there = datos({"migrar", "--desde", folder.datos(), "--hacia", server.datos()});
  ASSERT_EQ(there.status, 0) << there.err;
  EXPECT_EQ(there.out, "KAMaterias.TPS: 6 registros copiados\nKAAPRENDE.TPS: 0 registros copiados\n"
                       "KALIBRETA.TPS: 122 registros copiados\n"
                       "Los dos lados están en orden y sus exportaciones coinciden.\n");
  const Result again = datos({"migrar", "--desde", folder.datos(), "--hacia", server.datos()});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find("KAMaterias.TPS ya existe en"), std::string::npos) << again.err;
  const Result home = datos({"migrar", "--desde", server.datos(), "--hacia", back.datos()});
  ASSERT_EQ(home.status, 0) << home.err;
  for (const char* label : {"KAMATERIAS", "KALIBRETA"}) {
    SCOPED_TRACE(label);
    const std::string original = datos({"exportar", label, "--dir", folder.datos()}).out;
    EXPECT_EQ(datos({"exportar", label, "--datos", back.datos()}).out, original);
  }
  // Record numbers: the gap is still there, and a new line numbers on after the last.
  store::DataFile f(KALIBRETA, server.origin());
  KAL_RECORD r;
  f.bind(r.image());
  ASSERT_TRUE(f.open().ok());
  EXPECT_EQ(f.reget({5}).code(), store::kRecordNotFound);
  ASSERT_TRUE(f.reget({6}).ok());
  r.NRO_REGISTRO = 999999;
  ASSERT_TRUE(f.add().ok());
  EXPECT_EQ(f.position().recno, 124);
}

TEST(Migrar, ACopyThatFailsLeavesTheTargetAsItWas) {
  School folder(Engine::Sqlite);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(folder.origin(), said, error)) << error;
  for (Engine e : {Engine::Sqlite, Engine::Postgres}) {
    SCOPED_TRACE(kamo::testing::engineName(e));
    School target(e);
    ASSERT_SCHOOL(target);
    // The grade book's 50th line can't be written.
    store::faults::plan(store::faults::Op::Write, store::kStorageError, "KALIBRETA.TPS", 49);
    const Result r = datos({"migrar", "--desde", folder.datos(), "--hacia", target.datos()});
    store::faults::clearAll();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no se copió nada"), std::string::npos) << r.err;
    // Nothing there, which verificar says as a failure: a mistyped origin
    // must not look like a sound school.
    const Result v = datos({"verificar", "--datos", target.datos()});
    EXPECT_EQ(v.status, 1);
    EXPECT_NE(v.err.find("no hay archivos de datos de KAMO"), std::string::npos) << v.err;
    // And a second try goes through.
    EXPECT_EQ(datos({"migrar", "--desde", folder.datos(), "--hacia", target.datos()}).status, 0);
  }
}

// Today and a day away from it, DD/MM/YYYY in UTC, as --desde and --hasta take them.
std::string utcDay(int days) {
  const std::time_t t = std::time(nullptr) + days * 86400;
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[16];
  std::strftime(buf, sizeof buf, "%d/%m/%Y", &tm);
  return buf;
}

TEST_P(DatosOn, HistorialTellsEachChangedFieldAndItsFiltersChooseTheLines) {
  // Three lines: subjects 201, 201 and 305; students 11, 12 and 11.
  ASSERT_EQ(datos({"importar",
                   csv("h.csv", "KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:NRO_LEGAJO,KAL:ALUMNO\r\n1,201,11,Pérez\r\n"
                                "2,201,12,Gómez\r\n3,305,11,Pérez\r\n"),
                   "KALIBRETA", "--dir", dir()})
                .status,
            0);
  {
    // The import logged one add a line; then a teacher's save.
    store::DataFile f(KALIBRETA, school_.origin());
    KAL_RECORD r;
    f.bind(r.image());
    ASSERT_TRUE(f.open().ok());
    int adds = 0;
    ASSERT_TRUE(f.readChanges({}, [&](const store::ChangeEntry& e) {
                   adds += e.kind == store::ChangeKind::Add;
                   return true;
                 }).ok());
    EXPECT_EQ(adds, 3);
    r.NRO_REGISTRO = 3;
    ASSERT_TRUE(f.fetch(KAL.CLAVE_PRIMARIA).ok());
    ASSERT_TRUE(r.EVALUACION_ANUAL.set(store::Dec::fromCents(725)).ok());
    r.OPERADOR = "PROF1";
    ASSERT_TRUE(f.put().ok());
  }
  const Result all = datos({"historial", "--csv", "--dir", dir()});
  ASSERT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(historialLines(all.out, {",alta,KAL:NRO_REGISTRO,0,"}).size(), 3u) << all.out;
  const std::vector<std::string> changed = historialLines(all.out, {",cambio,"});
  ASSERT_EQ(changed.size(), 2u) << all.out;
  EXPECT_NE(changed[0].find(",PROF1,3,cambio,KAL:EVALUACION_ANUAL,0.00,7.25"), std::string::npos) << changed[0];
  EXPECT_NE(changed[1].find(",PROF1,3,cambio,KAL:OPERADOR,,PROF1"), std::string::npos) << changed[1];
  // The table says the same.
  const Result table = datos({"historial", "--registro", "3", "--dir", dir()});
  ASSERT_EQ(table.status, 0) << table.err;
  EXPECT_NE(table.out.find("KAL:EVALUACION_ANUAL  0.00 → 7.25\n"), std::string::npos) << table.out;

  const struct {
    std::vector<std::string> filter;
    std::size_t lines;  // lines of the CSV
    const char* each;   // what every line holds
  } cases[] = {
      {{"--registro", "2"}, 4, ",2,alta,"},
      {{"--materia", "305"}, 6, ",3,"},
      {{"--legajo", "12"}, 4, ",2,alta,"},
      {{"--legajo", "11", "--materia", "201"}, 4, ",1,alta,"},
      {{"--desde", utcDay(0), "--hasta", utcDay(0)}, 14, ""},
      {{"--desde", utcDay(1)}, 0, ""},
      {{"--hasta", utcDay(-1)}, 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.filter));
    std::vector<std::string> args = {"historial", "--csv", "--dir", dir()};
    args.insert(args.end(), c.filter.begin(), c.filter.end());
    const Result r = datos(args);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> lines = historialLines(r.out);
    EXPECT_EQ(lines.size(), c.lines) << r.out;
    for (const std::string& l : lines) EXPECT_NE(l.find(c.each), std::string::npos) << l;
  }
  EXPECT_EQ(datos({"historial", "--desde", utcDay(1), "--dir", dir()}).out, "Sin cambios registrados.\n");
  // Every refusal says why (never an empty message).
  const struct {
    std::vector<std::string> words;
    const char* says;
  } bad[] = {
      {{"historial", "--registro", "x"}, "«x» no es un número válido para --registro"},
      {{"historial", "--desde", "31/02/2026"}, "no es una fecha"},
      {{"historial", "--materia", "1", "KAMATERIAS"}, "vale solo para KALIBRETA"},
      {{"historial", "--desactivar"}, "falta el ARCHIVO"},
      {{"historial", "--activar", "--desactivar", "KALIBRETA"}, "no los dos"},
      {{"historial", "--materia", "2147483648"}, "«2147483648» es demasiado grande para --materia"},
      {{"historial", "--legajo", "99999999999"}, "«99999999999» es demasiado grande para --legajo"},
      {{"historial", "--desde", "02/03/2026", "--hasta", "01/03/2026"},
       "--desde 02/03/2026 es posterior a --hasta 01/03/2026"},
  };
  for (const auto& b : bad) {
    std::vector<std::string> args = b.words;
    args.insert(args.end(), {"--dir", dir()});
    const Result r = datos(args);
    EXPECT_EQ(r.status, 2) << ::testing::PrintToString(b.words);
    EXPECT_NE(r.err.find(b.says), std::string::npos) << r.err;
  }
}

TEST_P(DatosOn, HistorialCanBeSwitchedOffAndOnPerFile) {
  const std::string lines = "KAL:NRO_REGISTRO,KAL:COD_MATERIA\r\n1,201\r\n";
  ASSERT_EQ(datos({"importar", csv("a.csv", lines), "KALIBRETA", "--dir", dir()}).status, 0);
  const Result off = datos({"historial", "--desactivar", "kalibreta", "--dir", dir()});
  ASSERT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.out, "KALIBRETA.TPS: historial desactivado\n");
  ASSERT_EQ(datos({"importar", csv("b.csv", "KAL:NRO_REGISTRO\r\n2\r\n"), "KALIBRETA", "--dir", dir()}).status, 0);
  EXPECT_EQ(historialLines(datos({"historial", "--csv", "--dir", dir()}).out, {",alta,KAL:NRO_REGISTRO,0,"}).size(), 1u);
  ASSERT_EQ(datos({"historial", "--activar", "KALIBRETA", "--dir", dir()}).status, 0);
  ASSERT_EQ(datos({"importar", csv("c.csv", "KAL:NRO_REGISTRO\r\n3\r\n"), "KALIBRETA", "--dir", dir()}).status, 0);
  EXPECT_EQ(historialLines(datos({"historial", "--csv", "--dir", dir()}).out, {",alta,KAL:NRO_REGISTRO,0,"}).size(), 2u);
  // The line added while it was off has no entry, and verificar is content.
  const Result v = datos({"verificar", "--dir", dir()});
  EXPECT_EQ(v.status, 0) << v.out << v.err;
}

INSTANTIATE_TEST_SUITE_P(Engines, DatosOn, kamo::testing::kBothEngines, kamo::testing::EngineNames());

// Lines of KALIBRETA at `datos`, by export.
long gradeLines(const std::string& datos) {
  std::ostringstream out, err;
  if (kamo::datos::run({"exportar", "KALIBRETA", "--campos", "KAL:NRO_REGISTRO", "--datos", datos}, out, err) != 0)
    return -1;
  const std::string t = out.str();
  return static_cast<long>(std::count(t.begin(), t.end(), '\n')) - 1;
}

TEST(Respaldo, ABackupTakenDuringAnImportHoldsAllOfItOrNone) {
  School school(Engine::Sqlite);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(school.origin(), said, error)) << error;
  TempDir work;
  std::string lines = "KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:ALUMNO\r\n";
  for (int i = 1; i <= 20000; ++i) lines += std::to_string(500000 + i) + ",9,ALUMNO " + std::to_string(i) + "\r\n";
  const std::string csvPath = work.file("grande.csv");
  writeBytes(csvPath, lines);
  const std::string log = school.datos() + "/KALIBRETA.TPS-wal";
  const pid_t importer = ::fork();
  if (importer == 0) {
    std::ostringstream out, err;
    ::_exit(kamo::datos::run({"importar", csvPath, "KALIBRETA", "--datos", school.datos()}, out, err));
  }
  // Once the import is writing (its log grows), take the backup.
  for (int i = 0; i < 2000 && !(std::filesystem::exists(log) && std::filesystem::file_size(log) > 65536); ++i)
    ::usleep(1000);
  const std::string backup = work.file("respaldo");
  const Result r = datos({"respaldar", "--hacia", backup, "--datos", school.datos()});
  int status = 0;
  ASSERT_EQ(::waitpid(importer, &status, 0), importer);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("Respaldo en " + backup), std::string::npos) << r.out;
  const long copied = gradeLines(backup);
  EXPECT_TRUE(copied == 123 || copied == 123 + 20000) << copied;
  EXPECT_EQ(gradeLines(school.datos()), 123 + 20000);
}

TEST(Respaldo, BackupsTakenWhileAnotherStationKeepsSavingAllSucceed) {
  School school(Engine::Sqlite);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(school.origin(), said, error)) << error;
  int stop[2];
  ASSERT_EQ(::pipe(stop), 0);
  const pid_t station = ::fork();
  if (station == 0) {
    // A teacher saving marks one by one until told to stop.
    ::close(stop[1]);
    ::fcntl(stop[0], F_SETFL, O_NONBLOCK);
    store::DataFile f(KALIBRETA, school.origin());
    KAL_RECORD r;
    f.bind(r.image());
    if (!f.open().ok()) ::_exit(2);
    char c;
    for (int i = 0; ::read(stop[0], &c, 1) < 0; ++i) {
      r.NRO_REGISTRO = 1 + i % 100;
      if (!f.fetch(KAL.CLAVE_PRIMARIA).ok()) ::_exit(3);
      if (!r.EVALUACION_ANUAL.set(store::Dec::fromCents(100 + i % 900)).ok() || !f.put().ok()) ::_exit(4);
    }
    ::_exit(0);
  }
  ::close(stop[0]);
  TempDir work;
  for (int i = 0; i < 8; ++i) {
    SCOPED_TRACE(i);
    const Result r = datos({"respaldar", "--hacia", work.file("r" + std::to_string(i)), "--datos", school.datos()});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(gradeLines(work.file("r" + std::to_string(i))), 123);
  }
  ::close(stop[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(station, &status, 0), station);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(Respaldo, RestoringWaitsForEveryStationToCloseAndLeavesNothingOfTheOldFile) {
  School school(Engine::Sqlite);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(school.origin(), said, error)) << error;
  TempDir work;
  const std::string backup = work.file("respaldo");
  ASSERT_EQ(datos({"respaldar", "--hacia", backup, "--datos", school.datos()}).status, 0);
  const std::string added = work.file("uno.csv");
  writeBytes(added, "KAL:NRO_REGISTRO\r\n777777\r\n");
  ASSERT_EQ(datos({"importar", added, "KALIBRETA", "--datos", school.datos()}).status, 0);
  struct stat subjectsBefore {};
  ASSERT_EQ(::stat((school.origin().where + "/KAMaterias.TPS").c_str(), &subjectsBefore), 0);
  {
    // A teacher's station has the grade book open.
    store::DataFile station(KALIBRETA, school.origin());
    ASSERT_TRUE(station.open().ok());
    const Result refused = datos({"restaurar", "--desde", backup, "--datos", school.datos()});
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find("KALIBRETA.TPS está abierto en otra estación"), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("no se restauró nada"), std::string::npos) << refused.err;
    EXPECT_EQ(gradeLines(school.datos()), 124);
    // Nothing replaced: not even the subjects, which nobody had open.
    struct stat subjectsAfter {};
    ASSERT_EQ(::stat((school.origin().where + "/KAMaterias.TPS").c_str(), &subjectsAfter), 0);
    EXPECT_EQ(subjectsAfter.st_ino, subjectsBefore.st_ino);
  }
  // A damaged backup is refused before anything is replaced.
  TempDir damaged;
  std::filesystem::copy(backup, damaged.path(), std::filesystem::copy_options::recursive);
  writeBytes(damaged.file("KALIBRETA.TPS"), "no es un respaldo");
  const Result bad = datos({"restaurar", "--desde", damaged.path().string(), "--datos", school.datos()});
  EXPECT_EQ(bad.status, 1);
  EXPECT_NE(bad.err.find("del respaldo"), std::string::npos) << bad.err;
  EXPECT_EQ(gradeLines(school.datos()), 124);
  // With every station closed it goes through, and nothing of the old file
  // (no log, no private copy) is left beside the new one.
  const Result r = datos({"restaurar", "--desde", backup, "--datos", school.datos()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.rfind("KAMaterias.TPS: 6 registros restaurados\nKAAPRENDE.TPS: 0 registros restaurados\n"
                        "KALIBRETA.TPS: 123 registros restaurados\nLos archivos reemplazados quedaron en " +
                            school.origin().where + "/antes-de-restaurar-",
                        0),
            0u)
      << r.out;
  EXPECT_EQ(gradeLines(school.datos()), 123);
  std::vector<std::string> names = kamo::testing::namesIn(school.origin().where);
  ASSERT_EQ(names.size(), 4u);
  EXPECT_EQ(names[3].rfind("antes-de-restaurar-", 0), 0u) << names[3];
  names.pop_back();
  EXPECT_EQ(names, (std::vector<std::string>{"KAAPRENDE.TPS", "KALIBRETA.TPS", "KAMaterias.TPS"}));
  const Result v = datos({"verificar", "--datos", school.datos()});
  EXPECT_EQ(v.status, 0) << v.out;
  // A server is not restored in place.
  const Result server = datos({"restaurar", "--desde", backup, "--datos", "service=escuela"});
  EXPECT_EQ(server.status, 1);
  EXPECT_NE(server.err.find("kamo-datos migrar"), std::string::npos) << server.err;
}

// A restore is whole or nothing, never through a link's back, and can be
// undone.
TEST(Respaldo, ARestoreIsWholeFollowsLinksAndKeepsWhatItReplaced) {
  TempDir work;
  namespace fs = std::filesystem;
  // The school's files live in real/; the data folder links to them.
  const std::string real = work.file("real"), datosDir = work.file("datos");
  fs::create_directories(datosDir);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(store::Origin::folder(real), said, error)) << error;
  for (const char* f : {"KAMaterias.TPS", "KAAPRENDE.TPS", "KALIBRETA.TPS"})
    fs::create_symlink(fs::path("..") / "real" / f, fs::path(datosDir) / f);
  const std::string backup = work.file("respaldo");
  ASSERT_EQ(datos({"respaldar", "--hacia", backup, "--datos", datosDir}).status, 0);
  writeBytes(work.file("uno.csv"), "KAL:NRO_REGISTRO\r\n777777\r\n");
  ASSERT_EQ(datos({"importar", work.file("uno.csv"), "KALIBRETA", "--datos", datosDir}).status, 0);
  ASSERT_EQ(gradeLines(datosDir), 124);
  auto inode = [](const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
  };
  const auto before = inode(real + "/KALIBRETA.TPS");

  // A backup without the grade book, or the folder itself, restores nothing.
  const std::string partial = work.file("parcial");
  fs::create_directories(partial);
  for (const char* f : {"KAMaterias.TPS", "KAAPRENDE.TPS"}) fs::copy_file(fs::path(backup) / f, fs::path(partial) / f);
  struct Refusal {
    std::vector<std::string> words;
    const char* says;
  };
  const Refusal refusals[] = {
      {{"restaurar", "--desde", partial, "--datos", datosDir}, "le falta KALIBRETA.TPS, que la carpeta de datos tiene"},
      {{"restaurar", "--desde", partial, "--datos", datosDir, "KALIBRETA"}, "le falta KALIBRETA.TPS"},
      {{"restaurar", "--desde", datosDir, "--datos", datosDir}, "son la misma carpeta"},
      {{"restaurar", "--desde", real, "--datos", datosDir}, "es el mismo archivo que"},  // through the links
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.words[2]);
    const Result refused = datos(r.words);
    EXPECT_EQ(refused.status, 1);
    EXPECT_NE(refused.err.find(r.says), std::string::npos) << refused.err;
    EXPECT_NE(refused.err.find("o se restauró nada"), std::string::npos) << refused.err;
    EXPECT_EQ(inode(real + "/KALIBRETA.TPS"), before);
    EXPECT_EQ(gradeLines(datosDir), 124);
  }

  // Through the links: the real files are restored, the links stay.
  const Result r = datos({"restaurar", "--desde", backup, "--datos", datosDir});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("KALIBRETA.TPS: 123 registros restaurados (a través del enlace, en " + fs::canonical(real).string() +
                       "/KALIBRETA.TPS)"),
            std::string::npos)
      << r.out;
  for (const char* f : {"KAMaterias.TPS", "KAAPRENDE.TPS", "KALIBRETA.TPS"})
    EXPECT_TRUE(fs::is_symlink(fs::path(datosDir) / f)) << f;
  EXPECT_EQ(gradeLines(real), 123);
  EXPECT_EQ(gradeLines(datosDir), 123);

  // What it replaced is kept, and restores back: the wrong restore undone.
  const std::string kept = r.out.substr(r.out.find("quedaron en ") + 12, r.out.find(". Para volver") - r.out.find("quedaron en ") - 12);
  EXPECT_EQ(gradeLines(kept), 124);
  const Result undo = datos({"restaurar", "--desde", kept, "--datos", datosDir});
  ASSERT_EQ(undo.status, 0) << undo.err;
  EXPECT_EQ(gradeLines(datosDir), 124);
  EXPECT_EQ(datos({"verificar", "--datos", datosDir}).status, 0);

  // One file named: only it, from a backup that holds only it.
  const std::string onlyGrades = work.file("solo-libreta");
  fs::create_directories(onlyGrades);
  fs::copy_file(fs::path(backup) / "KALIBRETA.TPS", fs::path(onlyGrades) / "KALIBRETA.TPS");
  const Result one = datos({"restaurar", "--desde", onlyGrades, "--datos", datosDir, "KALIBRETA"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(gradeLines(datosDir), 123);
}

// Two stations for real: two processes on one folder.
TEST(DosEstaciones, AnImportWaitsForAnotherStationsWriteThenSaysSoAndWritesNothing) {
  School school(Engine::Sqlite);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(school.origin(), said, error)) << error;
  int ready[2], done[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t writer = ::fork();
  if (writer == 0) {
    // The other station holds a write transaction until told to stop.
    store::DataFile f(KALIBRETA, school.origin());
    const bool ok = f.open().ok() && f.begin(2).ok();
    char c = ok ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(done[0], &c, 1);
    ::_exit(ok && f.rollback().ok() ? 0 : 1);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  TempDir work;
  writeBytes(work.file("a.csv"), "KAL:NRO_REGISTRO\r\n900001\r\n");
  const Result r = datos({"importar", work.file("a.csv"), "KALIBRETA", "--datos", school.datos()});
  (void)!::write(done[1], "x", 1);
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no se pudo iniciar la transacción (KALIBRETA.TPS: otra estación está escribiendo en el archivo)"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("no se agregó nada"), std::string::npos) << r.err;
  EXPECT_EQ(gradeLines(school.datos()), 123);
}

// A station opening the files while another imports, saves and checkpoints
// its log, for 30 seconds (KAMO_HAMMER_SECONDS; fewer in a sanitizer build):
// never refused, never "damaged", and every open sees a whole number of
// imports.
#ifndef KAMO_HAMMER_DEFAULT_SECONDS
#define KAMO_HAMMER_DEFAULT_SECONDS 30
#endif
TEST(DosEstaciones, OpeningWhileAnotherStationImportsAndCheckpointsIsNeverRefused) {
  School school(Engine::Sqlite);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(school.origin(), said, error)) << error;
  const char* env = std::getenv("KAMO_HAMMER_SECONDS");
  const int seconds = env ? std::atoi(env) : KAMO_HAMMER_DEFAULT_SECONDS;
  constexpr int kBatch = 400;
  TempDir work;
  const long base = gradeLines(school.datos());
  const pid_t writer = ::fork();
  if (writer == 0) {
    // The other station: imports of kBatch lines, single saves, and a full
    // checkpoint of the log after each round, until its time is up.
    const std::string path = school.origin().where + "/KALIBRETA.TPS";
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (int round = 0; std::chrono::steady_clock::now() < end; ++round) {
      std::string csv = "KAL:NRO_REGISTRO,KAL:ALUMNO\r\n";
      for (int i = 0; i < kBatch; ++i) csv += std::to_string(1000000 + round * kBatch + i) + ",Lote\r\n";
      const std::string file = work.file("lote" + std::to_string(round) + ".csv");
      writeBytes(file, csv);
      std::ostringstream out, err;
      if (kamo::datos::run({"importar", file, "KALIBRETA", "--datos", school.datos()}, out, err) != 0) ::_exit(2);
      store::DataFile f(KALIBRETA, school.origin());
      KAL_RECORD r;
      f.bind(r.image());
      if (!f.open().ok()) ::_exit(3);
      r.NRO_REGISTRO = 1 + round % 100;
      if (!f.fetch(KAL.CLAVE_PRIMARIA).ok()) ::_exit(4);
      r.ALUMNO = "Ronda " + std::to_string(round);
      if (!f.put().ok()) ::_exit(5);
      sqlite3* db = nullptr;
      if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) ::_exit(6);
      sqlite3_busy_timeout(db, 2000);
      sqlite3_exec(db, "PRAGMA wal_checkpoint(TRUNCATE)", nullptr, nullptr, nullptr);
      sqlite3_close(db);
    }
    ::_exit(0);
  }
  // This station opens, counts and reads, read-write and read-only in turn.
  std::map<std::string, int> failures;
  int opens = 0;
  int wholeImports = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < end) {
    store::DataFile f(KALIBRETA, school.origin());
    KAL_RECORD r;
    f.bind(r.image());
    const int mode = opens % 2 ? store::kSharedReadOnly : store::kSharedReadWrite;
    ++opens;
    if (store::Status s = f.open(mode); !s.ok()) {
      ++failures["open: " + s.describe()];
      continue;
    }
    std::int64_t count = 0;
    if (store::Status s = f.recordCount(count); !s.ok()) ++failures["count: " + s.describe()];
    else if ((count - base) % kBatch != 0) ++failures["a part of an import"];
    else ++wholeImports;
    r.NRO_REGISTRO = 1 + opens % 100;
    if (store::Status s = f.fetch(KAL.CLAVE_PRIMARIA); !s.ok()) ++failures["fetch: " + s.describe()];
  }
  int status = 0;
  ASSERT_EQ(::waitpid(writer, &status, 0), writer);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writing station failed: " << status;
  for (const auto& [what, n] : failures) ADD_FAILURE() << n << " × " << what;
  std::printf("%d aperturas en %d s mientras la otra estación importaba; %d con importaciones enteras\n", opens,
              seconds, wholeImports);
  const Result v = datos({"verificar", "--datos", school.datos()});
  EXPECT_EQ(v.status, 0) << v.out;
}

TEST(DosEstaciones, TheLastStationClosingWhileAnotherOpensNeverFailsEither) {
  School school(Engine::Sqlite);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(school.origin(), said, error)) << error;
  // Both stations open, read a line and close, over and over, so that one
  // is often the last to close (folding the log into the file and removing
  // it) just as the other opens.
  auto station = [&](int rounds) {
    for (int i = 0; i < rounds; ++i) {
      store::DataFile f(KALIBRETA, school.origin());
      KAL_RECORD r;
      f.bind(r.image());
      if (!f.open().ok()) return false;
      r.NRO_REGISTRO = 1 + i % 100;
      if (!f.fetch(KAL.CLAVE_PRIMARIA).ok()) return false;
    }
    return true;
  };
  const pid_t other = ::fork();
  if (other == 0) ::_exit(station(300) ? 0 : 1);
  const bool mine = station(300);
  int status = 0;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(mine);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(kamo::testing::namesIn(school.origin().where), (std::vector<std::string>{"KAAPRENDE.TPS", "KALIBRETA.TPS", "KAMaterias.TPS"}));
}

}  // namespace
