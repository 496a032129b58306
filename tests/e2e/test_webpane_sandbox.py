"""The web processes of every view run in WebKit's sandbox: namespaces of
their own (bubblewrap), in which a page's process sees neither the host's
processes, nor its network interfaces, nor its home folder."""

import os
import shutil
from pathlib import Path

import pytest

import standard_codec as c
from webpane_driver import Webpane, start_host, webpane  # noqa: F401

# Namespaces the sandbox always gives the web process. (Run as root,
# bubblewrap makes no user namespace; X11 shared memory keeps the IPC one.)
SEPARATE = ("mnt", "pid", "net", "uts")


def namespaces(pid):
    return {ns: os.readlink(f"/proc/{pid}/ns/{ns}") for ns in SEPARATE}


def test_web_processes_run_in_namespaces_of_their_own(webpane):
    host = namespaces(webpane.app.pid)
    home = Path(webpane.app.env["HOME"])
    marker = home / "private-note.txt"
    marker.write_text("not for pages")
    for view_id, options in (("sandboxed", {}),
                             ("sandboxed bridge", {"bridgeName": "velmo"})):
        before = set(webpane.web_processes())
        webpane.attach(view_id, html="<title>inside</title>", **options)
        webpane.wait_loaded(view_id, "about:blank")
        [pid] = set(webpane.web_processes()) - before
        inside = namespaces(pid)
        assert [ns for ns in SEPARATE if inside[ns] == host[ns]] == []
        # The process's own view of the file system has no home folder.
        root = Path(f"/proc/{pid}/root")
        assert (root / "usr").is_dir()
        assert not (root / marker.relative_to("/")).exists()
        webpane.detach(view_id)


NO_NAMESPACES = ("bwrap: No permissions to create new namespace, likely "
                 "because the kernel does not allow non-privileged user "
                 "namespaces.")


@pytest.mark.skipif(os.geteuid() != 0 or not shutil.which("unshare"),
                    reason="needs root to put another bubblewrap in place")
@pytest.mark.backends("x11")
def test_a_machine_that_cannot_sandbox_gets_no_views(tmp_path, velmo_path,
                                                     backend):
    # bubblewrap as on a machine that forbids its namespaces, for this host
    # only (a mount namespace of its own). WebKit would abort the host.
    fake = tmp_path / "bwrap"
    fake.write_text(f"#!/bin/sh\necho '{NO_NAMESPACES}' >&2\nexit 1\n")
    fake.chmod(0o755)
    host = tmp_path / "host.sh"
    host.write_text(
        "#!/bin/sh\nexec unshare --mount sh -c "
        f"'mount --bind {fake} /usr/bin/bwrap && exec {velmo_path}'\n")
    host.chmod(0o755)
    directory = tmp_path / "run"
    directory.mkdir()
    app, stop = start_host(directory, host, backend)
    try:
        webpane = Webpane(app)
        refused = c.Error("unavailable", "web processes cannot run in "
                          "WebKit's sandbox on this machine", None)
        for view_id in ("first", "second"):
            assert webpane.call("attach", {
                "id": view_id, "html": "<p>x</p>"}) == refused
        assert webpane.alive()
        assert app.log().count(
            "webpane: web processes cannot run in WebKit's sandbox here "
            f"({NO_NAMESPACES}); no web view will be made") == 1
    finally:
        stop()
