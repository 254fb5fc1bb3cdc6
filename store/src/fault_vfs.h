// The SQLite VFS through which every data file's disk operations pass, so that
// planned Io faults (store/faults.h) hit where a failing disk would.
#pragma once

namespace store::engine {

// Makes the VFS the process's default; once, before the first database opens.
void installFaultVfs();

}  // namespace store::engine
