// vorlune-core-group: runs the V2Ray core in the group vorlune-core, whose sockets the user's
// transparent-mode table lets pass, so that the core's own traffic never loops back into it.
// Installed setgid vorlune-core, it runs one program only: "v2ray-core" beside itself, which,
// with its directory, must be root's and writable by nobody else (the package's copy of the
// core). Never a program the user names: in the group, that program could leave a set-group-ID
// file behind for good. The environment is cleared but for where the core finds its assets.
//
// The core's configuration is the working directory's config.json, read once and reviewed
// (core_config_review.h), then handed to the core sealed on its stdin: what the core reads is
// what was reviewed, whatever the user changes meanwhile. When an inbound asks for TPROXY, the
// core gets CAP_NET_ADMIN, from the launcher's permitted set (the package gives it the file
// capability cap_net_admin+p), as its one ambient capability; no other program and no file the
// user controls ever has it.
//
//   vorlune-core-group <parent-pid>   (run in the core's working directory)
#include "core_config_review.h"
#include "transparent_table.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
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

// The working directory's config.json, bounded; nullopt when it cannot be read.
std::optional<QByteArray> readConfig(std::string *error)
{
    constexpr qsizetype kLargest = 16 << 20;
    const int fd = open("config.json", O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        *error = std::string("cannot read config.json: ") + std::strerror(errno);
        return std::nullopt;
    }
    QByteArray bytes;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) != 0;) {
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 || bytes.size() + n > kLargest) {
            *error = n < 0 ? std::string("cannot read config.json: ") + std::strerror(errno)
                           : std::string("config.json is larger than 16 MiB");
            close(fd);
            return std::nullopt;
        }
        bytes.append(buffer, n);
    }
    close(fd);
    return bytes;
}

// The reviewed text in a sealed memory file on stdin: nobody can change it any more.
bool onStdin(const QByteArray &config)
{
    const int fd = int(syscall(SYS_memfd_create, "config.json", MFD_CLOEXEC | MFD_ALLOW_SEALING));
    if (fd < 0)
        return false;
    for (qsizetype done = 0; done < config.size();) {
        const ssize_t n = write(fd, config.constData() + done, std::size_t(config.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) == 0
        && lseek(fd, 0, SEEK_SET) == 0 && dup2(fd, STDIN_FILENO) == STDIN_FILENO;
}

// CAP_NET_ADMIN from the permitted set into the inheritable and ambient ones, so that it
// survives the exec of the core (which has no file capability). Nothing else is raised.
bool passNetAdmin(std::string *error)
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (syscall(SYS_capget, &header, data) != 0) {
        *error = std::string("capget: ") + std::strerror(errno);
        return false;
    }
    const unsigned index = CAP_TO_INDEX(CAP_NET_ADMIN), mask = CAP_TO_MASK(CAP_NET_ADMIN);
    if (!(data[index].permitted & mask)) {
        *error = "it lacks the file capability cap_net_admin+p (reinstall the package)";
        return false;
    }
    data[index].inheritable |= mask;
    if (syscall(SYS_capset, &header, data) != 0
        || prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, CAP_NET_ADMIN, 0, 0) != 0) {
        *error = std::string("cannot pass CAP_NET_ADMIN on: ") + std::strerror(errno);
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    const auto parent = argc >= 2 ? parseDecimal(argv[1], 0x7fffffff) : std::nullopt;
    if (!parent || *parent == 0)
        fail(core_group_exit::Usage, "usage: vorlune-core-group <parent-pid> (in the core's working directory, beside its config.json)");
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

    std::string error;
    const auto config = readConfig(&error);
    if (!config)
        fail(core_group_exit::CannotRun, error);
    const ReviewedConfig reviewed = reviewCoreConfig(*config);
    if (!reviewed.refusal.isEmpty())
        fail(core_group_exit::Refused, "the configuration is refused: " + reviewed.refusal.toStdString());
    if (!onStdin(reviewed.config))
        fail(core_group_exit::CannotRun, std::string("cannot hand the configuration over: ") + std::strerror(errno));
    if (reviewed.tproxy && !passNetAdmin(&error))
        fail(core_group_exit::NotInstalled, "cannot give the core CAP_NET_ADMIN for TPROXY: " + error);

    char cwd[PATH_MAX];
    if (!getcwd(cwd, sizeof cwd))
        fail(core_group_exit::CannotRun, std::string("no working directory: ") + std::strerror(errno));
    // The core's geosite.dat lies beside its configuration, in the working directory.
    const std::string assets = std::string("V2RAY_LOCATION_ASSET=") + cwd;
    const char *env[] = {"PATH=/usr/bin:/bin", assets.c_str(), nullptr};
    const char *args[] = {"v2ray-core", "-config", "stdin:", nullptr};
    execve(program.c_str(), const_cast<char *const *>(args), const_cast<char *const *>(env));
    fail(core_group_exit::CannotRun, "cannot run " + program + ": " + std::strerror(errno));
}
