// vorlune-core-group: runs the V2Ray core in the group vorlune-core, whose sockets the user's
// transparent-mode table lets pass, so that the core's own traffic never loops back into it.
// Installed setgid vorlune-core. Any program may be run: the group grants nothing beyond being
// skipped by the user's own redirect table.
//
//   vorlune-core-group <parent-pid> <program> [args...]
#include "transparent_table.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include <grp.h>
#include <sys/prctl.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    using namespace vorlune::transparent;
    const auto parent = argc >= 3 ? parseDecimal(argv[1], 0x7fffffff) : std::nullopt;
    if (!parent || *parent == 0) {
        std::fputs("vorlune-core-group: usage: vorlune-core-group <parent-pid> <program> [args...]\n",
                   stderr);
        return core_group_exit::Usage;
    }
    const group *core = getgrnam(std::string(kCoreGroup).c_str());
    const gid_t gid = getegid();
    if (!core || core->gr_gid != gid) {
        std::fputs("vorlune-core-group: not installed setgid vorlune-core\n", stderr);
        return core_group_exit::NotInstalled;
    }
    // Real and saved gid too: the core's exec is then not a secure exec, and the parent-death
    // signal set below survives it. The setgid exec of this program cleared the client's.
    if (setresgid(gid, gid, gid) != 0 || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0) {
        std::fprintf(stderr, "vorlune-core-group: cannot take the group: %s\n", std::strerror(errno));
        return core_group_exit::NotInstalled;
    }
    if (getppid() != pid_t(*parent))
        return core_group_exit::ClientGone; // the client is already gone
    execv(argv[2], argv + 2);
    std::fprintf(stderr, "vorlune-core-group: cannot run %s: %s\n", argv[2], std::strerror(errno));
    return core_group_exit::CannotRun;
}
