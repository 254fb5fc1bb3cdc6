// A file that is whole or absent: written under a private name beside its
// place, synced to the disk and renamed into place only when complete, so
// that no half-written file is ever left to be taken for a whole one, and
// whatever was at the place stays as it was until then. A failure is said in
// Spanish with the system's reason: "no se pudo escribir informe.pdf: el
// archivo supera el tamaño que el sistema permite (sistema: File too large)".
// The PDFs of the report engine (WritePdf) and kamo-datos's files are written
// this way.
#pragma once

#include <fstream>
#include <ostream>
#include <string>

namespace fw {

// A file written under a private name in the folder of `path` and put at
// `path` only when finish() is called (when `path` is a symbolic link, at the
// file it points to, and the link stays); destroyed before that, it is removed,
// and whatever was at `path` stays as it was.
class WholeFile {
 public:
  WholeFile() = default;
  WholeFile(const WholeFile&) = delete;
  WholeFile& operator=(const WholeFile&) = delete;
  ~WholeFile();

  // `path` as the system names it. False, with `problem`, when the private
  // file cannot be made (a missing folder, no permission) or `path` is a
  // folder.
  bool start(const std::string& path, std::string& problem);
  std::ostream& stream() { return stream_; }
  // The file, complete and on disk (synced), at its name.
  bool finish(std::string& problem);
  // Gives the file up because writing it failed, for the system's reason
  // `why` (an errno value; 0 when none is known): the private file is
  // removed and `problem` says that `path` could not be written. Returns false.
  bool giveUp(int why, std::string& problem);

 private:
  void discard();  // removes the private file, if any
  std::string path_, target_, temp_;  // the name given, the file it names (through a link), the private file
  std::ofstream stream_;
};

}  // namespace fw
