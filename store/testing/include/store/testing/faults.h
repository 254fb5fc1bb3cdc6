// Fault injection for tests and benchmarks (the kamo_store_testing library;
// the programs never link it): failures and places that cannot be provoked
// honestly on a test machine (root writes read-only files; another station's
// lock is hard to time; there is no network share). A planned fault makes one
// matching store operation fail with the given error number.
//
// Where faults hit:
//  - Open, Create, Rebuild: the data file's place, before the engine opens,
//    creates or rebuilds it.
//  - Read: the engine's reads of records (a fetch, a reget, a count, each
//    step of a sequence; not the change log, nor a memo or key value read
//    with a record: while a read fault is planned for a file, its
//    sequences read one record at a time, so the n-th step is the n-th read).
//  - Write: the engine's write of one record (put, add, erase, a record of a
//    copy). Begin: a transaction, for writing or for reading.
//  - LogSwitch: a read of the change log's switch (whether it is on, and
//    since which entry).
//  - Rename, Link: the steps that put a newly created file in place; their
//    code is an errno (EINVAL: no such rename here; EPERM: no hard links on
//    this file system; EEXIST: another station's file appeared first).
//  - IoRead, IoWrite, IoSync, IoLock, IoTruncate: the disk's own, one read,
//    write, sync, lock or truncation of a data file or its log, beneath
//    SQLite (a VFS of this library's, the process's default from start-up);
//    their code is an errno (EIO, ENOSPC, EACCES, ...).
#pragma once

#include <string>

namespace store::faults {

enum class Op {
  Open, Create, Read, Write, Begin, Rebuild, Rename, Link, IoRead, IoWrite, IoSync, IoLock, IoTruncate, LogSwitch
};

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

}  // namespace store::faults
