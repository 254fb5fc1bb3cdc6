// kamo-datos importar against Debian's sqlite3 shell loading the same CSV,
// in the same run: KALIBRETA CSVs of 100,000 and 1,000,000 grade lines with
// every field, each imported into a new folder by a child process.
//   time:    the import's wall time, against the shell's `.import` of the
//            same CSV into a table with a column per field and an index per
//            key (bench/grade_book.h), in one transaction, with WAL and
//            synchronous=NORMAL;
//   written: the bytes the import wrote (the kernel's count of the process's
//            writes), against the final file's size;
//   memory:  the import's peak resident size, against the same import of
//            the smaller CSV: flat when the CSV's size does not show.
// The goals: time within 1.2 times the shell's, bytes written within 1.5
// times the file's size, peak memory within 1.1 times.
//
// Usage: import_bench [--hasta N] [--kamo-datos PATH] [--sqlite3 PATH]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "child_run.h"
#include "grade_book.h"
#include "store/codepage.h"
#include "store/layout.h"

namespace fs = std::filesystem;

namespace {

using kamo::bench::Measure;
using kamo::bench::runChild;

// A CSV of `lines` grade lines with every field of KALIBRETA, in subjects of
// 40 students, as kamo-datos exportar writes one.
std::string writeCsv(const fs::path& at, long lines) {
  std::ofstream out(at, std::ios::binary);
  std::string row;
  for (std::size_t i = 0; i < KALIBRETA.fields.size(); ++i) row += (i ? "," : "") + std::string(KALIBRETA.fields[i].label);
  out << row << "\r\n";
  std::mt19937 rng(42);
  KAL_RECORD r;
  for (long n = 0; n < lines; ++n) {
    kamo::bench::gradeLine(r, static_cast<int>(n / 40), static_cast<int>(n % 40), rng);
    row.clear();
    for (std::size_t i = 0; i < KALIBRETA.fields.size(); ++i) {
      const std::string text = store::cp::ansiToUtf8(store::fieldToText(KALIBRETA.fields[i], r.image()));
      if (i) row += ',';
      if (text.find_first_of(",\"\r\n") == std::string::npos) {
        row += text;
      } else {
        row += '"';
        for (char c : text) row += c == '"' ? std::string("\"\"") : std::string(1, c);
        row += '"';
      }
    }
    out << row << "\r\n";
  }
  return at.string();
}

// The shell's side: the table and its indexes, then the CSV in one transaction.
std::string shellScript(const fs::path& at, const std::string& csv) {
  std::ofstream out(at);
  out << "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=NORMAL;\n"
      << kamo::bench::plainTableSql("libreta") << "BEGIN;\n.import --csv --skip 1 " << csv << " libreta\nCOMMIT;\n";
  return at.string();
}

const char* mark(double ratio, double goal) { return ratio <= goal ? "" : "  (over goal)"; }

}  // namespace

int main(int argc, char** argv) {
  std::string tool = (fs::path(argv[0]).parent_path() / "kamo-datos").string();
  std::string shell = "sqlite3";
  long most = 1'000'000;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--hasta") most = std::atol(argv[i + 1]);
    else if (a == "--kamo-datos") tool = argv[i + 1];
    else if (a == "--sqlite3") shell = argv[i + 1];
  }
  const fs::path work = fs::temp_directory_path() / ("kamo-import-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);
  int failures = 0;
  long firstPeakKb = 0;
  std::printf("%-10s %9s %10s %10s %7s %5s %11s %11s %7s %5s %9s %7s %5s\n", "lines", "CSV (MB)", "importar",
              "sqlite3", "ratio", "goal", "written MB", "file MB", "ratio", "goal", "peak MB", "ratio", "goal");
  for (long lines : {100'000L, 1'000'000L}) {
    if (lines > most) break;
    const std::string csv = writeCsv(work / "lineas.csv", lines);
    const fs::path ours = work / "kamo", plain = work / "plain";
    fs::create_directories(ours);
    fs::create_directories(plain);
    const Measure base = runChild({shell, (plain / "libreta.db").string()}, shellScript(work / "plain.sql", csv));
    const Measure m = runChild({tool, "importar", csv, "KALIBRETA", "--datos", ours.string()});
    failures += (m.status != 0) + (base.status != 0);
    const double file = m.status == 0 ? static_cast<double>(fs::file_size(ours / "KALIBRETA.TPS")) : 1;
    if (!firstPeakKb) firstPeakKb = m.peakKb;
    const double timeRatio = m.seconds / base.seconds;
    const double writeRatio = static_cast<double>(m.written) / file;
    const double memoryRatio = static_cast<double>(m.peakKb) / static_cast<double>(firstPeakKb);
    std::printf("%-10ld %9.1f %9.2fs %9.2fs %7.2f %5.1f%s %11.1f %11.1f %7.2f %5.1f%s %9.1f %7.2f %5.1f%s%s\n", lines,
                static_cast<double>(fs::file_size(csv)) / 1e6, m.seconds, base.seconds, timeRatio, 1.2,
                mark(timeRatio, 1.2), static_cast<double>(m.written) / 1e6, file / 1e6, writeRatio, 1.5,
                mark(writeRatio, 1.5), static_cast<double>(m.peakKb) / 1024.0, memoryRatio, 1.1,
                mark(memoryRatio, 1.1),
                m.status == 0 && base.status == 0 ? "" : "  (an import failed)");
    fs::remove_all(ours);
    fs::remove_all(plain);
    fs::remove(csv);
  }
  fs::remove_all(work);
  return failures == 0 ? 0 : 1;
}
