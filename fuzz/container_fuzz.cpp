// A data file's container with damage anywhere: the header check, the open in
// both modes, verify, every sequence, a fetch and a save. Never a crash or a
// sanitizer report, every failure one of the store's error numbers, and a
// file that opens and verifies clean reads every record without an error.
//
// Input: the first byte picks the declaration (KAMaterias, KAAPRENDE,
// KALIBRETA); the rest is the file's bytes. The seed corpus holds small sound
// files of each (512-byte pages).
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dictionary/records.h"
#include "store/data_file.h"

namespace {

std::string gPath;

[[noreturn]] void fail(const char* what, const store::Status& s) {
  std::fprintf(stderr, "container_fuzz: %s: %s\n", what, s.describe().c_str());
  std::abort();
}

// Every result must be one of the store's error numbers, told in words.
void known(const store::Status& s, const char* what) {
  if (!s.ok() && s.text() == store::errorText(-1)) fail(what, s);
}

void removeFiles() {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) ::unlink((gPath + suffix).c_str());
}

// Reads a sequence to its end (at most `limit` records); the result that ended it.
store::Status readOn(store::DataFile& f, int limit) {
  store::Status s;
  for (int i = 0; i < limit && (s = f.next()).ok(); ++i) {
  }
  return s.code() == store::kRecordNotAvailable ? store::Status() : s;
}

void exercise(const store::FileDesc& desc, int mode) {
  store::DataFile f(desc, gPath);
  store::Status s = f.open(mode);
  known(s, "open");
  if (!s.ok()) return;
  std::vector<std::string> problems;
  s = f.verify(problems);
  known(s, "verify");
  const bool clean = s.ok() && problems.empty();
  s = f.setPhysical();
  if (s.ok()) s = readOn(f, 2000);
  known(s, "physical order");
  if (clean && !s.ok()) fail("a clean file failed a read in physical order", s);
  for (int k = 0; k < static_cast<int>(desc.keys.size()); ++k) {
    s = f.setKey(k);
    if (s.ok()) s = readOn(f, 200);
    known(s, "key order");
    if (clean && !s.ok()) fail("a clean file failed a read in key order", s);
  }
  if (mode != store::kSharedReadOnly) {
    // The first record written back as it is, and with a change.
    s = f.setPhysical();
    if (s.ok()) s = f.next();
    if (s.ok()) {
      known(f.put(), "put");
      f.record()[desc.recordSize - 1] ^= 1;
      known(f.put(), "put changed");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/kamo-container-fuzz-XXXXXX";
  const char* dir = ::mkdtemp(pattern);
  if (!dir) std::abort();
  gPath = std::string(dir) + "/f.TPS";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const store::FileDesc* files[] = {&KAMATERIAS, &KAAPRENDE, &KALIBRETA};
  const store::FileDesc& desc = *files[data[0] % 3];
  removeFiles();
  {
    std::ofstream out(gPath, std::ios::binary);
    out.write(reinterpret_cast<const char*>(data) + 1, static_cast<std::streamsize>(size - 1));
  }
  exercise(desc, store::kSharedReadOnly);
  exercise(desc, store::kSharedReadWrite);
  removeFiles();
  return 0;
}
