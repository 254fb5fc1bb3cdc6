// kamo-datos resumen: the figures of a small school whose counts are known,
// on both engines, as a table a spreadsheet opens.
#include <gtest/gtest.h>

#include <string>

#include "datos_run.h"
#include "school.h"
#include "temp_dir.h"

namespace {

using kamo::testing::datos;
using kamo::testing::Engine;
using kamo::testing::School;
using kamo::testing::TempDir;
using kamo::testing::writeBytes;

// Two courses. 5º B has Física (NRO_ORDEN 1, no lines) and Matemática
// (NRO_ORDEN 2) with every kind of line; 4º A has Historia with one line; a
// line of a subject that is not in the school counts nowhere.
constexpr const char* kSubjects =
    "KAM:NRO_REGISTRO,KAM:NRO_ORDEN,KAM:MATERIA,KAM:CURSO,KAM:DIVISION,KAM:TURNO\r\n"
    "201,2,Matemática,5,B,Mañana\r\n"
    "202,1,Física,5,B,Mañana\r\n"
    "301,1,\"Historia; argentina\",4,A,Tarde\r\n";
constexpr const char* kLines =
    "KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:EVALUACION_ANUAL,KAL:ETADO\r\n"
    "1,201,8.25,\r\n"          // not yet recalculated: APRUEBA by the rule
    "2,201,4.00,APRUEBA\r\n"   // saved after the status: COLOQUIO by the rule
    "3,201,0,COLOQUIO\r\n"     // recalculated: the rule erased the mark
    "4,201,0,\r\n"             // no annual mark yet
    "5,201,10.00,APRUEBA\r\n"
    "6,201,6.00,APRUEBA\r\n"
    "7,301,5.99,COLOQUIO\r\n"
    "8,999,9.00,APRUEBA\r\n";  // a subject the school does not have

// Header, then 4º A's Historia, then 5º B's Física and Matemática.
constexpr const char* kHeader =
    "Curso;División;Turno;Materia;Nombre;Alumnos;Aprueban;Coloquio;Sin nota anual;Media anual;Notas 0;Notas 1;"
    "Notas 2;Notas 3;Notas 4;Notas 5;Notas 6;Notas 7;Notas 8;Notas 9;Notas 10 o más\r\n";
constexpr const char* kHistoria = "4;A;Tarde;301;\"Historia; argentina\";1;0;1;0;5,99;0;0;0;0;0;1;0;0;0;0;0\r\n";
constexpr const char* kFisica = "5;B;Mañana;202;Física;0;0;0;0;;0;0;0;0;0;0;0;0;0;0;0\r\n";
constexpr const char* kMatematica = "5;B;Mañana;201;Matemática;6;3;2;1;7,06;0;0;0;0;1;0;1;0;1;0;1\r\n";

class Resumen : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_SCHOOL(school_);
    for (const auto& [file, text] : {std::pair{"KAMATERIAS", kSubjects}, std::pair{"KALIBRETA", kLines}}) {
      const std::string csv = csvs_.file(std::string(file) + ".csv");
      writeBytes(csv, text);
      const auto r = datos({"importar", csv, file, "--datos", school_.datos()});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  kamo::testing::DatosResult resumen(std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"resumen", "--csv", "--datos", school_.datos()};
    args.insert(args.end(), more.begin(), more.end());
    return datos(args);
  }
  School school_{GetParam()};
  TempDir csvs_;
};

TEST_P(Resumen, CountsEachKindOfLineAsTheHelpSays) {
  const auto r = resumen();
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, std::string("\xEF\xBB\xBF") + kHeader + kHistoria + kFisica + kMatematica);
  EXPECT_EQ(r.err, "");
}

TEST_P(Resumen, OneCourseAndThePlainCsvForm) {
  const auto one = resumen({"--curso", "4"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_EQ(one.out, std::string("\xEF\xBB\xBF") + kHeader + kHistoria);

  const auto plain = resumen({"--separador", ","});
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_NE(plain.out.find("5,B,Mañana,201,Matemática,6,3,2,1,7.06,"), std::string::npos) << plain.out;
  EXPECT_NE(plain.out.find("4,A,Tarde,301,Historia; argentina,1,0,1,0,5.99,"), std::string::npos) << plain.out;
  EXPECT_EQ(plain.out.rfind("Curso,División,", 0), 0u) << "no byte-order mark in the plain form";

  const auto none = resumen({"--curso", "7"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err.find("el curso 7 no tiene materias"), std::string::npos) << none.err;
}

TEST_P(Resumen, ToAFileWholeAndUsageErrors) {
  TempDir out;
  const std::string file = out.file("resumen.csv");
  const auto r = resumen({"--hacia", file});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(kamo::testing::readBytes(file), std::string("\xEF\xBB\xBF") + kHeader + kHistoria + kFisica + kMatematica);

  // A file that cannot be made says why, and nothing is left behind.
  const auto nowhere = resumen({"--hacia", out.file("no-existe/resumen.csv")});
  EXPECT_EQ(nowhere.status, 1);
  EXPECT_EQ(nowhere.out, "");
  EXPECT_NE(nowhere.err.find("no se puede escribir " + out.file("no-existe/resumen.csv") + ": "), std::string::npos)
      << nowhere.err;
  EXPECT_NE(nowhere.err.find("no existe"), std::string::npos) << nowhere.err;

  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"--curso", "quinto"}, {"--separador", "|"}, {"sobra"}}) {
    const auto bad = resumen(wrong);
    EXPECT_EQ(bad.status, 2) << wrong[0];
    EXPECT_EQ(bad.out, "");
  }
  EXPECT_EQ(datos({"resumen", "--datos", school_.datos()}).status, 2);  // the PDF form is not there yet
}

INSTANTIATE_TEST_SUITE_P(Engines, Resumen, kamo::testing::kBothEngines, kamo::testing::EngineNames());

// A grade book that cannot be read: nothing is written, and the cause is said.
TEST(ResumenFailure, AFileThatCannotBeReadWritesNothing) {
  TempDir dir;
  const auto r = datos({"resumen", "--csv", "--datos", dir.path().string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("KAMaterias.TPS"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no se escribió el resumen"), std::string::npos) << r.err;
}

}  // namespace
