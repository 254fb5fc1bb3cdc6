// The SQLite engine's work on a folder, apart from the SQL (sqlite_engine.h):
// what is judged of a file before SQLite touches it, what kind of folder it
// lies in, and how a new or restored file is put in place so that no station
// ever opens half of one.
//
//  1. A file is refused as "not a KAMO data file" from its first 100 bytes,
//     before SQLite reads or writes it (checkHeader); nothing else is judged
//     from the header, which may lag behind the log.
//  2. A new file appears at its name complete or not at all (publishNew):
//     by a rename that never replaces, else a hard link, else an exclusive
//     create with the header written last.
//  3. Every change to a folder's entries is synced (syncDir) before it is
//     reported done.
#pragma once

#include <cstdint>
#include <string>

#include "store/status.h"

namespace store::engine {

inline constexpr std::int32_t kApplicationId = 0x4B414D4F;  // "KAMO", in every container's header

std::string baseName(const std::string& path);
// The folder of `path`: "." for a bare name.
std::string dirName(const std::string& path);

// kFileNotFound, kAccessDenied, kNotADataFile (not SQLite, another program's
// database), kFileDamaged (a header field no KAMO container has); `wal`: the
// header marks the file as one in WAL mode.
Status checkHeader(const std::string& path, bool& wal);
// Whether the folder lies on a network file system (NFS, SMB, CIFS, FUSE),
// where stations share no memory and WAL cannot be used.
bool networkFolder(const std::string& dir);
// A file whose first bytes are all zero: another station is still creating it.
bool headerBlank(const std::string& path);

bool exists(const std::string& path);  // anything at `path`, a dangling link too
bool writableDir(const std::string& dir);
// A file whose permissions let no one write it (chmod a-w).
bool nobodyMayWrite(const std::string& path);

void syncDir(const std::string& dir);
// Copies the finished file `from` into the new, exclusively created file
// `fd`, header last, each part synced. Returns 0 or an errno.
int copyInto(const std::string& from, int fd);
// Puts the finished file `temp` at `path`, never replacing a file there.
// Returns 0, EEXIST when a file is already at `path`, or another errno.
int publishNew(const std::string& temp, const std::string& path, const std::string& diskName);

}  // namespace store::engine
