// vorlune-transparent: installs and removes the nftables table of transparent mode. Runs as root
// through pkexec, so it takes fixed verbs and numbers only, never rule text, paths or programs.
//
//   apply <uid> <tcp-port> <dns-port> [tproxy] [hold]
//            install the table (with "tproxy": and the user's policy routes), print "applied", and serve the client until stdin closes or a
//            SIGTERM/SIGINT/SIGHUP/SIGQUIT comes; then delete the table, or with "hold" leave it
//            closed (the client went without a word: nothing may go around the line). Meanwhile
//            stdin takes lines, each answered by a line or "failed <exit code>": one
//            authorisation serves a whole run of the client, however often it connects.
//              apply <tcp-port> <dns-port> [tproxy] [hold]   the table in force ("applied")
//              close                                held closed, no core to go to ("closed")
//              remove                               deleted, "hold" forgotten ("removed")
//   remove <uid>                        delete that user's table and routes (none is fine)
//   status <uid>                        "applied" (0) or "absent" (6)
//
// Every verb names the user, who must be the caller: a user's table is theirs alone.
#include "transparent_table.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using namespace vorlune::transparent;

using namespace helper_exit;

[[noreturn]] void fail(int code, const std::string &message)
{
    std::fprintf(stderr, "vorlune-transparent: %s\n", message.c_str());
    std::exit(code);
}

[[noreturn]] void usage(const std::string &message)
{
    fail(Usage, message + " (usage: apply <uid> <tcp-port> <dns-port> [tproxy] [hold] | remove <uid> | status <uid>)");
}

// The two programs run, by absolute path with a clean environment; rules go to the stdin, the
// stderr is ours so their complaints reach the caller. Returns the exit status, -1 if not run.
int program(const char *path, const std::vector<const char *> &args, const std::string &input,
            std::string *output, bool quiet = false)
{
    int in[2], out[2] = {-1, -1};
    if (pipe2(in, O_CLOEXEC) != 0 || (output && pipe2(out, O_CLOEXEC) != 0))
        return -1;
    const pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        std::signal(SIGPIPE, SIG_DFL);
        dup2(in[0], STDIN_FILENO);
        if (quiet) {
            const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
            dup2(null, STDERR_FILENO);
        }
        if (output)
            dup2(out[1], STDOUT_FILENO);
        else
            dup2(STDERR_FILENO, STDOUT_FILENO); // our stdout carries only the answers
        std::vector<const char *> argv{path};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back(nullptr);
        const char *env[] = {"PATH=/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL=C", nullptr};
        execve(argv[0], const_cast<char *const *>(argv.data()), const_cast<char *const *>(env));
        std::fprintf(stderr, "vorlune-transparent: cannot run %s: %s\n", path, std::strerror(errno));
        _exit(127);
    }
    close(in[0]);
    for (std::size_t done = 0; done < input.size();) {
        const ssize_t n = write(in[1], input.data() + done, input.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // it went away early: its status says why
        done += std::size_t(n);
    }
    close(in[1]);
    if (output) {
        close(out[1]);
        char buffer[4096];
        for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) != 0;) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            output->append(buffer, std::size_t(n));
        }
        close(out[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int nft(const std::vector<const char *> &args, const std::string &input, std::string *output)
{
    return program("/usr/sbin/nft", args, input, output);
}

bool ip(const std::vector<std::string> &args, bool quiet = false)
{
    std::vector<const char *> argv;
    for (const std::string &arg : args)
        argv.push_back(arg.c_str());
    return program("/sbin/ip", argv, {}, nullptr, quiet) == 0;
}

// The user's policy rules, deleted first so that there is never more than one of each; none
// there is fine.
void dropRoutes(std::uint32_t uid)
{
    for (const auto &args : deleteRoutes(uid))
        ip(args, true);
}

bool routesFor(const Table &table)
{
    dropRoutes(table.uid);
    if (!table.tproxy)
        return true;
    bool ok = true;
    for (const auto &args : addRoutes(table.uid))
        ok = ok && ip(args);
    return ok;
}

bool run(const std::string &rules)
{
    return nft({"-f", "-"}, rules, nullptr) == 0;
}

// The routes first: a marked packet without them would be refused, never sent around the line.
bool install(const Table &table)
{
    if (!routesFor(table)) {
        std::fprintf(stderr, "vorlune-transparent: ip could not add the policy routes\n");
        return false;
    }
    if (run(applyRules(table)))
        return true;
    dropRoutes(table.uid);
    return false;
}

void runRules(const std::string &rules, const char *what)
{
    if (!run(rules))
        fail(NftFailed, std::string("nft could not ") + what + " the table");
}

void answer(const std::string &line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

// The uid named must be the one who asked: pkexec's caller, or ours when run directly.
void checkCaller(std::uint32_t uid)
{
    std::uint32_t caller = getuid();
    if (const char *pkexecUid = std::getenv("PKEXEC_UID")) {
        const auto parsed = parseId(pkexecUid);
        if (!parsed)
            fail(NotCaller, "PKEXEC_UID is not a user id");
        caller = *parsed;
    }
    if (uid != caller)
        fail(NotCaller, "user id " + std::to_string(uid) + " is not the caller's ("
                            + std::to_string(caller) + ")");
}

std::uint32_t id(const char *text)
{
    const auto value = parseId(text);
    if (!value)
        usage(std::string("not a user id: '") + text + "'");
    return *value;
}

// What the helper holds for its client: the table, and whether it is left closed when the
// client goes without a word.
struct Served {
    Table table;
    bool hold = false;
};

// After the ports: "tproxy" (for a user who has a mark), then "hold", each at most once.
bool parseApply(const std::vector<std::string> &words, std::size_t first, Served &served)
{
    if (words.size() < first + 2 || words.size() > first + 4)
        return false;
    const auto tcpPort = parsePort(words[first]);
    const auto dnsPort = parsePort(words[first + 1]);
    if (!tcpPort || !dnsPort)
        return false;
    std::size_t at = first + 2;
    const bool tproxy = at < words.size() && words[at] == kTproxy;
    at += tproxy;
    const bool hold = at < words.size() && words[at] == kHold;
    at += hold;
    if (at != words.size() || (tproxy && !markOf(served.table.uid)))
        return false;
    served.table.tcpPort = *tcpPort;
    served.table.dnsPort = *dnsPort;
    served.table.tproxy = tproxy;
    served.hold = hold;
    return true;
}

std::vector<std::string> split(const std::string &line)
{
    std::vector<std::string> words;
    for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = std::min(line.find(' ', at), line.size());
        words.push_back(line.substr(at, end - at));
        at = end + 1;
    }
    return words;
}

// One line from the client while the helper serves it: the same checks as the command line.
void command(const std::string &line, Served &served)
{
    const std::vector<std::string> words = split(line);
    const auto done = [](bool ok, std::string_view answered, const char *what) {
        if (ok)
            return answer(std::string(answered));
        std::fprintf(stderr, "vorlune-transparent: nft could not %s the table\n", what);
        answer(std::string(kFailed) + std::to_string(NftFailed));
    };
    if (words.size() == 1 && words[0] == kRemove) {
        served.hold = false;
        dropRoutes(served.table.uid);
        return done(run(removeRules(served.table.uid)), kRemoved, "delete");
    }
    if (words.size() == 1 && words[0] == kClose)
        return done(run(closedRules(served.table)), kClosed, "close");
    Served asked = served;
    if (words.empty() || words[0] != kApply || !parseApply(words, 1, asked)) {
        std::fprintf(stderr, "vorlune-transparent: not a command: takes \"apply <tcp-port> <dns-port> [tproxy] [hold]\", \"close\" or \"remove\"\n");
        return answer(std::string(kFailed) + std::to_string(Usage));
    }
    const bool ok = install(asked.table);
    if (ok)
        served = asked;
    done(ok, kApplied, "install");
}

// Serves the client's lines until stdin reaches its end (the client closed it or died) or a
// signal asks to stop; the signals are blocked from the start so none is lost while nft runs.
void serve(int signals, Served &served)
{
    constexpr std::size_t kLongestLine = 64;
    pollfd fds[] = {{STDIN_FILENO, POLLIN, 0}, {signals, POLLIN, 0}};
    std::string pending;
    for (;;) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (fds[1].revents)
            return;
        if (fds[0].revents) {
            char buffer[256];
            const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            if (n <= 0)
                return;
            pending.append(buffer, std::size_t(n));
            for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
                const std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                command(line.size() <= kLongestLine ? line : std::string(), served);
            }
            if (pending.size() > kLongestLine) {
                pending.clear();
                command({}, served);
            }
        }
    }
}

} // namespace

int main(int argc, char **argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string verb = args.empty() ? std::string() : args[0];
    const std::size_t count = args.size() - (args.empty() ? 0 : 1);
    Served served{};
    if (verb == kApply) {
        served.table.uid = args.size() > 1 ? parseId(args[1]).value_or(0) : 0;
        if (count < 3 || !parseApply(args, 2, served))
            usage("apply takes <uid> <tcp-port> <dns-port> [tproxy] [hold], ports 1-65535");
    } else if (verb == kRemove || verb == kStatus) {
        if (count != 1)
            usage(verb + " takes <uid>");
    } else {
        usage(verb.empty() ? "no verb given" : "unknown verb '" + verb + "'");
    }
    const std::uint32_t uid = id(argv[2]);

    if (geteuid() != 0)
        fail(NotRoot, "must run as root (through pkexec)");
    checkCaller(uid);

    if (verb == kStatus) {
        std::string tables;
        if (nft({"list", "tables", "inet"}, {}, &tables) != 0)
            fail(NftFailed, "nft could not list the tables");
        const bool applied = ("\n" + tables).find("\ntable " + tableName(uid) + "\n")
            != std::string::npos;
        std::puts(std::string(applied ? kApplied : kAbsent).c_str());
        return applied ? Ok : Absent;
    }
    if (verb == kRemove) {
        dropRoutes(uid);
        runRules(removeRules(uid), "delete");
        return Ok;
    }

    const group *core = getgrnam(std::string(kCoreGroup).c_str());
    if (!core)
        fail(NoGroup, "group " + std::string(kCoreGroup) + " is missing (reinstall the package)");
    sigset_t stop;
    sigemptyset(&stop);
    for (int s : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        sigaddset(&stop, s);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    const int signals = signalfd(-1, &stop, SFD_CLOEXEC);
    if (signals < 0)
        fail(NftFailed, std::string("signalfd: ") + std::strerror(errno));

    served.table.uid = uid;
    served.table.coreGid = core->gr_gid;
    if (!install(served.table))
        fail(NftFailed, "nft could not install the table");
    answer(std::string(kApplied));
    serve(signals, served);
    // Closed or gone, the table marks nothing: the routes go either way.
    dropRoutes(uid);
    if (served.hold)
        runRules(closedRules(served.table), "close");
    else
        runRules(removeRules(uid), "delete");
    return Ok;
}
