"""Bringing the window to the user when another process asks: a later
launch, the tray item, its menu, Dart's "reveal". Under X11 with the window
managers' quirks (openbox leaves a window on another desktop where it is,
xfwm4 a shaded window shaded), under Wayland with the activation token the
asking process hands over (mutter, which offers xdg_activation_v1; weston
does not)."""

import re
import subprocess

import pytest
from gi.repository import GLib

import desktop
import standard_codec as c
from desktop_bus import session_client, wait_for_value  # noqa: F401
from test_tray import ITEM, ITEM_PATH, MENU, MENU_PATH, click, item_name, \
    start_with_item
from test_velmo_host import sync_with_primary

VISIBILITY = "com.velmo.pro/window_visibility"
TRAY = "com.velmo.pro/tray"
ACTIVATE = re.compile(r"-> xdg_activation_v1@\d+\.activate\(\"([^\"]*)\", "
                      r"wl_surface@(\d+)\)")
XDG_SURFACE = re.compile(r"-> xdg_wm_base@\d+\.get_xdg_surface\(new id "
                         r"xdg_surface@\d+, wl_surface@(\d+)\)")


def visible(app):
    reply = app.dart.call(VISIBILITY, "isUserVisible")
    assert isinstance(reply, c.Success), reply
    return reply.value


def activations(app):
    """(token, surface id) of each xdg-activation request the app made."""
    return [(m.group(1), int(m.group(2)))
            for m in map(ACTIVATE.search, app.log().splitlines()) if m]


def window_surface(app):
    """The wl_surface of the app's (only) top-level window."""
    return [int(m.group(1))
            for m in map(XDG_SURFACE.search, app.log().splitlines()) if m][0]


def later_launch(start_velmo, *args, env=None):
    app = start_velmo(*args, env=env)
    assert app.wait_exit() == 0
    sync_with_primary(app.env)


def current_desktop(env):
    out = subprocess.run(["xprop", "-root", "-notype", "_NET_CURRENT_DESKTOP"],
                         env=env, capture_output=True, text=True, timeout=15)
    return out.stdout.split("=", 1)[-1].strip()


def roads_back(app, start_velmo, session_client):
    """Every way the window is brought back to the user, by name."""
    name = item_name(app)
    return {
        "the tray item": lambda: session_client.call(
            name, ITEM_PATH, ITEM, "Activate", GLib.Variant("(ii)", (0, 0))),
        "Show Velmo": lambda: session_client.call(
            name, MENU_PATH, MENU, "Event", GLib.Variant("(isvu)", click(1))),
        "Dart's reveal": lambda: app.dart.call(TRAY, "reveal"),
        "a later launch": lambda: later_launch(start_velmo),
        "a later launch with a link": lambda: later_launch(start_velmo,
                                                           "velmo:x"),
    }


def wm_state(env, wid):
    return desktop.window_property(env, wid, "_NET_WM_STATE") or ""


# Ways the window leaves the user under X11 ({wid}: its id).
SHADE = ("wmctrl", "-i", "-r", "{wid}", "-b", "add,shaded")
MINIMIZE = ("xdotool", "windowminimize", "--sync", "{wid}")
TO_SECOND_DESKTOP = ("wmctrl", "-i", "-r", "{wid}", "-t", "1")


@pytest.mark.window_managers("openbox", "xfwm4")
@pytest.mark.parametrize("away", [
    # openbox leaves a window on another desktop where it is.
    (TO_SECOND_DESKTOP,),
    # All at once, as a user may leave it; xfwm4 keeps a shaded window
    # shaded when it is activated.
    (SHADE, MINIMIZE, TO_SECOND_DESKTOP),
], ids=["on-another-desktop", "shaded-minimized-elsewhere"])
def test_every_road_brings_the_window_back(
        start_velmo, window_manager, desktop_env, session_client, away):
    app = start_with_item(start_velmo, session_client)
    wid = app.wait_window()
    wait_for_value(lambda: visible(app), True, what="the focused window")

    def where():
        state = wm_state(desktop_env, wid)
        return ("SHADED" in state, "HIDDEN" in state,
                desktop.window_property(desktop_env, wid, "_NET_WM_DESKTOP"))

    for what, raise_window in roads_back(app, start_velmo,
                                         session_client).items():
        for argv in away:
            subprocess.run([a.format(wid=wid) for a in argv],
                           env=desktop_env, check=True, timeout=15)
        desktop.wait_for(
            lambda: (where()[0], where()[2]) == (SHADE in away, "1"),
            what="the window to be put away")
        wait_for_value(lambda: visible(app), False, what="the window away")
        raise_window()
        # The window comes to the user, not the user to the window.
        wait_for_value(lambda: (where(), visible(app)),
                       ((False, False, "0"), True),
                       what=f"{what} to bring the window back")
        assert current_desktop(desktop_env) == "0"


@pytest.mark.backends("wayland")
@pytest.mark.compositor("mutter")
@pytest.mark.parametrize("variable, args", [
    ("XDG_ACTIVATION_TOKEN", ()),
    ("DESKTOP_STARTUP_ID", ("velmo:x",)),
], ids=["xdg-activation-token", "startup-id-and-link"])
def test_a_later_launch_raises_with_the_launchers_token(
        start_velmo, desktop_env, variable, args):
    first = start_velmo()
    first.dart.wait_connected()
    first.wait_window()
    surface = window_surface(first)

    token = f"velmo-test-{variable.lower()}"
    later_launch(start_velmo, *args,
                 env=dict(desktop_env, **{variable: token}))
    desktop.wait_for(lambda: (token, surface) in activations(first),
                     what="the window to be activated with the token")
    assert [t for t, _ in activations(first)].count(token) == 1


@pytest.mark.backends("wayland")
@pytest.mark.compositor("mutter")
def test_the_tray_hosts_token_is_used_once(start_velmo, session_client):
    app = start_with_item(start_velmo, session_client)
    app.wait_window()
    surface = window_surface(app)
    name = item_name(app)

    def activate():
        assert session_client.call(name, ITEM_PATH, ITEM, "Activate",
                                   GLib.Variant("(ii)", (0, 0))) == ()

    assert session_client.call(name, ITEM_PATH, ITEM,
                               "ProvideXdgActivationToken",
                               GLib.Variant("(s)", ("from-the-tray",))) == ()
    activate()
    desktop.wait_for(lambda: ("from-the-tray", surface) in activations(app),
                     what="the window to be activated with the tray's token")
    # Without a new token GTK asks the compositor for one of its own.
    activate()
    desktop.wait_for(lambda: len(activations(app)) == 2,
                     what="the second activation")
    assert activations(app)[1][0] != "from-the-tray"


@pytest.mark.backends("wayland")
@pytest.mark.compositor("mutter")
def test_visibility_under_wayland(start_velmo, desktop_env):
    app = start_velmo()
    dart = app.dart
    dart.wait_connected(hold_first_frame=True)
    # Not mapped before the first frame.
    wait_for_value(lambda: visible(app), False, what="an answer")
    dart.release_first_frame()
    app.wait_window()
    wait_for_value(lambda: visible(app), True, what="the focused window")

    # Another application's window takes the focus, and gives it back when
    # it goes.
    other = subprocess.Popen(
        ["/usr/bin/python3", "-c",
         "import gi; gi.require_version('Gtk', '3.0');"
         "from gi.repository import Gtk; w = Gtk.Window(title='other');"
         "w.show(); Gtk.main()"],
        env=desktop_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_value(lambda: visible(app), False,
                       what="another window to take the focus")
    finally:
        desktop._stop(other)
    wait_for_value(lambda: visible(app), True, what="the focus to come back")
