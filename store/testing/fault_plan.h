// The planned faults as the testing library's hooks consult them.
#pragma once

#include <string>

#include "store/testing/faults.h"

namespace store::faults {

// Called where an operation starts: the planned error, or 0.
int take(Op op, const std::string& diskName);
// Whether a fault `op` is planned for the file (or for any file).
bool planned(Op op, const std::string& diskName);
// Whether `folder` was made to look like a network one.
bool pretendsNetworkFolder(const std::string& folder);

// Makes the fault VFS the process's default (fault_vfs.cpp); once.
void installFaultVfs();
// Fills the store's test seam (fault_engine.cpp); once.
void installFaultSeam();

}  // namespace store::faults
