"""Fixtures of the end-to-end suite.

Per test: `display` (Xvfb, or a headless Wayland compositor), `session_bus`,
`system_bus` (private dbus-daemons), `desktop_env` (environment pointing at
them, with a private home), `system_bus_env` (the same plus the system bus),
`window_manager` (openbox or xfwm4, X11 only), and `launch`, which starts a
program with a Dart side attached and stops it at the end. Everything is
stopped even when the test fails.

Every test that uses the desktop runs once per backend, named after it
(test_x[x11], test_x[wayland]); `@pytest.mark.backends("x11")` keeps a test
whose behaviour exists only under X11 to that backend. Under Wayland the
compositor is weston unless `@pytest.mark.compositor("mutter")` asks for
one with a seat and xdg-activation. A test that uses `window_manager` runs
under X11 only, with openbox, or with each window manager that
`@pytest.mark.window_managers(...)` names (test_x[x11-xfwm4]).

A test fails when a program it launched logged a GLib critical of ours.
"""

import os
import re
import subprocess
import sys
from pathlib import Path

import pytest

sys.path.insert(0, os.path.dirname(__file__))

import desktop  # noqa: E402
from dart_side import DartSide  # noqa: E402

REPO = Path(__file__).resolve().parents[2]


@pytest.fixture(scope="session")
def build_dir():
    path = Path(os.environ.get("VELMO_BUILD_DIR", REPO / "build" / "release"))
    if not path.is_dir():
        pytest.fail(f"no build at {path}; set VELMO_BUILD_DIR")
    return path


@pytest.fixture(scope="session")
def velmo_path(build_dir):
    return build_dir / "bundle" / "velmo"


BACKENDS = ("x11", "wayland")

# GTK's own complaint when a compositor offers no seat (weston's headless
# backend): it asks for the seat's keyboard without checking there is one.
# And a sandboxed WebKit web process's, under Wayland, when its view goes
# while it is still starting: WebKit ends the view's D-Bus proxy, and the
# process's own bus calls then fail.
NOT_OURS = re.compile(r"Gdk-CRITICAL \*\*: [\d:.]+: gdk_seat_get_keyboard: "
                      r"assertion 'GDK_IS_SEAT \(seat\)' failed$|"
                      r"^\(WebKitWebProcess:\d+\): GLib-GIO-CRITICAL \*\*: "
                      r"[\d:.]+: Error while sending \w+\(\) message: "
                      r"The connection is closed$")


def pytest_configure(config):
    for line in (
            "backends(*names): the display backends a test runs under",
            "compositor(kind): the Wayland compositor (weston, mutter)",
            "window_managers(*names): the window managers a test runs under"):
        config.addinivalue_line("markers", line)


def _marked(metafunc, name, default):
    marker = metafunc.definition.get_closest_marker(name)
    return marker.args if marker else default


def pytest_generate_tests(metafunc):
    # Module scope, so that a module's shared velmo is started once per
    # backend and its tests run grouped by backend.
    if "backend" in metafunc.fixturenames:
        default = ("x11",) if "window_manager" in metafunc.fixturenames \
            else BACKENDS
        metafunc.parametrize("backend", _marked(metafunc, "backends", default),
                             scope="module")
    if "wm" in metafunc.fixturenames:
        metafunc.parametrize("wm", _marked(metafunc, "window_managers",
                                           ("openbox",)))


def criticals(log):
    """The GLib criticals in a program's log that are ours to answer for."""
    return [line for line in log.splitlines()
            if "CRITICAL **" in line and not NOT_OURS.search(line)]


@pytest.fixture
def compositor_kind(request):
    marker = request.node.get_closest_marker("compositor")
    return marker.args[0] if marker else "weston"


@pytest.fixture
def display(tmp_path, backend, request):
    """The display server of the test's backend; its env() says how to
    reach it."""
    if backend == "x11":
        server = desktop.Display(tmp_path)
    else:
        server = desktop.Compositor(
            tmp_path, request.getfixturevalue("compositor_kind"))
    with server as d:
        yield d


@pytest.fixture
def session_bus(tmp_path):
    with desktop.Bus(tmp_path, "session") as bus:
        yield bus


@pytest.fixture
def system_bus(tmp_path):
    with desktop.Bus(tmp_path, "system") as bus:
        yield bus


def private_env(tmp_path, display, session_bus):
    """Environment of a program on the private desktop."""
    env = {k: v for k, v in os.environ.items()
           if not k.startswith(("DBUS_", "WAYLAND_", "XDG_", "DISPLAY",
                                "GDK_", "GTK_"))}
    root = tmp_path / "home"
    for d in (root, root / ".config", root / ".local/share", root / ".cache"):
        d.mkdir(parents=True, exist_ok=True)
    env.update({
        "HOME": str(root),
        "XDG_RUNTIME_DIR": desktop.runtime_dir(tmp_path),
        "XDG_CONFIG_HOME": str(root / ".config"),
        "XDG_DATA_HOME": str(root / ".local/share"),
        "XDG_CACHE_HOME": str(root / ".cache"),
        "NO_AT_BRIDGE": "1",
        "GSETTINGS_BACKEND": "memory",
        "LC_ALL": "C.UTF-8",
    })
    env.update(display.env())
    if session_bus is not None:
        env["DBUS_SESSION_BUS_ADDRESS"] = session_bus.address
    return env


@pytest.fixture
def desktop_env(tmp_path, display, session_bus):
    return private_env(tmp_path, display, session_bus)


@pytest.fixture
def system_bus_env(desktop_env, system_bus):
    env = dict(desktop_env)
    env["DBUS_SYSTEM_BUS_ADDRESS"] = system_bus.address
    return env


@pytest.fixture
def window_manager(tmp_path, desktop_env, wm):
    with desktop.WindowManager(tmp_path, desktop_env, wm) as manager:
        yield manager


class App:
    """A started program, its log, and (optionally) its Dart side."""

    def __init__(self, argv, env, log_path, dart):
        self.argv = [str(a) for a in argv]
        self.log_path = log_path
        self.dart = dart
        self.env = dict(env)
        if dart is not None:
            self.env.update(dart.env())
        self.proc = subprocess.Popen(
            self.argv, env=self.env, stdin=subprocess.DEVNULL,
            stdout=open(log_path, "wb"), stderr=subprocess.STDOUT)

    @property
    def pid(self):
        return self.proc.pid

    @property
    def wayland(self):
        return self.env.get("GDK_BACKEND") == "wayland"

    def wait_exit(self, timeout=20):
        return self.proc.wait(timeout)

    def log(self):
        with open(self.log_path, "rb") as f:
            return f.read().decode("utf-8", "replace")

    def windows(self):
        """The program's mapped top-level windows: X11 ids, or under Wayland
        the ids of its xdg_toplevel objects."""
        if self.wayland:
            return desktop.toplevels(self.log())
        return desktop.windows_of(self.env, self.pid)

    def requests(self, request):
        """Under Wayland: the arguments of each `request` the program made
        ("xdg_toplevel.set_title")."""
        return desktop.wayland_requests(self.log(), request)

    def criticals(self):
        return criticals(self.log())

    def wait_window(self, timeout=15):
        return desktop.wait_for(self.windows, timeout, "a mapped window")[0]

    def stop(self):
        desktop._stop(self.proc)
        if self.dart is not None:
            self.dart.close()


@pytest.fixture
def launch(tmp_path, desktop_env):
    """launch(program, *args, dart=True, env=None) -> App. With dart=True
    the program gets its own Dart side (App.dart); call
    App.dart.wait_connected() before talking to it."""
    apps = []

    def start(program, *args, dart=True, env=None):
        n = len(apps)
        side = None
        if dart:
            directory = tmp_path / f"dart{n}"
            directory.mkdir()
            side = DartSide(directory)
        app = App([program, *args], env or desktop_env,
                  tmp_path / f"app{n}.log", side)
        apps.append(app)
        return app

    yield start
    for app in apps:
        app.stop()
    found = [line for app in apps for line in app.criticals()]
    if found:
        pytest.fail("criticals in the log:\n" + "\n".join(found))


@pytest.fixture
def start_velmo(launch, velmo_path):
    """start_velmo(*args, dart=True, env=None) -> App running the bundle's
    velmo. With a Dart side, wait for it with App.dart.wait_connected()."""

    def start(*args, dart=True, env=None):
        return launch(velmo_path, *args, dart=dart, env=env)

    return start
