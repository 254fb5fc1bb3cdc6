// kamo-datos resumen: the figures of a small school whose counts are known,
// on both engines, as a table a spreadsheet opens and as a PDF read back by
// its text and by the pixels of its charts.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "datos_run.h"
#include "dictionary/records.h"
#include "pdf_pages.h"
#include "resumen_pdf.h"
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
    "9,201,8.50,APRUEBA\r\n"
    "10,201,8.00,\r\n"
    "11,201,4.50,COLOQUIO\r\n"
    "7,301,5.99,COLOQUIO\r\n"
    "8,999,9.00,APRUEBA\r\n";  // a subject the school does not have

// Header, then 4º A's Historia, then 5º B's Física and Matemática.
constexpr const char* kHeader =
    "Curso;División;Turno;Materia;Nombre;Alumnos;Aprueban;Coloquio;Sin nota anual;Media anual;Notas 0;Notas 1;"
    "Notas 2;Notas 3;Notas 4;Notas 5;Notas 6;Notas 7;Notas 8;Notas 9;Notas 10 o más\r\n";
constexpr const char* kHistoria = "4;A;Tarde;301;\"Historia; argentina\";1;0;1;0;5,99;0;0;0;0;0;1;0;0;0;0;0\r\n";
constexpr const char* kFisica = "5;B;Mañana;202;Física;0;0;0;0;;0;0;0;0;0;0;0;0;0;0;0\r\n";
constexpr const char* kMatematica = "5;B;Mañana;201;Matemática;9;5;3;1;7,04;0;0;0;0;2;0;1;0;3;0;1\r\n";

class Resumen : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_SCHOOL(school_);
    // Each grade line's image once in its container, for the damage test.
    ASSERT_EQ(school_.withoutChangeLog(KALIBRETA), "");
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
  EXPECT_NE(plain.out.find("5,B,Mañana,201,Matemática,9,5,3,1,7.04,"), std::string::npos) << plain.out;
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
  // The PDF needs its file; the separator is the table's.
  EXPECT_EQ(datos({"resumen", "--datos", school_.datos()}).status, 2);
  EXPECT_EQ(datos({"resumen", "--hacia", out.file("r.pdf"), "--separador", ",", "--datos", school_.datos()}).status, 2);
  const auto table = datos({"resumen", "--hacia", out.file("r.CSV"), "--datos", school_.datos()});
  EXPECT_EQ(table.status, 2);
  EXPECT_NE(table.err.find("agregue --csv"), std::string::npos) << table.err;
}

// How much of a bar is drawn along a line of pixels, in millimetres: the
// run of coloured (not white, not grey) pixels from `from` (mm), going up
// the page (`upward`) or to the right.
double barLength(const kamo::testing::Raster& r, double xMm, double yMm, bool upward) {
  int x = static_cast<int>(xMm * r.dotsPerMm), y = static_cast<int>(yMm * r.dotsPerMm);
  int run = 0;
  auto coloured = [&](int px, int py) {
    const unsigned char* p = r.at(px, py);
    return std::abs(p[0] - p[1]) > 25 || std::abs(p[1] - p[2]) > 25;
  };
  while (x >= 0 && y >= 0 && x < r.width && y < r.height && coloured(x, y)) {
    ++run;
    upward ? --y : ++x;
  }
  return run / r.dotsPerMm;
}

TEST_P(Resumen, ThePdfSaysTheCountsAndItsBarsStandAsTallAsThem) {
  namespace g = kamo::datos::resumen_geometry;
  TempDir out;
  const std::string pdf = out.file("resumen.pdf");
  const auto r = datos({"resumen", "--hacia", pdf, "--datos", school_.datos()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Resumen de 2 cursos en 3 páginas, en " + pdf + "\n");
  ASSERT_EQ(kamo::testing::pdfPageCount(pdf), 3);
  EXPECT_EQ(kamo::testing::namesIn(out.path()), std::vector<std::string>{"resumen.pdf"});

  // The school: each course's share of passing marks, the subjects with the
  // most in COLOQUIO, how a line counts, and the footer.
  const std::string school = kamo::testing::pdfPageRows(pdf, 1);
  for (const char* row : {"La escuela\n", "2 cursos\n", "4º A — Tarde 0 % (0 de 1)\n", "5º B — Mañana 63 % (5 de 8)\n",
                          "1. Matemática 5º B — Mañana 3 9\n", "2. Historia; argentina 4º A — Tarde 1 1\n",
                          "aunque la línea no se haya recalculado todavía con «Salir»", "Página 1\n"})
    EXPECT_NE(school.find(row), std::string::npos) << row << "\n" << school;
  // A row of its own: the footer's time ("a las 21:03.") holds "3. " too.
  EXPECT_EQ(school.find("\n3. "), std::string::npos) << "Física has nobody in COLOQUIO\n" << school;
  EXPECT_NE(school.find("Datos leídos el "), std::string::npos) << school;

  // A course's page: its subjects in the school's order with their counts
  // and mean, a decimal comma, "—" without marks.
  const std::string fifth = kamo::testing::pdfPageRows(pdf, 3);
  const std::string rows = "Física 0 0 0 0 —\nMatemática 9 5 3 1 7,04\n";
  EXPECT_NE(fifth.find(rows), std::string::npos) << fifth;
  EXPECT_NE(fifth.find("5º B — Mañana\n"), std::string::npos) << fifth;
  EXPECT_NE(fifth.find("Página 3\n"), std::string::npos) << fifth;
  EXPECT_NE(kamo::testing::pdfPageRows(pdf, 2).find("Historia; argentina 1 0 1 0 5,99\n"), std::string::npos);

  // The bars, read from the rendered page (10 dots a millimetre): Matemática's
  // marks by whole number are 4: 2, 6: 1, 8: 3, 10: 1, and 3 is the course's
  // tallest bin; Física has no bar at all.
  const kamo::testing::Raster page3 = kamo::testing::renderPdfPage(pdf, 3, 254);
  ASSERT_GT(page3.width, 0);
  const int bins[2][11] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 2, 0, 1, 0, 3, 0, 1}};
  for (int row = 0; row < 2; ++row)
    for (int b = 0; b <= 10; ++b) {
      const double x = g::kChartLeft + b * g::kBinWidth + g::kBarInset + g::kBarWidth / 2;
      const double base = g::kRowsTop + row * g::kRowHeight + g::kBarTop + g::kBarHeight - 0.3;
      EXPECT_NEAR(barLength(page3, x, base, true) + (bins[row][b] ? 0.3 : 0), g::kBarHeight * bins[row][b] / 3, 0.25)
          << "row " << row << ", bin " << b;
    }
  // The school's chart: 4º A passes none of its one mark, 5º B five of eight.
  const kamo::testing::Raster page1 = kamo::testing::renderPdfPage(pdf, 1, 254);
  const double h = g::passRowHeight(2);
  EXPECT_NEAR(barLength(page1, g::kPassLeft + 0.2, g::kPassRowsTop + h / 2, false), 0, 0.01);
  EXPECT_NEAR(barLength(page1, g::kPassLeft + 0.2, g::kPassRowsTop + h * 1.5, false) + 0.2, g::kPassWidth * 5 / 8, 0.25);
}

TEST_P(Resumen, ThePdfOfOneCourseCoversItAlone) {
  TempDir out;
  const std::string pdf = out.file("quinto.pdf");
  const auto r = datos({"resumen", "--hacia", pdf, "--curso", "5", "--datos", school_.datos()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Resumen de 1 curso en 2 páginas, en " + pdf + "\n");
  const std::string first = kamo::testing::pdfPageRows(pdf, 1);
  EXPECT_NE(first.find("El curso 5º\n"), std::string::npos) << first;
  EXPECT_EQ(first.find("4º A"), std::string::npos) << first;
  EXPECT_EQ(kamo::testing::pdfPageCount(pdf), 2);
}

// A damaged grade line: no PDF, an earlier file of that name stays as it
// was, nothing is left beside it, and the cause is said.
TEST_P(Resumen, ADamagedLineWritesNoPdf) {
  // The first line's 8.25 (packed 08 25) becomes 8.24.
  const std::string image = school_.storedImage(KALIBRETA, 1);
  const auto at = image.find("\x08\x25");
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(school_.flipImageBit(KALIBRETA, 1, (at + 1) * 8), "");
  TempDir out;
  const std::string pdf = out.file("resumen.pdf");
  writeBytes(pdf, "anterior");
  const auto r = datos({"resumen", "--hacia", pdf, "--datos", school_.datos()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("KALIBRETA.TPS: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("registro 1 dañado"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("no se escribió el resumen"), std::string::npos) << r.err;
  EXPECT_EQ(kamo::testing::readBytes(pdf), "anterior");
  EXPECT_EQ(kamo::testing::namesIn(out.path()), std::vector<std::string>{"resumen.pdf"});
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
