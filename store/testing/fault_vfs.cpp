// The disk as SQLite sees it, with room for planned failures: a SQLite VFS
// that passes every call to the system's own and, when a test has planned an
// Io fault (faults.h), makes that one read, write, sync, lock or truncation
// fail as a failing disk would: the errno is set and SQLite gets the result
// the system's VFS gives for it. Every later call goes through again.
//
// It is the default VFS of any process that links the testing library, from
// before main() on, so every connection (and every log and journal) passes
// through it; with no fault planned it costs one flag test per call. The
// programs never link it and use the system's VFS directly.
#include <sqlite3.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "fault_plan.h"

namespace store::faults {
namespace {

sqlite3_vfs* gReal = nullptr;
sqlite3_vfs gVfs;

struct FaultFile {
  sqlite3_file base;
  std::string* diskName;  // the data file's name: a log or journal answers to its data file's
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};
static_assert(sizeof(FaultFile) % 8 == 0);

FaultFile* of(sqlite3_file* f) { return reinterpret_cast<FaultFile*>(f); }
const sqlite3_io_methods* methods(sqlite3_file* f) { return of(f)->real()->pMethods; }

// "dir/KALIBRETA.TPS-wal" -> "KALIBRETA.TPS".
std::string dataFileName(const char* path) {
  if (!path) return {};
  std::string name = path;
  if (const auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
  for (const char* suffix : {"-wal", "-journal", "-shm"}) {
    const std::size_t n = std::strlen(suffix);
    if (name.size() > n && name.compare(name.size() - n, n, suffix) == 0) name.resize(name.size() - n);
  }
  return name;
}

// The planned errno for this call on this file, set as the thread's errno so
// that SQLite's record of the system error (sqlite3_system_errno) names it.
int fault(Op op, sqlite3_file* f) {
  const int code = take(op, *of(f)->diskName);
  if (code) errno = code;
  return code;
}

int xClose(sqlite3_file* f) {
  int rc = SQLITE_OK;
  if (methods(f)) rc = methods(f)->xClose(of(f)->real());
  delete of(f)->diskName;
  of(f)->diskName = nullptr;
  return rc;
}

int xRead(sqlite3_file* f, void* buf, int n, sqlite3_int64 off) {
  if (fault(Op::IoRead, f)) return SQLITE_IOERR_READ;
  return methods(f)->xRead(of(f)->real(), buf, n, off);
}

int xWrite(sqlite3_file* f, const void* buf, int n, sqlite3_int64 off) {
  if (const int e = fault(Op::IoWrite, f)) return e == ENOSPC || e == EDQUOT ? SQLITE_FULL : SQLITE_IOERR_WRITE;
  return methods(f)->xWrite(of(f)->real(), buf, n, off);
}

int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  if (fault(Op::IoTruncate, f)) return SQLITE_IOERR_TRUNCATE;
  return methods(f)->xTruncate(of(f)->real(), size);
}

int xSync(sqlite3_file* f, int flags) {
  if (fault(Op::IoSync, f)) return SQLITE_IOERR_FSYNC;
  return methods(f)->xSync(of(f)->real(), flags);
}

int xFileSize(sqlite3_file* f, sqlite3_int64* size) { return methods(f)->xFileSize(of(f)->real(), size); }

// A lock the system refuses for want of rights or because it is taken is
// "busy" to SQLite (it waits and tries again); any other failure is an error.
int lockResult(int e, int ioerr) {
  return e == EACCES || e == EAGAIN || e == EBUSY || e == EINTR || e == ENOLCK ? SQLITE_BUSY : ioerr;
}

int xLock(sqlite3_file* f, int level) {
  if (const int e = fault(Op::IoLock, f)) return lockResult(e, SQLITE_IOERR_LOCK);
  return methods(f)->xLock(of(f)->real(), level);
}

int xUnlock(sqlite3_file* f, int level) { return methods(f)->xUnlock(of(f)->real(), level); }

int xCheckReservedLock(sqlite3_file* f, int* out) { return methods(f)->xCheckReservedLock(of(f)->real(), out); }

int xFileControl(sqlite3_file* f, int op, void* arg) {
  // The name of the VFS stack, asked by SQLite's own diagnostics, is the
  // system's: this layer adds no behaviour of its own.
  return methods(f)->xFileControl(of(f)->real(), op, arg);
}

int xSectorSize(sqlite3_file* f) { return methods(f)->xSectorSize(of(f)->real()); }

int xDeviceCharacteristics(sqlite3_file* f) { return methods(f)->xDeviceCharacteristics(of(f)->real()); }

int xShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return methods(f)->xShmMap(of(f)->real(), page, size, extend, out);
}

int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
  if (flags & SQLITE_SHM_LOCK)
    if (const int e = fault(Op::IoLock, f)) return lockResult(e, SQLITE_IOERR_SHMLOCK);
  return methods(f)->xShmLock(of(f)->real(), offset, n, flags);
}

void xShmBarrier(sqlite3_file* f) { methods(f)->xShmBarrier(of(f)->real()); }

int xShmUnmap(sqlite3_file* f, int deleteFlag) { return methods(f)->xShmUnmap(of(f)->real(), deleteFlag); }

int xFetch(sqlite3_file* f, sqlite3_int64 off, int n, void** out) {
  if (methods(f)->iVersion < 3) {
    *out = nullptr;
    return SQLITE_OK;
  }
  return methods(f)->xFetch(of(f)->real(), off, n, out);
}

int xUnfetch(sqlite3_file* f, sqlite3_int64 off, void* p) {
  if (methods(f)->iVersion < 3) return SQLITE_OK;
  return methods(f)->xUnfetch(of(f)->real(), off, p);
}

constexpr sqlite3_io_methods kMethods = {
    3,        xClose,     xRead,       xWrite,        xTruncate,   xSync,   xFileSize,
    xLock,    xUnlock,    xCheckReservedLock, xFileControl, xSectorSize, xDeviceCharacteristics,
    xShmMap,  xShmLock,   xShmBarrier, xShmUnmap,     xFetch,      xUnfetch,
};

int xOpen(sqlite3_vfs*, const char* name, sqlite3_file* f, int flags, int* outFlags) {
  FaultFile* ff = of(f);
  ff->base.pMethods = nullptr;
  ff->diskName = new std::string(dataFileName(name));
  const int rc = gReal->xOpen(gReal, name, ff->real(), flags, outFlags);
  if (rc != SQLITE_OK || !ff->real()->pMethods) {
    // SQLite calls no method of a file whose open failed: nothing to close
    // but the name.
    delete ff->diskName;
    ff->diskName = nullptr;
    return rc;
  }
  ff->base.pMethods = &kMethods;
  return SQLITE_OK;
}

// Everything but opening a file is the system VFS's own.
int xDelete(sqlite3_vfs*, const char* name, int syncDir) { return gReal->xDelete(gReal, name, syncDir); }
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) { return gReal->xAccess(gReal, name, flags, out); }
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return gReal->xFullPathname(gReal, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) { return gReal->xDlOpen(gReal, name); }
void xDlError(sqlite3_vfs*, int n, char* out) { gReal->xDlError(gReal, n, out); }
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) { return gReal->xDlSym(gReal, h, sym); }
void xDlClose(sqlite3_vfs*, void* h) { gReal->xDlClose(gReal, h); }
int xRandomness(sqlite3_vfs*, int n, char* out) { return gReal->xRandomness(gReal, n, out); }
int xSleep(sqlite3_vfs*, int us) { return gReal->xSleep(gReal, us); }
int xCurrentTime(sqlite3_vfs*, double* out) { return gReal->xCurrentTime(gReal, out); }
int xGetLastError(sqlite3_vfs*, int n, char* out) { return gReal->xGetLastError(gReal, n, out); }
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return gReal->xCurrentTimeInt64(gReal, out); }
int xSetSystemCall(sqlite3_vfs*, const char* name, sqlite3_syscall_ptr p) {
  return gReal->xSetSystemCall(gReal, name, p);
}
sqlite3_syscall_ptr xGetSystemCall(sqlite3_vfs*, const char* name) { return gReal->xGetSystemCall(gReal, name); }
const char* xNextSystemCall(sqlite3_vfs*, const char* name) { return gReal->xNextSystemCall(gReal, name); }

}  // namespace

void installFaultVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    sqlite3_initialize();
    gReal = sqlite3_vfs_find(nullptr);
    gVfs = *gReal;
    gVfs.iVersion = 3;
    gVfs.szOsFile = static_cast<int>(sizeof(FaultFile)) + gReal->szOsFile;
    gVfs.pNext = nullptr;
    gVfs.zName = "kamo";
    gVfs.pAppData = nullptr;
    gVfs.xOpen = xOpen;
    gVfs.xDelete = xDelete;
    gVfs.xAccess = xAccess;
    gVfs.xFullPathname = xFullPathname;
    gVfs.xDlOpen = xDlOpen;
    gVfs.xDlError = xDlError;
    gVfs.xDlSym = xDlSym;
    gVfs.xDlClose = xDlClose;
    gVfs.xRandomness = xRandomness;
    gVfs.xSleep = xSleep;
    gVfs.xCurrentTime = xCurrentTime;
    gVfs.xGetLastError = xGetLastError;
    gVfs.xCurrentTimeInt64 = xCurrentTimeInt64;
    gVfs.xSetSystemCall = xSetSystemCall;
    gVfs.xGetSystemCall = xGetSystemCall;
    gVfs.xNextSystemCall = xNextSystemCall;
    sqlite3_vfs_register(&gVfs, 1);
  });
}

}  // namespace store::faults
