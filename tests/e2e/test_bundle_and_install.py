"""The bundle, the installed form, the first frame and the README run
command."""

import os
import re
import struct
import subprocess

import pytest

import desktop

REPO = os.path.dirname(os.path.dirname(os.path.dirname(
    os.path.abspath(__file__))))

PLUGIN_LIBRARIES = [
    "libdesktop_drop_plugin.so", "libemoji_picker_flutter_plugin.so",
    "libfile_selector_linux_plugin.so",
    "libflutter_secure_storage_linux_plugin.so",
    "libflutter_timezone_plugin.so", "libflutter_webrtc_plugin.so",
    "libwebpane_plugin.so", "libmaps_launcher_plugin.so",
    "libmedia_kit_libs_linux_plugin.so", "libmedia_kit_video_plugin.so",
    "libopen_file_linux_plugin.so", "libpasteboard_plugin.so",
    "librecord_linux_plugin.so", "libscreen_retriever_linux_plugin.so",
    "libsqlite3_flutter_libs_plugin.so", "liburl_launcher_linux_plugin.so",
    "libwindow_manager_plugin.so",
]
# Loaded by name at run time by the Dart code (the PDF library by libfolio).
RUNTIME_LIBRARIES = ["libvelmo_core.so", "libfolio.so", "libpdfium.so",
                     # loaded by WebKit into the web processes
                     "webpane-extension/libwebpane_extension.so"]
ICON_SIZES = [16, 22, 24, 32, 48, 64, 128, 256, 512]


def project_version(build_dir):
    cache = (build_dir / "CMakeCache.txt").read_text()
    return re.search(r"^CMAKE_PROJECT_VERSION:\w+=(.+)$", cache, re.M).group(1)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


def pixel(image, x, y):
    """The colour of one pixel of an image file as (r, g, b), 0-255."""
    out = subprocess.run(["convert", str(image), "-crop", f"1x1+{x}+{y}",
                          "-depth", "8", "txt:-"], capture_output=True,
                         text=True, check=True, timeout=60).stdout
    r, g, b = re.search(r"\((\d+),(\d+),(\d+)", out).groups()
    return int(r), int(g), int(b)


def assert_splash_shown(env, wid, directory):
    """The first frame: the splash logo centred on the black background.
    The window may be captured before GTK has painted it, so this looks
    again until the centre shows the logo."""
    shot = directory / f"window-{wid}.png"

    def centre_painted():
        subprocess.run(["import", "-window", str(wid), str(shot)], env=env,
                       check=True, capture_output=True, timeout=60)
        width, height = png_size(shot)
        return pixel(shot, width // 2, height // 2) != (0, 0, 0)

    desktop.wait_for(centre_painted, 30, "the splash logo", interval=0.5)
    width, height = png_size(shot)
    assert pixel(shot, 4, 4) == (0, 0, 0)
    assert pixel(shot, width - 5, height - 5) == (0, 0, 0)


def dynamic_section(path):
    return subprocess.run(["readelf", "-d", str(path)], capture_output=True,
                          text=True, check=True).stdout


def test_cmake_install_places_bundle_and_desktop_integration(build_dir,
                                                             tmp_path):
    prefix = tmp_path / "prefix"
    subprocess.run(["cmake", "--install", str(build_dir), "--prefix",
                    str(prefix)], check=True, capture_output=True, timeout=300)
    bundle = prefix / "lib" / "velmo"
    assert os.path.realpath(prefix / "bin" / "velmo") == \
        str(bundle / "velmo")
    # Everything, stand-ins included, stays in the application's folder.
    assert os.listdir(prefix / "lib") == ["velmo"]
    for lib in (["libflutter_linux_gtk.so"] + PLUGIN_LIBRARIES +
                RUNTIME_LIBRARIES):
        assert (bundle / "lib" / lib).is_file(), lib
        assert (build_dir / "bundle" / "lib" / lib).is_file(), lib
    assert (bundle / "data" / "app_icon.png").is_file()
    assert (bundle / "data" / "flutter_assets" / "assets" / "icons" /
            "splash_logo.png").is_file()

    dynamic = dynamic_section(bundle / "velmo")
    assert "[$ORIGIN/lib:$ORIGIN/../../lib]" in dynamic
    needed = [line.split("[")[1].rstrip("]") for line in dynamic.splitlines()
              if "(NEEDED)" in line]
    assert set(PLUGIN_LIBRARIES + ["libflutter_linux_gtk.so"]) <= set(needed)
    ldd = subprocess.run(["ldd", str(bundle / "velmo")],
                         capture_output=True, text=True).stdout
    assert "not found" not in ldd
    # Started through the link (no display): the libraries load, GTK stops.
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY")
           and not k.startswith("DBUS_")}
    run = subprocess.run([str(prefix / "bin" / "velmo")], env=env,
                         capture_output=True, text=True, timeout=60)
    assert "error while loading shared libraries" not in run.stderr
    assert "cannot open display" in run.stderr
    # libfolio finds the PDF library beside it; the engine needs nothing
    # of ours.
    for lib in RUNTIME_LIBRARIES:
        ldd = subprocess.run(["ldd", str(bundle / "lib" / lib)],
                             capture_output=True, text=True).stdout
        assert "not found" not in ldd, (lib, ldd)
    assert str(bundle / "lib" / "libpdfium.so") in subprocess.run(
        ["ldd", str(bundle / "lib" / "libfolio.so")], capture_output=True,
        text=True).stdout
    version = project_version(build_dir)
    assert subprocess.run([str(prefix / "bin" / "velmo"), "--version"],
                          env=env, capture_output=True, text=True,
                          timeout=60).stdout == f"velmo {version}\n"

    desktop_file = prefix / "share" / "applications" / "com.velmo.pro.desktop"
    metainfo = prefix / "share" / "metainfo" / "com.velmo.pro.metainfo.xml"
    for size in ICON_SIZES:
        icon = (prefix / "share" / "icons" / "hicolor" / f"{size}x{size}" /
                "apps" / "com.velmo.pro.png")
        assert png_size(icon) == (size, size)
    assert f'<release version="{version}"' in metainfo.read_text()
    subprocess.run(["desktop-file-validate", str(desktop_file)], check=True)
    subprocess.run(["appstreamcli", "validate", "--no-net", str(metainfo)],
                   check=True, capture_output=True)
    entry = desktop_file.read_text()
    assert "Exec=velmo %u\n" in entry
    assert "MimeType=x-scheme-handler/velmo;\n" in entry
    assert "Icon=com.velmo.pro\n" in entry
    assert "DBusActivatable" not in entry


# The window's own pixels are read through the X server.
@pytest.mark.backends("x11")
def test_first_frame_shows_the_splash_logo(start_velmo, tmp_path):
    app = start_velmo()
    app.dart.wait_connected()
    wid = app.wait_window()
    assert_splash_shown(app.env, wid, tmp_path)


def test_run_command_writes_a_screenshot_of_the_window(build_dir, tmp_path):
    shot = tmp_path / "shot.png"
    env = {k: v for k, v in os.environ.items()
           if k not in ("DISPLAY", "WAYLAND_DISPLAY")
           and not k.startswith("DBUS_")}
    env.update(VELMO_BUILD_DIR=str(build_dir), VELMO_SCREENSHOT=str(shot))
    out = subprocess.run([os.path.join(REPO, "scripts", "run.sh")], env=env,
                         capture_output=True, text=True, timeout=600)
    assert out.returncode == 0, out.stdout + out.stderr
    assert f"screenshot: {shot}" in out.stdout
    with open(shot, "rb") as f:
        assert f.read(8) == b"\x89PNG\r\n\x1a\n"
    # The window manager drew the title it was given.
    assert os.path.getsize(shot) > 1000
