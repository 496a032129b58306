"""A private desktop for end-to-end tests: an Xvfb display or a headless
Wayland compositor, D-Bus buses with configurations written here, a window
manager, and X11 and Wayland queries.

Every piece is a context manager that stops what it started, also when the
test fails; the fixtures in conftest.py wrap them per test.
"""

import os
import re
import shutil
import signal
import subprocess
import time

BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>{bus_type}</type>
  <listen>unix:dir={directory}</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
{extra}  </policy>
</busconfig>
"""


def _stop(proc, timeout=5):
    """Ends a process we started: SIGTERM, then SIGKILL."""
    if proc is None or proc.poll() is not None:
        return
    proc.terminate()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def wait_for(predicate, timeout=15.0, what="a condition", interval=0.05):
    """Polls `predicate` until it returns a true value, which is returned."""
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"timed out waiting for {what}")
        time.sleep(interval)


class Display:
    """An Xvfb server on a free display number."""

    def __init__(self, directory, size="1280x800x24"):
        self.directory = str(directory)
        self.size = size
        self.proc = None
        self.name = None

    def __enter__(self):
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", self.size,
             "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.directory, "xvfb.log"), "wb"))
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            number = f.readline().strip()
        if not number:
            _stop(self.proc)
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        return self

    def env(self):
        """What a client needs to use this display."""
        return {"DISPLAY": self.name, "GDK_BACKEND": "x11"}

    def __exit__(self, *exc):
        _stop(self.proc)


def runtime_dir(directory):
    """The private XDG_RUNTIME_DIR under `directory` (made 0700)."""
    path = os.path.join(str(directory), "runtime")
    os.makedirs(path, exist_ok=True)
    os.chmod(path, 0o700)
    return path


class Compositor:
    """A headless Wayland compositor with its socket in the private runtime
    folder of `directory`.

    weston (the default) has no seat, so no window there is ever active, and
    no xdg_activation_v1; mutter has both and GNOME's focus rules, and runs
    on a session bus of its own so it leaves the test's bus alone. Clients
    get WAYLAND_DEBUG=client: what GTK asked the compositor for is then in
    their log (see `toplevels`)."""

    def __init__(self, directory, kind="weston", size=(1440, 900)):
        self.directory = str(directory)
        self.kind = kind
        self.size = size
        self.runtime = None
        self.name = f"wayland-velmo-{os.getpid()}"
        self.proc = None
        self.bus = None
        self.remote = None

    def __enter__(self):
        self.runtime = runtime_dir(self.directory)
        env = {k: v for k, v in os.environ.items()
               if not k.startswith(("WAYLAND_", "DISPLAY", "DBUS_", "XDG_"))}
        env["XDG_RUNTIME_DIR"] = self.runtime
        width, height = self.size
        if self.kind == "weston":
            argv = ["weston", "--backend=headless-backend.so",
                    f"--socket={self.name}", "--idle-time=0",
                    f"--width={width}", f"--height={height}", "--debug",
                    "--use-pixman"]
        elif self.kind == "mutter":
            self.bus = Bus(os.path.join(self.directory, "mutter"),
                           "session").__enter__()
            env["DBUS_SESSION_BUS_ADDRESS"] = self.bus.address
            env["GSETTINGS_BACKEND"] = "memory"
            argv = ["mutter", "--headless", "--wayland", "--no-x11",
                    "--virtual-monitor", f"{width}x{height}",
                    "--wayland-display", self.name]
        else:
            raise ValueError(f"unknown compositor {self.kind}")
        self.proc = subprocess.Popen(
            argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.directory, f"{self.kind}.log"),
                        "wb"))
        socket = os.path.join(self.runtime, self.name)
        try:
            wait_for(lambda: os.path.exists(socket) or self.proc.poll()
                     is not None, 30, f"{self.kind}'s socket")
            if self.proc.poll() is not None:
                raise RuntimeError(f"{self.kind} did not start")
            if self.kind == "mutter":
                self._add_keyboard()
        except BaseException:
            self.__exit__()
            raise
        return self

    def _add_keyboard(self):
        """Gives headless mutter's seat a keyboard: a remote-desktop session
        (alive while our connection is) whose virtual keyboard appears at its
        first key. GTK counts a Wayland window as active only while it has
        the keyboard focus."""
        from gi.repository import Gio, GLib
        self.remote = Gio.DBusConnection.new_for_address_sync(
            self.bus.address,
            Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT |
            Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION, None, None)
        service = "org.gnome.Mutter.RemoteDesktop"

        def call(dest, path, interface, method, args=None):
            return self.remote.call_sync(dest, path, interface, method, args,
                                         None, 0, 15000, None).unpack()

        wait_for(lambda: call("org.freedesktop.DBus", "/org/freedesktop/DBus",
                              "org.freedesktop.DBus", "NameHasOwner",
                              GLib.Variant("(s)", (service,)))[0],
                 30, "mutter's remote desktop")
        path = call(service, "/org/gnome/Mutter/RemoteDesktop", service,
                    "CreateSession")[0]
        session = f"{service}.Session"
        call(service, path, session, "Start")
        for pressed in (True, False):  # Shift
            call(service, path, session, "NotifyKeyboardKeysym",
                 GLib.Variant("(ub)", (0xffe1, pressed)))

    def env(self):
        return {"WAYLAND_DISPLAY": self.name, "GDK_BACKEND": "wayland",
                "XDG_RUNTIME_DIR": self.runtime, "WAYLAND_DEBUG": "client"}

    def __exit__(self, *exc):
        if self.remote is not None:
            self.remote.close_sync(None)
            self.remote = None
        _stop(self.proc)
        if self.bus is not None:
            self.bus.__exit__()


_TOPLEVEL_CREATED = re.compile(r"-> xdg_surface@\d+\.get_toplevel\("
                               r"new id xdg_toplevel@(\d+)\)")
_TOPLEVEL_DESTROYED = re.compile(r"-> xdg_toplevel@(\d+)\.destroy\(\)")


def toplevels(log):
    """The xdg_toplevel ids a Wayland client (run with WAYLAND_DEBUG) has
    mapped and not unmapped yet, from its log: GTK makes the toplevel when it
    maps a window and destroys it when it unmaps it."""
    live = []
    for line in log.splitlines():
        created = _TOPLEVEL_CREATED.search(line)
        if created:
            live.append(int(created.group(1)))
            continue
        destroyed = _TOPLEVEL_DESTROYED.search(line)
        if destroyed and int(destroyed.group(1)) in live:
            live.remove(int(destroyed.group(1)))
    return live


def wayland_requests(log, request):
    """The argument texts of every `request` ("xdg_toplevel.set_title") a
    client with WAYLAND_DEBUG made, in order."""
    interface, name = request.split(".")
    pattern = re.compile(rf"-> {interface}@\d+\.{name}\((.*)\)$")
    return [m.group(1) for m in map(pattern.search, log.splitlines()) if m]


class Bus:
    """A private dbus-daemon of the given type ("session" or "system").
    `deny_own` lists names no client may own on it."""

    def __init__(self, directory, bus_type="session", deny_own=()):
        self.directory = os.path.join(str(directory), f"{bus_type}-bus")
        self.bus_type = bus_type
        self.deny_own = deny_own
        self.proc = None
        self.address = None

    def __enter__(self):
        os.makedirs(self.directory, exist_ok=True)
        extra = "".join(f'    <deny own="{name}"/>\n' for name in self.deny_own)
        config = os.path.join(self.directory, "bus.conf")
        with open(config, "w") as f:
            f.write(BUS_CONFIG.format(bus_type=self.bus_type,
                                      directory=self.directory, extra=extra))
        read_fd, write_fd = os.pipe()
        self.proc = subprocess.Popen(
            ["dbus-daemon", "--nofork", f"--config-file={config}",
             f"--print-address={write_fd}"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.directory, "daemon.log"), "wb"))
        os.close(write_fd)
        with os.fdopen(read_fd) as f:
            self.address = f.readline().strip()
        if not self.address:
            _stop(self.proc)
            raise RuntimeError(f"dbus-daemon ({self.bus_type}) did not start")
        return self

    def __exit__(self, *exc):
        _stop(self.proc)


WINDOW_MANAGERS = {
    # name: (command, the _NET_WM_NAME it sets)
    "openbox": (["openbox", "--sm-disable"], "Openbox"),
    "xfwm4": (["xfwm4", "--compositor=off", "--sm-client-disable"], "Xfwm4"),
}


class WindowManager:
    """A window manager of WINDOW_MANAGERS on a display; ready once it has
    claimed the EWMH check window."""

    def __init__(self, directory, env, name="openbox"):
        self.directory = str(directory)
        self.env = env
        self.name = name
        self.proc = None

    def __enter__(self):
        argv, wm = WINDOW_MANAGERS[self.name]
        self.proc = subprocess.Popen(
            argv, env=self.env, stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.directory, f"{self.name}.log"),
                        "wb"))
        wait_for(lambda: wm_name(self.env) == wm, 15, "the window manager")
        return self

    def __exit__(self, *exc):
        _stop(self.proc)


PANEL_CONFIG = """<?xml version="1.0" encoding="UTF-8"?>
<channel name="xfce4-panel" version="1.0">
  <property name="configver" type="int" value="2"/>
  <property name="panels" type="array">
    <value type="int" value="1"/>
    <property name="panel-1" type="empty">
      <property name="position" type="string" value="p=6;x=0;y=0"/>
      <property name="position-locked" type="bool" value="true"/>
      <property name="length" type="uint" value="100"/>
      <property name="size" type="uint" value="{size}"/>
      <property name="plugin-ids" type="array">
        <value type="int" value="1"/>
      </property>
    </property>
  </property>
  <property name="plugins" type="empty">
    <property name="plugin-1" type="string" value="systray"/>
  </property>
</channel>
"""


class TrayPanel:
    """xfce4-panel on an X11 display, holding only its system tray, which is
    also the StatusNotifierWatcher and the host that shows items. The
    panel reads its settings from an xfconfd of its own, given a
    configuration in the environment's XDG_CONFIG_HOME (no first-start
    dialog). The panel is SIZE pixels high along the top of the screen."""

    SIZE = 30

    def __init__(self, directory, env):
        self.directory = str(directory)
        self.env = env
        self.procs = []

    def _start(self, argv, log):
        self.procs.append(subprocess.Popen(
            argv, env=self.env, stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=open(os.path.join(self.directory, log), "wb")))

    def __enter__(self):
        channels = os.path.join(self.env["XDG_CONFIG_HOME"], "xfce4", "xfconf",
                                "xfce-perchannel-xml")
        os.makedirs(channels, exist_ok=True)
        with open(os.path.join(channels, "xfce4-panel.xml"), "w") as f:
            f.write(PANEL_CONFIG.format(size=self.SIZE))
        try:
            daemons = [os.path.join(d, "xfce4", "xfconf", "xfconfd")
                       for d in ("/usr/lib/x86_64-linux-gnu", "/usr/lib")]
            self._start([next(d for d in daemons if os.path.exists(d))],
                        "xfconfd.log")
            wait_for(lambda: _has_owner(self.env, "org.xfce.Xfconf"), 15,
                     "xfconfd")
            self._start(["xfce4-panel", "--disable-wm-check"], "panel.log")
            wait_for(lambda: _has_owner(self.env,
                                        "org.kde.StatusNotifierWatcher"), 30,
                     "the panel's tray")
        except BaseException:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        for proc in reversed(self.procs):
            _stop(proc)


def _has_owner(env, name):
    out = subprocess.run(
        ["dbus-send", "--session", "--print-reply",
         "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
         "org.freedesktop.DBus.NameHasOwner", f"string:{name}"],
        env=env, capture_output=True, text=True, timeout=15)
    return "boolean true" in out.stdout


def _x(env, *args):
    return subprocess.run(list(args), env=env, capture_output=True, text=True,
                          timeout=15)


def wm_name(env):
    """The _NET_WM_NAME of the running window manager, or None."""
    check = _x(env, "xprop", "-root", "-notype", "_NET_SUPPORTING_WM_CHECK")
    if "window id #" not in check.stdout:
        return None
    wid = check.stdout.split("#")[-1].strip()
    name = _x(env, "xprop", "-id", wid, "-notype", "_NET_WM_NAME")
    if "=" not in name.stdout:
        return None
    return name.stdout.split("=", 1)[1].strip().strip('"')


def windows_of(env, pid):
    """Ids of the top-level X11 windows that process `pid` has mapped."""
    out = _x(env, "xdotool", "search", "--onlyvisible", "--pid", str(pid))
    return [int(w) for w in out.stdout.split()]


def all_windows_of(env, pid):
    """Ids of every X11 window of `pid`, mapped or not."""
    out = _x(env, "xdotool", "search", "--pid", str(pid))
    return [int(w) for w in out.stdout.split()]


def window_property(env, wid, name):
    """The text of one property of a window, as xprop prints it after '=',
    or None when it is not set."""
    out = _x(env, "xprop", "-id", str(wid), "-notype", name)
    if "=" not in out.stdout:
        return None
    return out.stdout.split("=", 1)[1].strip()


def window_title(env, wid):
    out = _x(env, "xdotool", "getwindowname", str(wid))
    return out.stdout.strip() if out.returncode == 0 else None


def screenshot(env, path):
    """Writes a PNG of the whole screen to `path`: under X11 with
    ImageMagick, under Wayland with weston's screenshooter (weston only, as
    started here with --debug)."""
    if env.get("GDK_BACKEND") != "wayland":
        _x(env, "import", "-window", "root", str(path))
        return os.path.exists(path)
    # It names the file itself, in its working folder.
    folder = os.path.join(os.path.dirname(os.path.abspath(path)), "shooter")
    os.makedirs(folder, exist_ok=True)
    client_env = {k: v for k, v in env.items() if k != "WAYLAND_DEBUG"}
    subprocess.run(["weston-screenshooter"], env=client_env, cwd=folder,
                   capture_output=True, timeout=30)
    shots = sorted(os.listdir(folder))
    if not shots:
        return False
    os.replace(os.path.join(folder, shots[-1]), path)
    return True


def have(program):
    return shutil.which(program) is not None
