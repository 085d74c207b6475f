// The version answer → the update question and its address.
#include "fuzz_common.h"
#include "home/my_home_page_state.h"

VORLUNE_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    MyHomePageState::onVersion(VersionApi::readRelease(fuzzEnvelope(data, size)));
    return 0;
}
