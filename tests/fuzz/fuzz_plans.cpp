// The plans list and the order answer (first byte picks) → the plans sheet.
#include "fuzz_common.h"
#include "membership/vpn_package_page_state.h"

VORLUNE_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    VPNPackagePageState plans;
    const BaseResponse r = fuzzEnvelope(data + 1, size - 1);
    if (data[0] & 1) {
        plans.onOrder(PlansApi::readOrder(r));
    } else {
        plans.onGoods(PlansApi::readPlans(r));
        (void)plans.cards();
        (void)plans.payText();
    }
    return 0;
}
