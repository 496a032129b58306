""""isUserVisible" behind a locked screen: logind's "LockedHint" of the
session (python3-dbusmock's logind), or, where logind does not say, the
screen saver's org.freedesktop.ScreenSaver (a dbusmock of its own)."""

import contextlib

import pytest

import desktop
from desktop_bus import (  # noqa: F401 (fixtures)
    logind, screensaver, session_client, system_client, wait_for_value)
from test_raise import visible


@pytest.mark.compositor("mutter")  # a seat, so the window can be focused
def test_a_locked_session_is_not_looking(start_velmo, backend, tmp_path,
                                         system_bus_env, logind, screensaver,
                                         session_client):
    session = logind.add_session("c7")
    env = dict(system_bus_env, XDG_SESSION_ID="c7")
    with desktop.WindowManager(tmp_path, env) if backend == "x11" else \
            contextlib.nullcontext():
        app = start_velmo(env=env)
        app.dart.wait_connected()
        app.wait_window()

        def expect(value, what):
            wait_for_value(lambda: visible(app), value, what=what)

        expect(True, "the focused window")
        logind.set_locked_hint(session, True)
        expect(False, "the locked session to hide the window")
        logind.set_locked_hint(session, False)
        expect(True, "the unlocked session")

        # logind says the session is not locked: the screen saver is not
        # asked. Once velmo answered the ping, its signal is on velmo's
        # main loop, ahead of the next question.
        screensaver.set_active(True)
        session_client.ping(session_client.connection_of_pid(app.pid))
        assert visible(app) is True
        # Without logind, the screen saver decides.
        logind.stop()
        expect(False, "the active screen saver, logind gone")
        screensaver.set_active(False)
        expect(True, "the screen saver gone off")
        screensaver.set_active(True)
        expect(False, "the screen saver on again")
        screensaver.stop()
        expect(True, "the screen saver gone")

