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
                     "libflutter_linux_gtk.so", "libwebpane_plugin.so"]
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


def test_package_binaries_hardened(deb, tmp_path):
    """Every ELF file the package ships passes Debian's hardening-check:
    PIE, stack protector, fortified functions, read-only relocations,
    immediate binding (and, where the tool checks them, stack clash and
    control-flow protection)."""
    run("dpkg-deb", "-x", deb, tmp_path)
    elves = sorted(elf_files(tmp_path))
    names = {os.path.basename(p) for p in elves}
    assert {"velmo", *PRIVATE_LIBRARIES} <= names, names
    failed = []
    for path in elves:
        out = run("hardening-check", path, check=False)
        if out.returncode != 0:
            failed.append(out.stdout + out.stderr)
    assert failed == [], "\n".join(failed)


def check_installed_files(version):
    listed = run("dpkg", "-L", PACKAGE).stdout.split()
    for path in listed:
        if path.startswith("/usr/lib/") and not os.path.isdir(path):
            assert path == "/usr/lib/velmo" or \
                path.startswith("/usr/lib/velmo/"), path

    assert os.readlink("/usr/bin/velmo") == "../lib/velmo/velmo"
    bundle = "/usr/lib/velmo"
    for lib in PRIVATE_LIBRARIES:
        assert os.path.isfile(f"{bundle}/lib/{lib}"), lib
    assert os.path.isfile(f"{bundle}/data/app_icon.png")
    assert os.path.isfile(
        f"{bundle}/data/flutter_assets/assets/icons/splash_logo.png")
    assert run("/usr/bin/velmo", "--version").stdout == f"velmo {version}\n"

    assert os.path.isfile(f"/usr/share/applications/{DESKTOP_ID}")
    metainfo = open("/usr/share/metainfo/com.velmo.pro.metainfo.xml").read()
    assert f'<release version="{version}"' in metainfo
    for size in ICON_SIZES:
        icon = f"/usr/share/icons/hicolor/{size}x{size}/apps/com.velmo.pro.png"
        assert png_size(icon) == (size, size), icon

    doc = "/usr/share/doc/velmo"
    assert "Copyright" in open(f"{doc}/copyright").read()
    raw = file_bytes(f"{doc}/changelog.gz")
    # gzip -n: no file name stored (FLG bit 3) and no time stamp.
    assert raw[:2] == b"\x1f\x8b" and not raw[3] & 0x08 and raw[4:8] == bytes(4)
    assert gzip.decompress(raw).decode().startswith(
        f"velmo ({version}) ")
    assert os.path.isfile("/usr/share/man/man1/velmo.1.gz")
    return listed


@pytest.mark.skipif(os.geteuid() != 0 or not desktop.have("apt-get"),
                    reason="installs a package: needs root and apt-get")
# The window's pixels are read through the X server.
@pytest.mark.backends("x11")
def test_install_use_and_purge(deb, version, launch, desktop_env, tmp_path):
    purge()  # a leftover of an interrupted run
    listed = []
    try:
        run(*APT, "install", deb.resolve(), env=apt_env(), timeout=1800)
        listed = check_installed_files(version)

        # The packages' file triggers have already run: the scheme handler
        # and the icon are known without any further step.
        assert f"x-scheme-handler/velmo={DESKTOP_ID};" in \
            file_bytes(MIME_CACHE).decode()
        assert b"com.velmo.pro" in file_bytes(ICON_CACHE)
        assert default_handler(desktop_env) == DESKTOP_ID

        app = launch("/usr/bin/velmo")
        dart = app.dart
        dart.wait_connected()
        wid = app.wait_window()
        assert_splash_shown(app.env, wid, tmp_path)
        reply = dart.call(LINKS, "takePending")
        assert reply == c.Success([]), reply

        # A link opened the desktop's way reaches the running instance.
        opener = run("xdg-open", "velmo:from-the-desktop", env=desktop_env,
                     check=False, timeout=120)
        assert opener.returncode == 0, opener.stdout + opener.stderr
        assert dart.wait_for_call(LINKS, "open").args == \
            "velmo:from-the-desktop"
        app.stop()
    finally:
        purge()

    assert not installed()
    assert listed
    for path in listed:
        if path in ("/usr/lib/velmo", "/usr/share/doc/velmo") or \
                not os.path.isdir(path):
            assert not os.path.lexists(path), path
    assert not [f for f in os.listdir("/var/lib/dpkg/info")
                if f.startswith(f"{PACKAGE}.")]
    assert "velmo" not in file_bytes(MIME_CACHE).decode()
    assert b"com.velmo.pro" not in file_bytes(ICON_CACHE)
    assert default_handler(desktop_env) is None
    assert shutil.which("velmo") is None
