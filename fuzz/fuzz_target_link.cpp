// The target PLC's reply path (CliRead) fed as TCP would feed it. Beyond not
// crashing: after each read nothing is left pending, the byte counter equals
// the bytes taken, the send gate is open exactly after a reply with a valid
// head, steps move by at most one per valid reply, and nothing queued in answer
// is longer than a packet's buffer.
#include "link_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzzlink::Run(data, size, LinkId::Target);
    return 0;
}
