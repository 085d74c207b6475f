// What the client and the transparent mode's two programs say to each other: the verbs, the
// answers, the exit codes, and the names of the table and the group. Plain C++ (the programs use
// no Qt); the client includes it too, so each word is spelled once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vorlune::transparent {

// Each user has a table of their own, so one user's client never touches another's.
inline constexpr std::string_view kTablePrefix = "inet vorlune_transparent_";
inline std::string tableName(std::uint32_t uid)
{
    return std::string(kTablePrefix) + std::to_string(uid);
}
inline constexpr std::string_view kCoreGroup = "vorlune-core";

// vorlune-transparent's verbs, on its command line and, while it holds the table, on its input.
inline constexpr std::string_view kApply = "apply";
inline constexpr std::string_view kRemove = "remove";
inline constexpr std::string_view kStatus = "status";
// On its input only: hold the table closed (no core to go through).
inline constexpr std::string_view kClose = "close";
// After apply's ports: the user's TCP and UDP, IPv4 and IPv6, go to the core's TPROXY inbounds
// on the first port (the core can take them: the launcher gave it CAP_NET_ADMIN), instead of
// IPv4 TCP alone through a redirect.
inline constexpr std::string_view kTproxy = "tproxy";
// The mark of a user's TPROXY traffic holds the uid in its low 24 bits: past that, no TPROXY.
inline constexpr std::uint32_t kLargestMarkedUid = 0xffffff;
// After apply's ports (and "tproxy"): when the client goes without a word (its input ends, a signal), the
// table is left closed instead of removed, until the next start of the client removes it.
inline constexpr std::string_view kHold = "hold";
// Its answers, a line each on its output; "failed " is followed by one of its exit codes.
inline constexpr std::string_view kApplied = "applied";
inline constexpr std::string_view kRemoved = "removed";
inline constexpr std::string_view kAbsent = "absent";
inline constexpr std::string_view kClosed = "closed";
inline constexpr std::string_view kFailed = "failed ";

// vorlune-transparent's exit codes.
namespace helper_exit {
enum : int { Ok = 0, Usage = 2, NotCaller = 3, NotRoot = 4, NftFailed = 5, Absent = 6, NoGroup = 7 };
}
// pkexec's own, around it: the user dismissed the prompt; not authorised, or no agent to ask.
namespace pkexec_exit {
enum : int { Dismissed = 126, NotAuthorised = 127 };
}
// vorlune-core-group's exit codes, before the core runs.
namespace core_group_exit {
enum : int { ClientGone = 1, Usage = 2, Refused = 3, NotInstalled = 126, CannotRun = 127 };
}

} // namespace vorlune::transparent
