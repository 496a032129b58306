"""Why a load failed and why a web process ended, as Dart hears it: the
"error" of "onLoadFailed" and the "reason" of "onWebProcessTerminated"."""

import os
import signal
import socket

import pytest

from web_site import WebSite, page
from webpane_driver import file_url, webpane  # noqa: F401


@pytest.fixture(scope="module")
def secure_site(tmp_path_factory):
    with WebSite({"/": page("<title>secure</title>")},
                 tls_dir=tmp_path_factory.mktemp("tls")) as site:
        yield site


def closed_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


# GLib's codes: G_TLS_ERROR_BAD_CERTIFICATE, G_IO_ERROR_CONNECTION_REFUSED,
# G_IO_ERROR_NOT_FOUND.
FAILURES = [
    # (case, url, domain, code, words of the message)
    ("untrusted certificate", "secure", "g-tls-error-quark", 2, "TLS"),
    ("refused connection", "closed", "g-io-error-quark", 39, "refused"),
    ("missing file", "missing", "g-io-error-quark", 1, "No such file"),
]


@pytest.mark.parametrize("case, url, domain, code, words", FAILURES,
                         ids=[row[0] for row in FAILURES])
@pytest.mark.parametrize("policy", [False, True], ids=["free", "policy"])
def test_a_failed_load_says_why(webpane, secure_site, tmp_path, case, url,
                                domain, code, words, policy):
    url = {"secure": secure_site.url("/"),
           "closed": f"http://127.0.0.1:{closed_port()}/",
           "missing": file_url(tmp_path / "missing.html")}[url]
    view_id = f"{case} {policy}"
    webpane.attach(view_id, url=url, navigationPolicy=policy)
    failed = webpane.wait_event(view_id, "onLoadFailed", {"url": url})
    error = failed["error"]
    assert (error["domain"], error["code"]) == (domain, code), error
    assert words in error["message"], error
    webpane.detach(view_id)


def test_an_ended_web_process_says_why(webpane):
    before = set(webpane.web_processes())
    webpane.attach("killed", html="<title>doomed</title>")
    webpane.wait_loaded("killed", "about:blank")
    for pid in set(webpane.web_processes()) - before:
        os.kill(pid, signal.SIGKILL)
    ended = webpane.wait_event("killed", "onWebProcessTerminated")
    assert ended == {"id": "killed", "reason": "crashed"}
    webpane.detach("killed")
