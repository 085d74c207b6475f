// The administrator's look-up answer → the account record shown.
#include "admin/admin_page_state.h"
#include "fuzz_common.h"

VORLUNE_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    AdminPageState admin;
    admin.onFound(AdminApi::readAccount(fuzzEnvelope(data, size)));
    (void)admin.account();
    return 0;
}
