// The school's summary and every student's report card against every
// subject's progress sheet, in the same run: kamo-datos resumen (the PDF),
// kamo-datos boletin --un-pdf (the whole school) and kamo-datos planilla
// --todas --un-pdf (the baseline), each a child process on the same school of
// 2,000 students with 12 subjects each (24,000 grade lines; 69 courses of 29
// students, 828 subjects), made by kamo-datos importar from CSVs. The three run in turn,
// five rounds; the medians are compared. The goal: each within 2 times the
// sheets' time.
//
// Usage: reports_bench [--alumnos N] [--rondas N] [--kamo-datos PATH] [--conservar 1]
// (--conservar keeps the school and the PDFs, and says where.)
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "child_run.h"

namespace fs = std::filesystem;

namespace {

constexpr int kSubjectsPerCourse = 12, kStudentsPerCourse = 29;  // a course: a year and a division

const char* const kSubjectNames[kSubjectsPerCourse] = {
    "Matemática", "Lengua y Literatura", "Historia", "Geografía", "Física", "Química",
    "Biología", "Inglés", "Educación Física", "Música", "Construcción de la Ciudadanía", "Tecnología"};

// "Apellido, Nombre" in Spanish letters, from a fixed seed.
std::string studentName(std::mt19937& rng) {
  static const char* const kSurnames[] = {"García", "Fernández", "González", "Rodríguez", "López", "Martínez",
                                          "Pérez", "Gómez", "Sánchez", "Díaz", "Núñez", "Álvarez", "Peña", "Ibáñez"};
  static const char* const kNames[] = {"María", "José", "Lucía", "Martín", "Sofía", "Tomás", "Valentina", "Iñaki"};
  return std::string(kSurnames[rng() % 14]) + " " + kSurnames[rng() % 14] + ", " + kNames[rng() % 8];
}

std::string mark(std::mt19937& rng) {
  const unsigned cents = 100 + rng() % 900;
  return std::to_string(cents / 100) + "." + (cents % 100 < 10 ? "0" : "") + std::to_string(cents % 100);
}

// The two CSVs of a school of `students` students.
void writeSchool(const fs::path& subjectsCsv, const fs::path& linesCsv, int students) {
  std::ofstream subjects(subjectsCsv, std::ios::binary), lines(linesCsv, std::ios::binary);
  subjects << "KAM:NRO_REGISTRO,KAM:NRO_ORDEN,KAM:MATERIA,KAM:CURSO,KAM:DIVISION,KAM:TURNO,KAM:CICLO\r\n";
  lines << "KAL:NRO_REGISTRO,KAL:NRO_LEGAJO,KAL:ALUMNO,KAL:COD_MATERIA,KAL:MATERIAS,KAL:ETAPA21,KAL:ETAPA22,"
           "KAL:ETAPA23,KAL:ETAPA24,KAL:ETAPA25,KAL:ETAPA26,KAL:ETAPA30,KAL:EVALUACION_ANUAL,KAL:FINAL,KAL:ETADO\r\n";
  std::mt19937 rng(42);
  const int courses = (students + kStudentsPerCourse - 1) / kStudentsPerCourse;
  int line = 0;
  for (int c = 0; c < courses; ++c) {
    const int year = 1 + c % 5;
    const char division = static_cast<char>('A' + c / 5);
    for (int s = 0; s < kSubjectsPerCourse; ++s)
      subjects << c * 100 + s + 1 << "," << s + 1 << ",\"" << kSubjectNames[s] << "\"," << year << "," << division
               << "," << (c % 2 ? "Tarde" : "Mañana") << "," << (year <= 2 ? "Ciclo Básico" : "Ciclo Orientado")
               << "\r\n";
    for (int i = c * kStudentsPerCourse; i < std::min(students, (c + 1) * kStudentsPerCourse); ++i) {
      const std::string name = studentName(rng);
      for (int s = 0; s < kSubjectsPerCourse; ++s) {
        lines << ++line << "," << 10000 + i << ",\"" << name << "\"," << c * 100 + s + 1 << ",\"" << kSubjectNames[s]
              << "\"";
        for (int stage = 0; stage < 7; ++stage) lines << "," << mark(rng);
        const std::string annual = mark(rng);
        const bool passes = std::atof(annual.c_str()) >= 6;
        lines << "," << annual << "," << (passes ? annual : "0") << "," << (passes ? "APRUEBA" : "COLOQUIO") << "\r\n";
      }
    }
  }
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool = (fs::path(argv[0]).parent_path() / "kamo-datos").string();
  int students = 2000, rounds = 5;
  bool keep = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--alumnos") students = std::atoi(argv[i + 1]);
    else if (a == "--rondas") rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--kamo-datos") tool = argv[i + 1];
    else if (a == "--conservar") keep = std::string(argv[i + 1]) != "0";
  }
  const fs::path work = fs::temp_directory_path() / ("kamo-reports-bench-" + std::to_string(::getpid()));
  const fs::path school = work / "escuela";
  fs::create_directories(school);
  writeSchool(work / "materias.csv", work / "libreta.csv", students);
  int failures = 0;
  for (const auto& [csv, file] : {std::pair{"materias.csv", "KAMATERIAS"}, std::pair{"libreta.csv", "KALIBRETA"}})
    failures += kamo::bench::runChild({tool, "importar", (work / csv).string(), file, "--datos", school.string()}).status != 0;
  if (failures) {
    std::fprintf(stderr, "reports_bench: the school could not be made\n");
    return 1;
  }

  struct Command {
    const char* name;
    std::vector<std::string> argv;
    std::vector<double> seconds;
  };
  std::vector<Command> commands = {
      {"planilla --todas --un-pdf", {tool, "planilla", "--todas", "--un-pdf", (work / "planillas.pdf").string(), "--datos", school.string()}, {}},
      {"resumen --hacia", {tool, "resumen", "--hacia", (work / "resumen.pdf").string(), "--datos", school.string()}, {}},
      {"boletin --un-pdf", {tool, "boletin", "--un-pdf", (work / "boletines.pdf").string(), "--datos", school.string()}, {}},
  };
  for (int r = 0; r < rounds; ++r)
    for (Command& c : commands) {
      const kamo::bench::Measure m = kamo::bench::runChild(c.argv);
      failures += m.status != 0;
      c.seconds.push_back(m.seconds);
    }

  const double base = median(commands[0].seconds);
  std::printf("%d students, %d grade lines, %d rounds (medians)\n", students, students * kSubjectsPerCourse, rounds);
  std::printf("%-28s %10s %10s %8s %6s\n", "command", "seconds", "PDF MB", "ratio", "goal");
  const char* pdfs[] = {"planillas.pdf", "resumen.pdf", "boletines.pdf"};
  bool met = true;
  for (std::size_t i = 0; i < commands.size(); ++i) {
    const double t = median(commands[i].seconds), ratio = t / base;
    std::error_code ec;
    const double mb = static_cast<double>(fs::file_size(work / pdfs[i], ec)) / 1e6;
    const bool over = i > 0 && ratio > 2.0;
    met = met && !over;
    std::printf("%-28s %10.2f %10.2f %8.2f %6s%s\n", commands[i].name, t, ec ? 0.0 : mb, ratio, i ? "2.0" : "",
                over ? "  (over goal)" : "");
  }
  std::printf("%s\n", failures ? "a command failed" : met ? "every ratio within its goal" : "some ratios over their goals");
  if (keep) std::printf("the school and the PDFs: %s\n", work.c_str());
  else fs::remove_all(work);
  return failures == 0 ? 0 : 1;
}
