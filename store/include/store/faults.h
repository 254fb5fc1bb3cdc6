// Fault injection for tests: failures and places that cannot be provoked
// honestly on a test machine (root writes read-only files; another station's
// lock is hard to time; there is no network share). A planned fault makes one
// matching store operation fail with the given error number before it touches
// the container.
#pragma once

#include <string>

namespace store::faults {

// Rename and Link are the steps that put a newly created file in place; their
// planned code is an errno (EINVAL: no such rename here; EPERM: no hard links
// on this file system; EEXIST: another station's file appeared first).
//
// The Io operations are the disk's own: one read, write, sync, lock or
// truncation of a data file or its log, as the SQLite engine does them. Their
// planned code is an errno (EIO, ENOSPC, EACCES, ...), and the fault hits
// below the store, where a real disk's failure would.
enum class Op { Open, Create, Read, Write, Begin, Rebuild, Rename, Link, IoRead, IoWrite, IoSync, IoLock, IoTruncate };

// The (skip+1)-th later operation `op` on a file whose name on disk is
// `diskName` (any file when empty) fails once with `code`.
void plan(Op op, int code, std::string diskName = {}, int skip = 0);

// From now on the store takes the folder `folder` for one on a network file
// system (NFS, SMB), whatever it really is. Lasts until clearAll().
void pretendNetworkFolder(const std::string& folder);

// How many planned faults have not hit yet.
int pending();

// Forgets every planned fault and every pretended network folder.
void clearAll();

// Called by the store at the start of each operation: the planned error, or 0.
int take(Op op, const std::string& diskName);

// Called by the store: whether `folder` was made to look like a network one.
bool pretendsNetworkFolder(const std::string& folder);

}  // namespace store::faults
