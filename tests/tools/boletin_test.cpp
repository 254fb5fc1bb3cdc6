// kamo-datos boletin: report cards of a small school, on both engines, read
// back from the PDFs' text page by page.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include <string>
#include <vector>

#include "datos_run.h"
#include "dictionary/records.h"
#include "pdf_pages.h"
#include "school.h"
#include "school/school.h"
#include "temp_dir.h"

namespace {

using kamo::testing::datos;
using kamo::testing::Engine;
using kamo::testing::namesIn;
using kamo::testing::pdfPageCount;
using kamo::testing::pdfPageRows;
using kamo::testing::School;
using kamo::testing::TempDir;
using kamo::testing::writeBytes;

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// 3º A has Historia, Geografía and Matemática; 4º B has Física. Núñez has a
// line in each subject of 3º A. Álvarez has one line in 3º A and one in
// 4º B: the tie goes to the higher course. Zapata's one subject is not in
// the school. In Spanish order Núñez comes before Nuzzi (ñ before z), and
// Álvarez is an A.
constexpr const char* kSubjects =
    "KAM:NRO_REGISTRO,KAM:NRO_ORDEN,KAM:MATERIA,KAM:CURSO,KAM:DIVISION,KAM:TURNO,KAM:CICLO\r\n"
    "103,3,Matemática,3,A,Mañana,Ciclo Básico\r\n"
    "101,1,Historia,3,A,Mañana,Ciclo Básico\r\n"
    "102,2,Geografía,3,A,Mañana,Ciclo Básico\r\n"
    "201,1,Física,4,B,Tarde,Ciclo Orientado\r\n";
constexpr const char* kLines =
    "KAL:NRO_REGISTRO,KAL:NRO_LEGAJO,KAL:ALUMNO,KAL:COD_MATERIA,KAL:MATERIAS,KAL:ETAPA21,KAL:ETAPA22,KAL:ETAPA23,"
    "KAL:ETAPA24,KAL:ETAPA25,KAL:ETAPA26,KAL:ETAPA30,KAL:EVALUACION_ANUAL,KAL:FINAL,KAL:ETADO\r\n"
    "1,7,\"Núñez, Sofía\",102,,4,5,4,3,5,4,4.17,4.00,0,COLOQUIO\r\n"
    "2,7,\"Núñez, Sofía\",101,,6.50,7,8,9,10,5,7.58,8.50,8.50,APRUEBA\r\n"
    "3,7,\"Núñez, Sofía\",103,,10,9,0,0,0,0,9.50,9.75,9.75,APRUEBA\r\n"
    "4,8,\"Nuzzi, Pablo\",101,,6,6,6,6,6,6,6.00,6.00,6.00,APRUEBA\r\n"
    "5,10,\"Ochoa, Luis\",101,,5,5,5,5,5,5,5.00,5.00,0,COLOQUIO\r\n"
    "6,11,\"Bermúdez, Carlos\",101,,8,8,8,8,8,8,8.00,8.00,8.00,APRUEBA\r\n"
    "7,11,\"Bermúdez, Carlos\",103,,7,7,7,7,7,7,7.00,7.00,7.00,APRUEBA\r\n"
    "8,9,\"Álvarez, Ana\",201,,9,9,9,9,9,9,9.00,9.00,9.00,APRUEBA\r\n"
    "9,9,\"Álvarez, Ana\",102,,6,6,6,6,6,6,6.00,6.25,6.25,APRUEBA\r\n"
    "10,12,\"Zapata, Eva\",999,Taller,,,,,,,,7.00,7.00,APRUEBA\r\n";

class Boletin : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    ASSERT_SCHOOL(school_);
    // Each grade line's image once in its container, for the damage test.
    ASSERT_EQ(school_.withoutChangeLog(KALIBRETA), "");
    for (const auto& [file, text] : {std::pair{"KAMATERIAS", kSubjects}, std::pair{"KALIBRETA", kLines}}) {
      const std::string csv = work_.file(std::string(file) + ".csv");
      writeBytes(csv, text);
      const auto r = datos({"importar", csv, file, "--datos", school_.datos()});
      ASSERT_EQ(r.status, 0) << r.err;
    }
  }
  kamo::testing::DatosResult boletin(std::vector<std::string> more) {
    std::vector<std::string> args = {"boletin", "--datos", school_.datos()};
    args.insert(args.end(), more.begin(), more.end());
    return datos(args);
  }
  // Whose card each page of `pdf` is, page by page.
  std::vector<std::string> studentsOf(const std::string& pdf) {
    std::vector<std::string> who;
    for (int p = 1, n = pdfPageCount(pdf); p <= n; ++p) {
      const std::string rows = pdfPageRows(pdf, p);
      const auto at = rows.find("Alumno/a: ");
      who.push_back(at == std::string::npos ? "?" : rows.substr(at + 10, rows.find('\n', at) - at - 10));
    }
    return who;
  }
  School school_{GetParam()};
  TempDir work_;
};

TEST_P(Boletin, ACardHoldsEachSubjectWithTheMarksTheSheetPrints) {
  TempDir out;
  const auto r = boletin({"--legajo", "7", "--hacia", out.file("boletines")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "1 boletín, 1 página, en " + out.file("boletines") + "\n");
  ASSERT_EQ(namesIn(out.path() / "boletines"), std::vector<std::string>{"7 Núñez, Sofía.pdf"});
  const std::string pdf = out.file("boletines/7 Núñez, Sofía.pdf");
  ASSERT_EQ(pdfPageCount(pdf), 1);
  const std::string card = pdfPageRows(pdf, 1);
  // The subjects in the school's order; stage marks whole (6.50 is 7), the
  // others to the hundredth with a decimal comma; a zero is blank.
  for (const char* row : {"Alumno/a: Núñez, Sofía\n", "Legajo 7 · 3º A — Mañana\n", "Ciclo Básico\n",
                          "Materia U.D. 1 U.D. 2 U.D. 3 U.D. 4 U.D. 5 U.D. 6 P. Exacto Anual Final Estado\n"
                          "Historia 7 7 8 9 10 5 7,58 8,50 8,50 APRUEBA\n"
                          "Geografía 4 5 4 3 5 4 4,17 4,00 COLOQUIO\n"
                          "Matemática 10 9 9,50 9,75 9,75 APRUEBA\n",
                          "Notas de la libreta al ", "Firma del preceptor/a Firma del padre, madre o tutor/a\n"})
    EXPECT_TRUE(has(card, row)) << row << "\n" << card;
}

TEST_P(Boletin, ACourseHoldsEachOfItsStudentsOnceInSpanishOrder) {
  TempDir out;
  const std::string pdf = out.file("tercero.pdf");
  const auto r = boletin({"--curso", "3", "--un-pdf", pdf});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "4 boletines, 4 páginas, en " + pdf + "\n");
  EXPECT_EQ(studentsOf(pdf),
            (std::vector<std::string>{"Bermúdez, Carlos", "Núñez, Sofía", "Nuzzi, Pablo", "Ochoa, Luis"}));

  const auto folder = boletin({"--curso", "3", "--hacia", out.file("tercero")});
  ASSERT_EQ(folder.status, 0) << folder.err;
  EXPECT_EQ(namesIn(out.path() / "tercero"), (std::vector<std::string>{"10 Ochoa, Luis.pdf", "11 Bermúdez, Carlos.pdf",
                                                                       "7 Núñez, Sofía.pdf", "8 Nuzzi, Pablo.pdf"}));
}

TEST_P(Boletin, TheWholeSchoolByCourseWithSubjectsOfAnotherCourseNamed) {
  TempDir out;
  const std::string pdf = out.file("escuela.pdf");
  const auto r = boletin({"--un-pdf", pdf});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(studentsOf(pdf), (std::vector<std::string>{"Bermúdez, Carlos", "Núñez, Sofía", "Nuzzi, Pablo",
                                                       "Ochoa, Luis", "Álvarez, Ana", "Zapata, Eva"}));
  const std::string alvarez = pdfPageRows(pdf, 5);
  EXPECT_TRUE(has(alvarez, "Legajo 9 · 4º B — Tarde\n")) << alvarez;
  EXPECT_TRUE(has(alvarez, "Geografía (3º A — Mañana) 6 6 6 6 6 6 6,00 6,25 6,25 APRUEBA\n"
                           "Física 9 9 9 9 9 9 9,00 9,00 9,00 APRUEBA\n"))
      << alvarez;
  const std::string zapata = pdfPageRows(pdf, 6);
  EXPECT_TRUE(has(zapata, "Legajo 12 · sin curso en KAMaterias\n")) << zapata;
  EXPECT_TRUE(has(zapata, "Taller 7,00 7,00 APRUEBA\n")) << zapata;
}

TEST_P(Boletin, ADamagedLineWritesNoCard) {
  const std::string image = school_.storedImage(KALIBRETA, 2);
  const auto at = image.find("\x08\x50");  // Núñez's 8.50 in Historia
  ASSERT_NE(at, std::string::npos);
  ASSERT_EQ(school_.flipImageBit(KALIBRETA, 2, (at + 1) * 8), "");
  TempDir out;
  for (const std::vector<std::string>& where :
       {std::vector<std::string>{"--hacia", out.file("boletines")}, {"--un-pdf", out.file("todos.pdf")}}) {
    const auto r = boletin(where);
    EXPECT_EQ(r.status, 1) << where[0];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(has(r.err, "KALIBRETA.TPS: ")) << r.err;
    EXPECT_TRUE(has(r.err, "registro 2 dañado")) << r.err;
    EXPECT_TRUE(has(r.err, "no se escribió ningún boletín")) << r.err;
  }
  EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{});
}

TEST_P(Boletin, UsageErrorsAndAStudentWhoIsNotThere) {
  TempDir out;
  const std::string pdf = out.file("x.pdf");
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{}, {"--un-pdf", pdf, "--hacia", out.file("d")}, {"--legajo", "7", "--curso", "3", "--un-pdf", pdf},
        {"--legajo", "siete", "--un-pdf", pdf}, {"--curso", "3º", "--un-pdf", pdf}, {"sobra", "--un-pdf", pdf}}) {
    const auto r = boletin(wrong);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const auto nobody = boletin({"--legajo", "99", "--un-pdf", pdf});
  EXPECT_EQ(nobody.status, 1);
  EXPECT_TRUE(has(nobody.err, "no hay ningún alumno con legajo 99")) << nobody.err;
  const auto empty = boletin({"--curso", "6", "--un-pdf", pdf});
  EXPECT_EQ(empty.status, 0);
  EXPECT_TRUE(has(empty.err, "el curso 6 no tiene alumnos")) << empty.err;
  EXPECT_EQ(namesIn(out.path()), std::vector<std::string>{});
  // A folder that is a file is said once, and nothing is written.
  writeBytes(out.file("archivo"), "x");
  const auto notFolder = boletin({"--hacia", out.file("archivo")});
  EXPECT_EQ(notFolder.status, 1);
  EXPECT_EQ(notFolder.err, "kamo-datos: " + out.file("archivo") + " no es una carpeta; no se escribió ningún boletín\n");
  EXPECT_EQ(kamo::testing::readBytes(out.file("archivo")), "x");
}

INSTANTIATE_TEST_SUITE_P(Engines, Boletin, kamo::testing::kBothEngines, kamo::testing::EngineNames());

// One legajo under two spellings is one card, under the name most of its
// lines give; the difference is said.
TEST(BoletinNames, OneLegajoTwoSpellingsIsOneCardAndSaysSo) {
  School school(Engine::Sqlite);
  ASSERT_SCHOOL(school);
  TempDir work;
  writeBytes(work.file("m.csv"), "KAM:NRO_REGISTRO,KAM:MATERIA,KAM:CURSO\r\n1,Historia,2\r\n2,Geografía,2\r\n3,Música,2\r\n");
  writeBytes(work.file("l.csv"),
             "KAL:NRO_REGISTRO,KAL:NRO_LEGAJO,KAL:ALUMNO,KAL:COD_MATERIA\r\n"
             "1,5,\"Perez, Ana\",1\r\n2,5,\"Pérez, Ana\",2\r\n3,5,\"Pérez, Ana\",3\r\n");
  ASSERT_EQ(datos({"importar", work.file("m.csv"), "KAMATERIAS", "--datos", school.datos()}).status, 0);
  ASSERT_EQ(datos({"importar", work.file("l.csv"), "KALIBRETA", "--datos", school.datos()}).status, 0);
  const auto r = datos({"boletin", "--hacia", work.file("b"), "--datos", school.datos()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(namesIn(work.path() / "b"), std::vector<std::string>{"5 Pérez, Ana.pdf"});
  EXPECT_TRUE(has(r.err, "el legajo 5 tiene nombres distintos en sus líneas («Perez, Ana», «Pérez, Ana»)")) << r.err;
  EXPECT_TRUE(has(pdfPageRows(work.file("b/5 Pérez, Ana.pdf"), 1), "Historia\nGeografía\nMúsica\n"));
}

// The program itself, with files limited to `maxBytes` (a write past it
// fails as on a full disk): its exit status and its standard error.
std::pair<int, std::string> datosWithFilesUpTo(long maxBytes, const std::vector<std::string>& args) {
  TempDir logs;
  const std::string errFile = logs.file("err");
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{static_cast<rlim_t>(maxBytes), static_cast<rlim_t>(maxBytes)};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    if (!std::freopen(errFile.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout)) ::_exit(126);
    std::vector<char*> argv = {const_cast<char*>(KAMO_DATOS_PROGRAM)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, kamo::testing::readBytes(errFile)};
}

// A PDF that cannot be written whole is not written at all: no file, no
// piece of one under another name, and the system's reason said. In a
// folder, the cards before the one that failed are whole. (The school is on
// a server: the limit is then the PDFs' alone.)
TEST(PdfOntoAFullDisk, NothingHalfWrittenIsLeftAndTheReasonIsSaid) {
  School school(Engine::Postgres);
  ASSERT_SCHOOL(school);
  std::ostringstream said;
  std::string error;
  ASSERT_TRUE(kamo::school::createDemoSchool(school.origin(), said, error)) << error;
  TempDir out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"boletin", "--un-pdf", out.file("todos.pdf")},
        {"resumen", "--hacia", out.file("resumen.pdf")}, {"boletin", "--hacia", out.file("cada")},
        {"planilla", "101", "--pdf", out.file("historia.pdf")}, {"planilla", "--todas", "--un-pdf", out.file("todas.pdf")},
        {"planilla", "--todas", "--hacia", out.file("planillas")}}) {
    std::vector<std::string> withOrigin = args;
    withOrigin.insert(withOrigin.end(), {"--datos", school.datos()});
    const auto [status, err] = datosWithFilesUpTo(8000, withOrigin);
    EXPECT_EQ(status, 1) << args[0] << ": " << err;
    EXPECT_TRUE(has(err, "no se pudo escribir ")) << err;
    EXPECT_TRUE(has(err, "el archivo supera el tamaño que el sistema permite")) << err;
  }
  EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"cada", "planillas"}));
  EXPECT_EQ(namesIn(out.path() / "cada"), std::vector<std::string>{});
  EXPECT_EQ(namesIn(out.path() / "planillas"), std::vector<std::string>{});

  // Room for one card at a time, but not for all of them in one file.
  const auto whole = datosWithFilesUpTo(100000, {"boletin", "--hacia", out.file("cada"), "--datos", school.datos()});
  EXPECT_EQ(whole.first, 0) << whole.second;
  const auto names = namesIn(out.path() / "cada");
  EXPECT_EQ(names.size(), 79u);
  for (const std::string& n : names) EXPECT_EQ(pdfPageCount(out.file("cada/" + n)), 1) << n;
  const auto one = datosWithFilesUpTo(100000, {"boletin", "--un-pdf", out.file("todos.pdf"), "--datos", school.datos()});
  EXPECT_EQ(one.first, 1) << one.second;
  EXPECT_EQ(namesIn(out.path()), (std::vector<std::string>{"cada", "planillas"}));
}

}  // namespace
