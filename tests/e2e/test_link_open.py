"""Links delivered by org.freedesktop.Application.Open (what
`gapplication launch` and launchers that activate over D-Bus send) take the
road of a later launch's link: one per call, the same queue and limits, and
the window brought up."""

import subprocess

from test_velmo_host import LINKS, REGISTRARS, take_pending


def open_uris(env, *uris):
    """Calls Open on the running instance; returns once it was handled."""
    subprocess.run(
        ["gdbus", "call", "--session", "--dest", "com.velmo.pro",
         "--object-path", "/com/velmo/pro", "--method",
         "org.freedesktop.Application.Open", repr(list(uris)), "{}"],
        env=env, check=True, capture_output=True, timeout=15)


def test_links_by_open(start_velmo, desktop_env):
    app = start_velmo()
    dart = app.dart
    # Held at the first frame: only the activation that comes with Open
    # shows the window.
    dart.wait_connected(hold_first_frame=True)
    dart.wait_until(lambda: len(dart.registrars) == len(REGISTRARS))
    assert app.windows() == []

    # Not listening yet: held, the first qualifying link of each call only,
    # at most eight.
    open_uris(desktop_env, "https://velmo.example/x", "velmo:", "VELMO:One",
              "velmo:two")
    app.wait_window()
    for n in range(8):
        open_uris(desktop_env, f"velmo:{n}")
    assert take_pending(dart) == ["VELMO:One"] + [f"velmo:{n}"
                                                  for n in range(7)]

    # Listening: sent at once.
    open_uris(desktop_env, "velmo:late")
    assert dart.wait_for_call(LINKS, "open").args == "velmo:late"
    assert take_pending(dart) == []
    assert len(app.windows()) == 1
