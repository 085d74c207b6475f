// An address from the service (payment page, update link) → whether it reaches the browser.
#include "fuzz_common.h"

VORLUNE_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    (void)UrlLauncher::open(QString::fromUtf8(fuzzBytes(data, size)));
    return 0;
}
