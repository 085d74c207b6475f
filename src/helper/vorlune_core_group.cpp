// vorlune-core-group: runs the V2Ray core in the group vorlune-core, whose sockets the user's
// transparent-mode table lets pass, so that the core's own traffic never loops back into it.
// Installed setgid vorlune-core, it runs one program only: "v2ray-core" beside itself, which,
// with its directory, must be root's and writable by nobody else (the package's copy of the
// core). Never a program the user names: in the group, that program could leave a set-group-ID
// file behind for good. The environment is cleared but for where the core finds its assets.
//
//   vorlune-core-group <parent-pid> [core arguments...]   (run in the core's working directory)
#include "transparent_table.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <grp.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace vorlune::transparent;

// Root's, and writable by nobody else: no user can put another program in its place.
bool rootsOnly(const struct stat &st)
{
    return st.st_uid == 0 && !(st.st_mode & (S_IWGRP | S_IWOTH));
}

[[noreturn]] void fail(int code, const std::string &message)
{
    std::fprintf(stderr, "vorlune-core-group: %s\n", message.c_str());
    std::exit(code);
}

} // namespace

int main(int argc, char **argv)
{
    const auto parent = argc >= 2 ? parseDecimal(argv[1], 0x7fffffff) : std::nullopt;
    if (!parent || *parent == 0)
        fail(core_group_exit::Usage, "usage: vorlune-core-group <parent-pid> [core arguments...]");
    const group *core = getgrnam(std::string(kCoreGroup).c_str());
    const gid_t gid = getegid();
    if (!core || core->gr_gid != gid)
        fail(core_group_exit::NotInstalled, "not installed setgid vorlune-core");
    // Real and saved gid too: the core's exec is then not a secure exec, and the parent-death
    // signal set below survives it. The setgid exec of this program cleared the client's.
    if (setresgid(gid, gid, gid) != 0 || prctl(PR_SET_PDEATHSIG, SIGTERM) != 0)
        fail(core_group_exit::NotInstalled, std::string("cannot take the group: ") + std::strerror(errno));
    if (getppid() != pid_t(*parent))
        return core_group_exit::ClientGone; // the client is already gone

    char self[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        fail(core_group_exit::CannotRun, std::string("cannot tell where it is installed: ") + std::strerror(errno));
    const std::string exe(self, std::size_t(length));
    const std::string dir = exe.substr(0, exe.rfind('/'));
    const std::string program = dir + "/v2ray-core";
    struct stat dirStat = {}, coreStat = {};
    if (lstat(dir.c_str(), &dirStat) != 0 || !S_ISDIR(dirStat.st_mode) || !rootsOnly(dirStat))
        fail(core_group_exit::NotInstalled, dir + " is not root's alone");
    if (lstat(program.c_str(), &coreStat) != 0)
        fail(core_group_exit::CannotRun, "cannot run " + program + ": " + std::strerror(errno));
    if (!S_ISREG(coreStat.st_mode) || !rootsOnly(coreStat))
        fail(core_group_exit::NotInstalled, program + " is not root's alone");

    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        fail(core_group_exit::CannotRun, std::string("no working directory: ") + std::strerror(errno));
    // The core's geosite.dat lies beside its configuration, in the working directory.
    const std::string assets = std::string("V2RAY_LOCATION_ASSET=") + cwd;
    const char *env[] = {"PATH=/usr/bin:/bin", assets.c_str(), nullptr};
    std::vector<char *> args{const_cast<char *>("v2ray-core")};
    args.insert(args.end(), argv + 2, argv + argc);
    args.push_back(nullptr);
    execve(program.c_str(), args.data(), const_cast<char *const *>(env));
    fail(core_group_exit::CannotRun, "cannot run " + program + ": " + std::strerror(errno));
}
