// A temporary folder for one benchmark run's data files, made on first use,
// and its end: removed, or kept (and named) when KAMO_BENCH_KEEP is set.
#pragma once

#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace kamo::bench {

inline std::filesystem::path workDir() {
  static const std::filesystem::path dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "kamo-bench-XXXXXX").string();
    return std::filesystem::path(::mkdtemp(pattern.data()));
  }();
  return dir;
}

inline void finishWorkDir() {
  if (std::getenv("KAMO_BENCH_KEEP"))
    std::printf("data files kept in %s\n", workDir().c_str());
  else
    std::filesystem::remove_all(workDir());
}

}  // namespace kamo::bench
