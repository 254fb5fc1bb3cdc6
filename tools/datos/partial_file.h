// An output file that is whole or absent: written under a private name beside
// its place and renamed into it only when complete, so that no half-written
// file is ever left to be taken for a whole one.
#pragma once

#include <fstream>
#include <ostream>
#include <string>

namespace kamo::datos {

// A file written under a private name in the folder of `path` and put at
// `path` only when finish() is called; destroyed before that, it is removed,
// and whatever was at `path` stays as it was.
class PartialFile {
 public:
  PartialFile() = default;
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;
  ~PartialFile();

  bool start(const std::string& path, std::string& problem);
  std::ostream& stream() { return stream_; }
  // The file, complete and on disk (synced), at its name.
  bool finish(std::string& problem);

 private:
  std::string path_, temp_;
  std::ofstream stream_;
};

}  // namespace kamo::datos
