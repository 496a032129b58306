"""`velmo --hidden`: the first instance starts in the tray when a tray host
is there to bring the window back, and shows its window as usual when none
is (under X11 also with xfce4-panel's tray, clicked with xdotool)."""

import subprocess

import pytest
from gi.repository import GLib

import desktop
from desktop_bus import session_client, watcher  # noqa: F401 (fixtures)
from test_raise import later_launch
from test_tray import ITEM, ITEM_PATH, MENU, MENU_PATH, TRAY, click, \
    item_name
from test_velmo_host import take_pending

KEPT = "start_in_tray: window kept in the tray"
SHOWN = "start_in_tray: window shown: "


def start_hidden(start_velmo, env, *args):
    """Starts velmo with `args` and returns once its first frame is drawn."""
    app = start_velmo(*args, env=dict(env, G_MESSAGES_DEBUG="all"))
    app.dart.wait_connected()
    app.dart.wait_first_frame()
    return app


def kept_in_the_tray(app):
    desktop.wait_for(lambda: KEPT in app.log(), what="the window kept back")
    assert app.windows() == []


def activate(client, app):
    client.call(item_name(app), ITEM_PATH, ITEM, "Activate",
                GLib.Variant("(ii)", (0, 0)))


def show_velmo(client, app):
    client.call(item_name(app), MENU_PATH, MENU, "Event",
                GLib.Variant("(isvu)", click(1)))


@pytest.mark.parametrize("args, bring_up", [
    (("--hidden",), "a later launch with --hidden"),
    (("velmo:x", "--hidden"), "the tray item"),
    (("--hidden", "velmo:x"), "Show Velmo"),
    (("--hidden",), "the tray going away"),
])
def test_started_in_the_tray(start_velmo, desktop_env, watcher,
                             session_client, args, bring_up):
    tray = watcher()
    app = start_hidden(start_velmo, desktop_env, *args)
    kept_in_the_tray(app)
    assert app.dart.start_info["entrypointArguments"] == list(args)
    assert take_pending(app.dart) == ["velmo:x"] * ("velmo:x" in args)

    {"a later launch with --hidden":
        lambda: later_launch(start_velmo, "--hidden"),
     "the tray item": lambda: activate(session_client, app),
     "Show Velmo": lambda: show_velmo(session_client, app),
     "the tray going away": tray.stop}[bring_up]()
    app.wait_window()
    went_away = bring_up == "the tray going away"
    assert (SHOWN in app.log()) == went_away
    assert (SHOWN + "the tray went away" in app.log()) == went_away


def test_without_a_tray_the_window_shows(start_velmo, desktop_env):
    app = start_hidden(start_velmo, desktop_env, "--hidden")
    app.wait_window()
    assert SHOWN + "no tray to bring it back" in app.log()
    assert KEPT not in app.log()


@pytest.mark.backends("x11")
def test_started_in_xfce4_panels_tray(start_velmo, desktop_env, tmp_path):
    with desktop.TrayPanel(tmp_path, desktop_env):
        app = start_hidden(start_velmo, desktop_env, "--hidden")
        kept_in_the_tray(app)
        app.dart.wait_for_call(TRAY, "onAvailabilityChanged")
        # The only item in the panel's tray, at its left end. The panel
        # draws it a while after the item registered, so a click may come
        # too early; clicking again once the window is up only reveals it.
        middle = str(desktop.TrayPanel.SIZE // 2)

        def click_the_item():
            subprocess.run(["xdotool", "mousemove", middle, middle, "click",
                            "1"], env=desktop_env, check=True, timeout=15)
            try:
                return app.wait_window(timeout=1)
            except TimeoutError:
                return None

        desktop.wait_for(click_the_item, 15, "a window brought up by a click")
        assert SHOWN not in app.log()  # brought up by the click
