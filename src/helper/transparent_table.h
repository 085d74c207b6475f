// The nftables text of transparent mode and the strict number parsing of the helper's arguments:
// kept apart from the program so that tests can check them without root.
#pragma once

#include "transparent_protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorlune::transparent {

// Canonical decimal only: no sign, no spaces, no leading zeros ("0" itself is fine).
std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t max);
std::optional<std::uint16_t> parsePort(std::string_view text);
std::optional<std::uint32_t> parseId(std::string_view text);

// One transaction for `nft -f -`: replaces any older copy of the table with the full definition.
std::string applyRules(std::uint32_t uid, std::uint32_t coreGid, std::uint16_t tcpPort,
                       std::uint16_t dnsPort);
// The same table held closed while there is no core to go through: what the open one would
// redirect is refused instead, UDP too; the same destinations pass.
std::string closedRules(std::uint32_t uid, std::uint32_t coreGid, std::uint16_t tcpPort,
                        std::uint16_t dnsPort);
// One transaction that deletes the user's table and succeeds when there was none.
std::string removeRules(std::uint32_t uid);

} // namespace vorlune::transparent
