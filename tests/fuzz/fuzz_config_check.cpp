// A line's V2Ray configuration → what the client runs, if anything.
#include "fuzz_common.h"
#include "vpn/config_check.h"

VORLUNE_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)ConfigCheck::review(QString::fromUtf8(fuzzBytes(data, size)));
    return 0;
}
