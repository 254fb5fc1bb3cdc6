// For the benchmarks and tests that count round trips: forgets which servers
// refused TLS to this process, so that a sign-in measured after others in
// the same process starts as a new program would, asking the server for
// TLS once. The program and the data tool never call it.
#pragma once

namespace store::bench {

void forgetTlsRefusals();

}  // namespace store::bench
