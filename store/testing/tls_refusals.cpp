/*
 * Passes the call to the engine's test seam, holding no state itself.
 */
#include "store/testing/tls_refusals.h"

#include "test_seam.h"

namespace store::bench {

void forgetTlsRefusals() { engine::seam::forgetTlsRefusals(); }

}  // namespace store::bench
