// The nftables text of transparent mode and the strict number parsing of the helper's arguments:
// kept apart from the program so that tests can check them without root.
#pragma once

#include "transparent_protocol.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorlune::transparent {

// Canonical decimal only: no sign, no spaces, no leading zeros ("0" itself is fine).
std::optional<std::uint64_t> parseDecimal(std::string_view text, std::uint64_t max);
std::optional<std::uint16_t> parsePort(std::string_view text);
std::optional<std::uint32_t> parseId(std::string_view text);

// What a user's table sends where. With tproxy, the user's TCP and UDP (IPv4 and IPv6) are
// marked, routed back in over loopback by a policy route and handed, destination intact, to the
// core's TPROXY inbounds on tcpPort; without it only IPv4 TCP is redirected there and what the
// core could not carry is refused. DNS goes to dnsPort either way.
struct Table {
    std::uint32_t uid = 0;
    std::uint32_t coreGid = 0;
    std::uint16_t tcpPort = 0, dnsPort = 0;
    bool tproxy = false;
};

// The packet mark of a user's TPROXY traffic: the user's own, so that each table hands only its
// user's packets to that user's core. Users past 2^24 - 1 have none (no TPROXY for them).
std::optional<std::uint32_t> markOf(std::uint32_t uid);
// The routing table and rule priority through which marked packets come back in.
inline constexpr std::uint32_t kRouteTable = 22084;
inline constexpr std::uint32_t kRulePriority = 10770;
// The `ip` arguments that add (idempotently, once deleteRoutes' have run) or delete the user's
// policy rules, IPv4 and IPv6; the shared local routes are added with "replace" and left in place.
std::vector<std::vector<std::string>> addRoutes(std::uint32_t uid);
std::vector<std::vector<std::string>> deleteRoutes(std::uint32_t uid);

// One transaction for `nft -f -`: replaces any older copy of the table with the full definition.
std::string applyRules(const Table &table);
// The same table held closed while there is no core to go through: what the open one would
// send to the core is refused instead, UDP too; the same destinations pass.
std::string closedRules(const Table &table);
// One transaction that deletes the user's table and succeeds when there was none.
std::string removeRules(std::uint32_t uid);

} // namespace vorlune::transparent
