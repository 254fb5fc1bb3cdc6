// Where a test build reaches into the store. The programs leave every hook
// empty; the testing library (store/testing/), when a test or benchmark links
// it, fills them before the first data file is made. Faults are planned
// around the engine seam (a wrapper around Place and Connection), beneath it
// (the SQLite VFS of the testing library) and at the few file-system steps
// no engine call covers, never by calls spread through DataFile.
#pragma once

#include <atomic>
#include <memory>
#include <string>

namespace store::engine {

class Place;

namespace seam {

// Wraps each place DataFile makes (placeFor in engine.h).
using WrapPlace = std::unique_ptr<Place> (*)(std::unique_ptr<Place> place, const std::string& diskName);

// A step of putting a newly created file in place (sqlite_folder.h).
enum class PublishStep { Rename, Link };
// The errno a test planned for that step, or 0.
using PublishFault = int (*)(PublishStep step, const std::string& diskName);

// Whether a test made `folder` look like a network one.
using PretendNetworkFolder = bool (*)(const std::string& folder);

struct Hooks {
  WrapPlace wrapPlace = nullptr;
  PublishFault publishFault = nullptr;
  PretendNetworkFolder networkFolder = nullptr;
};
Hooks& hooks();

// Whether writes store record sums and reads check them: off only in the
// benchmark that measures what they cost (a file written meanwhile fails its
// checks afterwards).
extern std::atomic<bool> recordSums;

// Forgets which servers refused TLS to this process, as a new process
// would not know (postgres_session.h): for a benchmark that starts the
// program several times in one process.
void forgetTlsRefusals();

}  // namespace seam
}  // namespace store::engine
