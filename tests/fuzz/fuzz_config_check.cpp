// A line's V2Ray configuration → what the client runs, if anything. A configuration once made
// safe needs no second change.
#include "fuzz_common.h"
#include "line_config/config_check.h"

VORLUNE_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const auto first = ConfigCheck::review(QString::fromUtf8(fuzzBytes(data, size)));
    const auto *made = std::get_if<ConfigCheck::Reviewed>(&first);
    if (!made || made->changes.isEmpty())
        return 0;
    const auto second = ConfigCheck::review(made->config);
    const auto *again = std::get_if<ConfigCheck::Reviewed>(&second);
    if (!again || !again->changes.isEmpty() || again->config != made->config)
        __builtin_trap();
    return 0;
}
