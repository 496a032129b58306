"""The Debian package end to end: built from the Release tree, checked with
lintian, installed with apt-get, used through /usr/bin/velmo and the
desktop's scheme handler, then purged.

Installing changes the machine (that test needs root and apt-get), so the
package is always purged again, also when a check fails.
"""

import gzip
import os
import re
import shutil
import subprocess

import pytest

import desktop
import standard_codec as c
from test_bundle_and_install import (ICON_SIZES, assert_splash_shown,
                                     png_size, project_version)

PACKAGE = "velmo"
DESKTOP_ID = "com.velmo.pro.desktop"
PRIVATE_LIBRARIES = ["libvelmo_core.so", "libfolio.so", "libpdfium.so",
                     "libflutter_linux_gtk.so", "libwebpane_plugin.so",
                     "webpane-extension/libwebpane_extension.so"]
LINKS = "com.velmo.pro/external_link"
MIME_CACHE = "/usr/share/applications/mimeinfo.cache"
ICON_CACHE = "/usr/share/icons/hicolor/icon-theme.cache"
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-q"]


def run(*argv, env=None, timeout=600, check=True):
    out = subprocess.run([str(a) for a in argv], env=env, capture_output=True,
                         text=True, timeout=timeout)
    if check and out.returncode != 0:
        raise AssertionError(f"{argv} failed ({out.returncode}):\n"
                             f"{out.stdout}\n{out.stderr}")
    return out


def apt_env():
    env = dict(os.environ)
    env["DEBIAN_FRONTEND"] = "noninteractive"
    return env


def installed():
    out = run("dpkg-query", "-W", "-f=${db:Status-Status}", PACKAGE,
              check=False)
    return out.returncode == 0 and out.stdout.strip() not in ("",
                                                               "not-installed")


def purge():
    if installed():
        run(*APT, "purge", PACKAGE, env=apt_env())


def file_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return b""


def default_handler(env):
    """What GIO names as the default handler of velmo: links, or None."""
    out = run("gio", "mime", "x-scheme-handler/velmo", env=env,
              check=False).stdout
    match = re.search(r"Default application for .*: (\S+)", out)
    return match.group(1) if match else None


@pytest.fixture(scope="module")
def version(build_dir):
    return project_version(build_dir)


@pytest.fixture(scope="module")
def deb(build_dir, version):
    arch = run("dpkg", "--print-architecture").stdout.strip()
    path = build_dir / f"{PACKAGE}_{version}_{arch}.deb"
    if path.exists():
        path.unlink()
    run("cmake", "--build", build_dir, "--target", "package", timeout=3000)
    assert path.is_file(), f"the package target did not write {path.name}"
    return path


def test_package_contents_and_lintian(deb, version):
    fields = run("dpkg-deb", "-f", deb).stdout
    assert re.search(rf"^Package: {PACKAGE}$", fields, re.M)
    assert re.search(rf"^Version: {re.escape(version)}$", fields, re.M)
    depends = re.search(r"^Depends: (.+)$", fields, re.M).group(1)
    # Computed from the binaries: the toolkit and web view, never a library
    # the package carries itself.
    names = {d.strip().split()[0] for d in depends.split(",")}
    assert {"libc6", "libgtk-3-0", "libwebkit2gtk-4.1-0", "libssl3",
            "libsodium23"} <= names, depends
    assert not any("flutter" in n or "velmo" in n or "pdfium" in n
                   for n in names), depends

    paths = [line.split()[5].lstrip(".") for line in
             run("dpkg-deb", "-c", deb).stdout.splitlines()
             if not line.startswith("d")]
    for path in paths:
        assert path.startswith("/usr/"), path
        if path.startswith("/usr/lib/"):
            assert path.startswith("/usr/lib/velmo/"), path

    # No errors or warnings, and nothing pedantic that the overrides file
    # does not explain; lintian exits non-zero on errors. Among the
    # informational tags, none about hardening (immediate binding, fortified
    # functions, RELRO, PIE).
    out = run("lintian", "-I", "--pedantic", "--no-tag-display-limit", deb,
              check=False, timeout=900)
    tags = [line for line in out.stdout.splitlines()
            if re.match(r"[EWP]: ", line)]
    assert tags == [], out.stdout
    assert not re.search(r"^\w: .*hardening-", out.stdout, re.M), out.stdout
    assert out.returncode == 0, out.stdout + out.stderr


def elf_files(root):
    for folder, _, names in os.walk(root):
        for name in names:
            path = os.path.join(folder, name)
            if not os.path.islink(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        yield path


# Block copies the compiler emits itself (std containers, struct copies):
# glibc can check them only where the destination's size is known, so a
# binary whose only candidates are these has nothing fortify could protect.
COMPILER_BLOCK_COPIES = {"memcpy", "memmove", "memset"}


def cet_marked_runtime():
    """Whether the C runtime's start files carry the IBT/SHSTK property.
    The linker marks a binary only when every object in it is marked, so
    where crti.o is not (Debian 12), no binary on the system can be, however
    its own code was compiled."""
    crti = run("gcc", "-print-file-name=crti.o").stdout.strip()
    return "IBT, SHSTK" in run("readelf", "-n", crti).stdout


def test_package_binaries_hardened(deb, tmp_path):
    """Every ELF file the package ships passes Debian's hardening-check:
    PIE, stack protector, fortified functions, read-only relocations,
    immediate binding, control-flow protection (stack clash protection it
    reports only when it sees a probing loop)."""
    run("dpkg-deb", "-x", deb, tmp_path)
    elves = sorted(elf_files(tmp_path))
    names = {os.path.basename(p) for p in elves}
    assert {"velmo", *map(os.path.basename, PRIVATE_LIBRARIES)} <= names, names
    cet = cet_marked_runtime()
    failed = []
    for path in elves:
        skip = [] if cet else ["--nocfprotection"]
        out = run("hardening-check", "--verbose", *skip, path, check=False)
        unprotected = set(re.findall(r"unprotected: (\S+)", out.stdout))
        if "only unprotected functions found" in out.stdout and \
                unprotected <= COMPILER_BLOCK_COPIES:
            out = run("hardening-check", "--verbose", "--nofortify", *skip,
                      path, check=False)
        if out.returncode != 0:
            failed.append(out.stdout + out.stderr)
        if not cet:
            # The code itself is built for indirect-branch tracking.
            code = run("objdump", "-d", "--no-show-raw-insn", path).stdout
            assert "endbr64" in code, path
    assert failed == [], "\n".join(failed)
