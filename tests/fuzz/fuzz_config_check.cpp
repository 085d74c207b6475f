// A line's V2Ray configuration → whether the client runs it.
#include "fuzz_common.h"
#include "vpn/config_check.h"

VORLUNE_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)ConfigCheck::check(QString::fromUtf8(fuzzBytes(data, size)));
    return 0;
}
