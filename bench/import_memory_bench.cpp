// Peak memory of `kamo-datos importar` as the CSV grows: 10,000, 100,000 and
// 1,000,000 grade lines, each imported into a new folder by a child process
// whose peak resident size the kernel reports. The baseline, measured in the
// same run, is the import of a single line: what the program needs whatever
// the CSV's size. An import that streams stays near the baseline at every size.
//
// Usage: import_memory_bench [PATH-TO-kamo-datos] [--hasta N]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct Measure {
  long peakKb = 0;
  double seconds = 0;
  int status = -1;
};

Measure runImport(const std::string& tool, const std::string& csv, const std::string& dir) {
  const auto start = std::chrono::steady_clock::now();
  std::fflush(stdout);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
    ::execl(tool.c_str(), tool.c_str(), "importar", csv.c_str(), "KALIBRETA", "--dir", dir.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  Measure m;
  m.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  m.peakKb = usage.ru_maxrss;
  m.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return m;
}

std::string writeCsv(const fs::path& at, long lines) {
  std::ofstream out(at, std::ios::binary);
  out << "KAL:NRO_REGISTRO,KAL:COD_MATERIA,KAL:ALUMNO,KAL:EVALUACION_ANUAL,KAL:FECHA1,KAL:OBSERVACION15\r\n";
  for (long i = 1; i <= lines; ++i)
    out << i << ',' << (i % 400) + 1 << ",ALUMNO NÚMERO " << i << ',' << (i % 10) << '.' << (i % 100 < 10 ? "0" : "")
        << (i % 100) << ",15/03/2026,Observación de la línea " << i << "\r\n";
  return at.string();
}

}  // namespace

int main(int argc, char** argv) {
  std::string tool = (fs::path(argv[0]).parent_path() / "kamo-datos").string();
  long most = 1'000'000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--hasta" && i + 1 < argc) most = std::atol(argv[++i]);
    else tool = a;
  }
  const fs::path work = fs::temp_directory_path() / ("kamo-import-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);

  fs::create_directories(work / "base");
  const Measure base = runImport(tool, writeCsv(work / "uno.csv", 1), (work / "base").string());
  std::printf("%-12s %10s %12s %12s %8s %10s\n", "lines", "CSV (MB)", "peak (MB)", "baseline", "ratio", "seconds");
  int failures = base.status != 0;
  for (long lines : {10'000L, 100'000L, 1'000'000L}) {
    if (lines > most) break;
    const fs::path folder = work / std::to_string(lines);
    fs::create_directories(folder);
    const std::string csv = writeCsv(work / (std::to_string(lines) + ".csv"), lines);
    const Measure m = runImport(tool, csv, folder.string());
    failures += m.status != 0;
    const auto mb = [](double kb) { return kb / 1024.0; };
    std::printf("%-12ld %10.1f %12.1f %12.1f %8.2f %10.2f%s\n", lines, static_cast<double>(fs::file_size(csv)) / 1e6,
                mb(static_cast<double>(m.peakKb)), mb(static_cast<double>(base.peakKb)),
                static_cast<double>(m.peakKb) / static_cast<double>(base.peakKb), m.seconds,
                m.status == 0 ? "" : "  (import failed)");
    fs::remove(csv);
    fs::remove_all(folder);
  }
  fs::remove_all(work);
  return failures == 0 ? 0 : 1;
}
