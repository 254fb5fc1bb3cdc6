// A PDF read back as a reader sees it, by poppler-utils (installed by
// scripts/setup): the text of a page, the number of pages, and a page
// rendered to pixels. A missing tool fails the test with its package's name.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "temp_dir.h"

namespace kamo::testing {

// Runs `argv` and gives its standard output; a failure is the test's.
inline std::string toolOutput(const std::vector<std::string>& argv) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) {
    ADD_FAILURE() << "pipe";
    return {};
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipeFds[1], 1);
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  std::string out;
  char buffer[65536];
  for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
    ADD_FAILURE() << argv[0]
                  << (WIFEXITED(status) && WEXITSTATUS(status) == 127 ? " is missing: install poppler-utils (scripts/setup)"
                                                                      : " failed");
  return out;
}

// The text of page `page` (from 1) laid out as printed: a row of the page is
// a line of the text.
inline std::string pdfPageText(const std::string& pdf, int page) {
  const std::string p = std::to_string(page);
  return toolOutput({"pdftotext", "-layout", "-enc", "UTF-8", "-f", p, "-l", p, pdf, "-"});
}

// The same text, each row of the page reduced to its words with single
// spaces, one row a line: "Física 0 0 0 0 —\n".
inline std::string pdfPageRows(const std::string& pdf, int page) {
  std::string rows;
  std::istringstream in(pdfPageText(pdf, page));
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string row;
    for (std::string w; words >> w;) row += (row.empty() ? "" : " ") + w;
    if (!row.empty()) rows += row + "\n";
  }
  return rows;
}

inline int pdfPageCount(const std::string& pdf) {
  std::smatch m;
  const std::string info = toolOutput({"pdfinfo", pdf});
  return std::regex_search(info, m, std::regex(R"(Pages:\s+(\d+))")) ? std::stoi(m[1]) : 0;
}

// A page rendered at `dpi`, RGB.
struct Raster {
  int width = 0, height = 0;
  double dotsPerMm = 0;
  std::vector<unsigned char> rgb;
  const unsigned char* at(int x, int y) const { return &rgb[3 * (static_cast<std::size_t>(y) * width + x)]; }
  bool white(int x, int y) const {
    const unsigned char* p = at(x, y);
    return p[0] > 235 && p[1] > 235 && p[2] > 235;
  }
};

inline Raster renderPdfPage(const std::string& pdf, int page, int dpi) {
  TempDir dir;
  const std::string p = std::to_string(page), prefix = dir.file("pagina");
  toolOutput({"pdftoppm", "-r", std::to_string(dpi), "-f", p, "-l", p, "-singlefile", pdf, prefix});
  Raster r;
  std::ifstream in(prefix + ".ppm", std::ios::binary);
  std::string magic;
  int maxValue = 0;
  in >> magic >> r.width >> r.height >> maxValue;
  in.get();
  if (magic != "P6" || maxValue != 255 || r.width <= 0 || r.height <= 0) {
    ADD_FAILURE() << "pdftoppm gave no page " << page << " of " << pdf;
    return {};
  }
  r.rgb.resize(3 * static_cast<std::size_t>(r.width) * r.height);
  in.read(reinterpret_cast<char*>(r.rgb.data()), static_cast<std::streamsize>(r.rgb.size()));
  r.dotsPerMm = dpi / 25.4;
  return r;
}

}  // namespace kamo::testing
