"""The web processes of every view run in WebKit's sandbox: namespaces of
their own (bubblewrap), in which a page's process sees neither the host's
processes, nor its network interfaces, nor its home folder."""

import os
from pathlib import Path

from webpane_driver import webpane  # noqa: F401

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
