// What the client and the transparent mode's helper read from the system and from each other:
// the kernel's socket tables (/proc/net/tcp*, udp*), a process's stat line, nsswitch.conf, and
// the helper's numbers (uids and ports on its command line and input), and the core launcher's
// review of the core's configuration. The first byte picks the reader; the rest is its text.
#include "fuzz_common.h"

#include "core_config_review.h"
#include "core_process/earlier_core.h"
#include "core_process/port_owner.h"
#include "desktop/transparent_rules.h"
#include "transparent_table.h"

VORLUNE_FUZZ_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray text = fuzzBytes(data + 1, size - 1);
    switch (data[0] % 5) {
    case 0:
        for (const PortOwner::Socket &s : PortOwner::parseTable(text))
            if (s.address.isEmpty())
                __builtin_trap(); // a socket always has its address
        break;
    case 1:
        if (const auto ticks = EarlierCore::startTicks(text); ticks && *ticks == 0)
            __builtin_trap(); // no process starts at the boot's first tick
        break;
    case 2:
        (void)TransparentRules::resolvesOutside(text);
        break;
    case 3: {
        using namespace vorlune::transparent;
        const std::string_view word(text.constData(), std::size_t(text.size()));
        if (const auto port = parsePort(word); port && (*port == 0 || std::to_string(*port) != word))
            __builtin_trap(); // canonical decimal only, never port 0
        if (const auto uid = parseId(word); uid && std::to_string(*uid) != word)
            __builtin_trap();
        break;
    }
    case 4: {
        // What passes is handed over as reviewed: reviewed again, it passes the same way.
        using namespace vorlune::transparent;
        const ReviewedConfig first = reviewCoreConfig(text);
        if (first.refusal.isEmpty()) {
            const ReviewedConfig again = reviewCoreConfig(first.config);
            if (!again.refusal.isEmpty() || again.tproxy != first.tproxy || again.config != first.config)
                __builtin_trap();
        } else if (!first.config.isEmpty() || first.tproxy) {
            __builtin_trap();
        }
        break;
    }
    }
    return 0;
}
