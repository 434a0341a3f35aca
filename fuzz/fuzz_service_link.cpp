// The service PLC's reply path (CliServiceRead) fed as TCP would feed it, with
// the same invariants as the target link: counter equal to the bytes taken,
// gate consistent with the head, steps by at most one, no oversized packet.
#include "link_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzlink::Run(data, size, LinkId::Service);
    return 0;
}
