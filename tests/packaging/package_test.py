#!/usr/bin/env python3
"""The installed form of the programs: the Debian package and `make install`.

  package_test.py build        pack the build tree ($BUILD_DIR) into a throwaway
                               folder, check the package and run it from a
                               throwaway root; check that an installation keeps
                               the configuration files that exist
  package_test.py units        systemd-analyze verify on the installed units
                               (skipped without systemd-analyze)
  package_test.py debs DEB...  check packages made by `make package`
"""
import os
import platform
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testrun import check, skip  # noqa: E402

PROGRAMS = {  # installed path: (help option, expected status, stream, usage text)
    "usr/sbin/mixd": ("-h", 0, "stdout", "-J | --sysjitter=X Max system jitter"),
    "usr/sbin/pllsteer": ("-h", 0, "stdout", "-m | --monitor    Monitor for pllsteer process"),
    "usr/bin/pllset": ("-h", 0, "stdout", "<range> <period> [<nsteps>] [<nperiods>]"),
    "usr/bin/beltpack-streams": ("-h", 0, "stdout", "-s | --sdp=NAME"),
    "usr/sbin/panelui": ("-h", 1, "stderr", "Front Panel Test mode"),
}
UNITS = ["usr/lib/systemd/system/mixd@.service", "usr/lib/systemd/system/pllsteer.service"]
MAN_PAGES = ["usr/share/man/man8/mixd.8.gz", "usr/share/man/man8/panelui.8.gz",
             "usr/share/man/man8/pllsteer.8.gz", "usr/share/man/man1/pllset.1.gz",
             "usr/share/man/man1/beltpack-streams.1.gz"]
CONFFILES = ["/etc/mixd.conf", "/etc/default/mixd"]
LIBRARIES = ["libopus0", "libasound2", "libosip2-15", "libc6"]  # what mixd and panelui link


def run(cmd, **kw):
    return subprocess.run(cmd, capture_output=True, text=True, timeout=120, **kw)


def deb_field(deb, field):
    return run(["dpkg-deb", "-f", deb, field]).stdout.strip()


def check_contents(deb):
    listing = run(["dpkg-deb", "-c", deb]).stdout
    paths = {line.split()[-1].lstrip(".").lstrip("/") for line in listing.splitlines()}
    for path in list(PROGRAMS) + UNITS + MAN_PAGES + [c.lstrip("/") for c in CONFFILES]:
        check(path in paths, f"{deb}: {path} missing from dpkg-deb -c")
    conffiles = run(["dpkg-deb", "-I", deb, "conffiles"]).stdout.split()
    check(sorted(conffiles) == sorted(CONFFILES), f"{deb}: conffiles {conffiles}")
    depends = deb_field(deb, "Depends")
    for lib in LIBRARIES:
        check(f"{lib} (" in depends, f"{deb}: no versioned dependency on {lib}: {depends!r}")


def emulator_for(deb):
    """How to run the package's programs here: directly, under qemu, or not at all."""
    arch = deb_field(deb, "Architecture")
    host = run(["dpkg", "--print-architecture"]).stdout.strip()
    if arch == host:
        return []
    if arch == "armhf" and shutil.which("qemu-arm"):
        return ["qemu-arm", "-L", "/usr/arm-linux-gnueabihf"]
    return None


def check_programs(root, emulator):
    for path, (option, status, stream, text) in PROGRAMS.items():
        program = os.path.join(root, path)
        result = run(emulator + [program, option])
        out = getattr(result, stream)
        check(result.returncode == status,
              f"{path} {option}: status {result.returncode}, wanted {status}; {result.stderr}")
        check(text in out, f"{path} {option}: no usage text {text!r} on {stream}: {out!r}")


def install_deb(deb, root):
    """Unpacks the package into a throwaway root and runs its programs there."""
    check_contents(deb)
    unpack = run(["dpkg", "-x", deb, root])
    check(unpack.returncode == 0, f"dpkg -x {deb}: {unpack.stderr}")
    emulator = emulator_for(deb)
    if emulator is None:
        print(f"{deb}: not runnable on this machine, contents checked only")
        return
    check_programs(root, emulator)
    print(f"{deb}: installed into {root}, programs answer -h")


def verify_units(root):
    """systemd-analyze verify on the units, pointed at the programs and manual
    pages of root; None when systemd-analyze is not installed."""
    if not shutil.which("systemd-analyze"):
        return None
    with tempfile.TemporaryDirectory() as units:
        names = []
        for unit in UNITS:
            text = open(os.path.join(root, unit)).read()
            text = text.replace("/usr/sbin/", os.path.join(root, "usr/sbin/"))
            name = os.path.basename(unit).replace("@.", "@demo.")
            with open(os.path.join(units, name), "w") as f:
                f.write(text)
            names.append("./" + name)
        env = dict(os.environ, MANPATH=os.path.join(root, "usr/share/man"))
        result = run(["systemd-analyze", "verify"] + names, cwd=units, env=env)
        check(result.returncode == 0 and not result.stderr.strip(),
              f"systemd-analyze verify: status {result.returncode}: {result.stderr}")
    return True


def cmake_install(build_dir, destdir):
    result = run(["cmake", "--install", build_dir], env=dict(os.environ, DESTDIR=destdir))
    check(result.returncode == 0, f"cmake --install: {result.stdout}{result.stderr}")


def check_install_keeps_configuration(build_dir, destdir):
    cmake_install(build_dir, destdir)
    conf = os.path.join(destdir, "etc/mixd.conf")
    check(os.path.isfile(conf), "make install put no /etc/mixd.conf")
    with open(conf, "w") as f:
        f.write("GLB ifs:0.0.0.0\n")
    cmake_install(build_dir, destdir)
    check(open(conf).read() == "GLB ifs:0.0.0.0\n", "a second installation replaced /etc/mixd.conf")
    check(os.access(os.path.join(destdir, "usr/sbin/mixd"), os.X_OK), "no /usr/sbin/mixd")


def pack(build_dir, out):
    result = run(["cpack", "--config", os.path.join(build_dir, "CPackConfig.cmake"), "-B", out])
    check(result.returncode == 0, f"cpack: {result.stdout}{result.stderr}")
    debs = [os.path.join(out, f) for f in os.listdir(out) if f.endswith(".deb")]
    check(len(debs) == 1, f"cpack made {debs}")
    return debs[0]


def main(argv):
    mode = argv[1] if len(argv) > 1 else ""
    build_dir = os.environ.get("BUILD_DIR", "build")
    with tempfile.TemporaryDirectory() as tmp:
        if mode == "build":
            check_install_keeps_configuration(build_dir, os.path.join(tmp, "destdir"))
            install_deb(pack(build_dir, os.path.join(tmp, "out")), os.path.join(tmp, "root"))
        elif mode == "units":
            cmake_install(build_dir, tmp)
            if verify_units(tmp) is None:
                skip("systemd-analyze is not installed")
            print("units verified")
        elif mode == "debs" and len(argv) > 2:
            for i, deb in enumerate(argv[2:]):
                root = os.path.join(tmp, f"root{i}")
                install_deb(deb, root)
                if verify_units(root) is None:
                    print("systemd-analyze is not installed: units not verified")
        else:
            print(__doc__, file=sys.stderr)
            return 2
    return 0


if __name__ == "__main__":
    try:
        sys.exit(main(sys.argv))
    except AssertionError as failure:
        print(f"FAIL: {failure}", file=sys.stderr)
        sys.exit(1)
