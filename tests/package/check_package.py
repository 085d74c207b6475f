"""Builds the Debian packages from a built tree into a scratch directory, lists them and checks
them: every asset the build stages reaches the installed layout (links end in files of packages
the client depends on), the desktop entry, the AppStream metainfo and the installed tree validate,
the metainfo's screenshots are kept in the repository, transparent mode's programs, polkit action
and maintainer scripts are in place, and lintian reports no error.

Usage: check_package.py BUILD_DIR"""
import os
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

BUILD = os.path.abspath(sys.argv[1])
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
ASSET_ROOT = "/usr/share/vorlune"
failures = []


def run(*argv, check=True):
    r = subprocess.run(argv, capture_output=True, text=True)
    if check and r.returncode != 0:
        raise SystemExit(f"{' '.join(argv)} failed ({r.returncode}):\n{r.stdout}{r.stderr}")
    return r


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what)
    if not ok:
        failures.append(what)


def locate(root, path):
    """Where an installed path leads: ("package", path) inside the package, ("system", path) past
    one of its links, or (None, path) when it is missing."""
    parts = path.strip("/").split("/")
    current = "/"
    for i, part in enumerate(parts):
        current = os.path.join(current, part)
        inside = root + current
        if os.path.islink(inside):
            target = os.path.normpath(os.path.join(os.path.dirname(current), os.readlink(inside)))
            return "system", os.path.join(target, *parts[i + 1:])
        if not os.path.lexists(inside):
            return None, current
    return "package", current


def owners(paths):
    """The package that owns each file, asked of dpkg once."""
    real = {p: os.path.realpath(p) for p in paths}
    r = run("dpkg-query", "-S", *sorted(set(real.values())), check=False) if real else None
    found = dict(reversed(line.split(": ", 1)) for line in r.stdout.splitlines()) if r else {}
    return {p: found.get(real[p]) for p in paths}


def is_png(path):
    if not os.path.isfile(path):
        return False
    with open(path, "rb") as f:
        return f.read(8) == b"\x89PNG\r\n\x1a\n"


with tempfile.TemporaryDirectory() as scratch:
    run("cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", scratch)
    debs = sorted(os.path.join(scratch, f) for f in os.listdir(scratch) if f.endswith(".deb"))
    names = {run("dpkg-deb", "--field", d, "Package").stdout.strip(): d for d in debs}
    check(sorted(names) == ["vorlune", "vorlune-demo-service"], f"packages built: {sorted(names)}")
    for deb in debs:
        print(f"\n== {os.path.basename(deb)}")
        print(run("dpkg-deb", "--field", deb).stdout)
        print(run("dpkg-deb", "--contents", deb).stdout)

    client = names["vorlune"]
    root = os.path.join(scratch, "root")
    run("dpkg-deb", "--extract", client, root)
    check(os.access(root + "/usr/bin/vorlune", os.X_OK), "the client is /usr/bin/vorlune")
    depends = {alt.split()[0] for alt in re.split(r"[,|]", run("dpkg-deb", "--field", client, "Depends").stdout)}

    # Every staged asset key has its installed counterpart.
    staged = os.path.join(BUILD, "bin", "assets")
    keys = sorted(os.path.relpath(os.path.join(d, f), staged) for d, _, fs in os.walk(staged) for f in fs)
    located = {key: locate(root, f"{ASSET_ROOT}/{key}") for key in keys}
    linked = owners([path for where, path in located.values() if where == "system" and os.path.isfile(path)])
    missing = [f"{key} -> {where}:{path} (owned by {linked.get(path)})"
               for key, (where, path) in located.items()
               if where != "package" and linked.get(path) not in depends]
    check(bool(keys) and not missing, f"{len(keys)} staged assets installed or linked to a dependency"
          + "".join(f"\n       {m}" for m in missing))

    # Transparent mode: the helper pkexec runs by the policy's path, and the scripts that make the
    # core's group and its launcher's setgid override.
    helpers = ["/usr/libexec/vorlune/vorlune-transparent", "/usr/libexec/vorlune/vorlune-core-group"]
    check(all(os.access(root + h, os.X_OK) for h in helpers), f"transparent-mode programs: {helpers}")
    policy = ET.parse(root + "/usr/share/polkit-1/actions/com.vorlune.VorluneVPN.transparent.policy")
    action = policy.find("action[@id='com.vorlune.VorluneVPN.transparent']")
    exec_path = action.findtext("annotate[@key='org.freedesktop.policykit.exec.path']") if action is not None else None
    zh = action.find("message[@{http://www.w3.org/XML/1998/namespace}lang='zh_CN']") if action is not None else None
    check(exec_path == helpers[0] and zh is not None, f"polkit action runs {exec_path}, asks in Chinese too")
    control = os.path.join(scratch, "control")
    run("dpkg-deb", "--control", client, control)
    scripts = ["postinst", "postrm"]
    check(all(os.access(os.path.join(control, f), os.X_OK)
              and run("sh", "-n", os.path.join(control, f), check=False).returncode == 0
              and helpers[1] in open(os.path.join(control, f)).read() for f in scripts),
          f"maintainer scripts {scripts} parse and name the launcher")
    triggers = os.path.join(control, "triggers")
    check(os.path.exists(triggers) and "interest-noawait /usr/bin/v2ray" in open(triggers).read(),
          "the core's copy is made again when V2Ray's package changes it (triggers)")

    desktop = [f for f in os.listdir(root + "/usr/share/applications") if f.endswith(".desktop")]
    for f in desktop:
        r = run("desktop-file-validate", root + "/usr/share/applications/" + f, check=False)
        check(r.returncode == 0 and not r.stdout.strip(), f"desktop-file-validate {f} {r.stdout}")
    check(len(desktop) == 1, "one desktop entry")
    r = run("appstreamcli", "validate-tree", "--no-net", root, check=False)
    print(r.stdout)
    check(r.returncode == 0, "appstreamcli validate-tree")

    metainfo = open(os.path.join(SOURCE, "packaging", "vorlune.metainfo.xml.in")).read()
    shots = re.findall(r"@VORLUNE_SCREENSHOT_URL@([^<]+)", metainfo)
    kept = [s for s in shots if is_png(os.path.join(SOURCE, "packaging", "screenshots", s))]
    check(bool(shots) and kept == shots, f"screenshots kept in packaging/screenshots: {shots}")

    r = run("lintian", "--fail-on", "error", *debs, check=False)
    print(r.stdout + r.stderr)
    check(r.returncode == 0, "lintian reports no error")

print(f"\n{len(failures)} failed" if failures else "\nall package checks passed")
sys.exit(1 if failures else 0)
