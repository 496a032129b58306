"""Frames and the script bridge, tried as a page would try them: real pages
from two local servers (two ports, so two origins), frames of every kind
posting to the bridge by every road a script has.

Every attempt reports how its promise settled to the servers (an image
load, which any frame may make), as "ok:<value>" or "err:<text>"; Dart
answers each request that reaches it with "r-<message>"."""

import http.server
import threading
import time
from urllib.parse import parse_qsl, urlsplit

import pytest

import standard_codec as c
from webpane_driver import OK, send_page, webpane  # noqa: F401

REFUSED = "err:the bridge is not open to this frame's origin"
GONE = "err:the page that sent this message is gone"

# In every page: attempt(name, handler) posts `name` through `handler` and
# reports the outcome under that name.
HELPERS = """<script>
function report(name, outcome) {
  new Image().src = '{report}?' + encodeURIComponent(name) + '=' +
      encodeURIComponent(outcome);
}
function attempt(name, handler) {
  try {
    handler.postMessage(name).then(v => report(name, 'ok:' + v),
                                   e => report(name, 'err:' + e.message));
  } catch (e) {
    report(name, 'throw:' + e.message);
  }
}
function child(attributes) {
  const frame = document.createElement('iframe');
  Object.assign(frame, attributes);
  document.body.append(frame);
  return frame;
}
</script>"""

# A frame's own document posting through its own window's handler.
SELF = "<body><script>attempt({name}, webkit.messageHandlers.velmo);" \
       "</script></body>"

# name: (what the frame of the other origin (or of the page's, "same:")
#        runs, the attach options, the "onBridgeRequest" expected for
#        `name` as (origin, isMainFrame) or None, the outcome in the page)
CASES = {
    # The page and its own origin work as before, now with the frame named.
    "main": (None, {}, ("A", True), "ok:r-main"),
    "same-origin frame": ("same:" + SELF, {}, ("A", False),
                          "ok:r-same-origin frame"),
    # Another origin is refused unless Dart lists it.
    "cross-origin frame": (SELF, {}, None, REFUSED),
    "listed origin": (SELF, {"bridgeOrigins": ["B"]}, ("B", False),
                      "ok:r-listed origin"),
    "other listed origin": (SELF, {"bridgeOrigins": ["A by name",
                                                     "B over https", "B/"]},
                            None, REFUSED),
    # Frames the other origin makes itself: they are of its origin, or of
    # none at all.
    "about:blank child": ("""<body><script>
        attempt('about:blank child',
                child({}).contentWindow.webkit.messageHandlers.velmo);
        </script></body>""", {}, None, REFUSED),
    "srcdoc child": ("""<body><template id="helpers">{helpers}</template>
        <script>
        child({srcdoc: document.getElementById('helpers').innerHTML +
               '<script>attempt("srcdoc child", ' +
               'webkit.messageHandlers.velmo)</' + 'script>'});
        </script></body>""",
                     {}, None, REFUSED),
    # Sandboxed: an opaque origin, even for the page's own content, and
    # even listed as "null".
    "sandboxed own frame": ("same-sandboxed:" + SELF,
                            {"bridgeOrigins": ["null"]}, None, REFUSED),
    # A handler kept from a frame's earlier document, called once the frame
    # shows a page of the main frame's origin.
    "kept handler": ("""<body><script>
        const frame = child({});
        const kept = frame.contentWindow.webkit.messageHandlers.velmo;
        frame.onload = () => attempt('kept handler', kept);
        frame.src = '{a}/plain';
        </script></body>""", {}, None, GONE),
    # What a script can redefine does not change what is sent.
    "redefined globals": ("""<body><script>
        Object.defineProperty(window, 'origin', {value: '{a}'});
        window.Promise = function () { throw new Error('fake'); };
        const handler = webkit.messageHandlers.velmo;
        try { window.webkit = {messageHandlers: {}}; } catch (e) {}
        try { delete window.webkit; } catch (e) {}
        attempt('redefined globals', webkit.messageHandlers.velmo);
        </script></body>""", {"bridgeOrigins": ["A"]}, None, REFUSED),
}


class Site(http.server.BaseHTTPRequestHandler):
    """Pages of one origin; `/report` records outcomes in `reports`."""

    def do_GET(self):
        url = urlsplit(self.path)
        if url.path == "/report":
            self.server.reports.extend(parse_qsl(url.query))
            self.send_response(204)
            self.end_headers()
            return
        page = self.server.pages.get(url.path)
        send_page(self, page and ("text/html; charset=utf-8", page[0],
                                  page[1].encode()))

    def log_message(self, *args):
        pass


def serve(reports):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Site)
    server.pages = {}
    server.reports = reports
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, f"http://127.0.0.1:{server.server_address[1]}"


@pytest.fixture(scope="module")
def sites():
    """Two origins, A and B, sharing one list of reports."""
    reports = []
    a, a_url = serve(reports)
    b, b_url = serve(reports)
    try:
        yield a, a_url, b, b_url, reports
    finally:
        for server in (a, b):
            server.shutdown()
            server.server_close()


def fill(text, a_url, b_url):
    helpers = HELPERS.replace("{report}", a_url + "/report")
    return (text.replace("{helpers}", helpers).replace("{a}", a_url)
            .replace("{b}", b_url))


def outcome(reports, name, timeout=30):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        found = [value for key, value in reports if key == name]
        if found:
            return found[0]
        time.sleep(0.1)
    raise TimeoutError(f"no outcome for {name!r}; reports {reports}")


@pytest.mark.parametrize("name", CASES)
def test_frames_reach_dart_only_from_the_page_origin_or_listed(
        webpane, sites, name):
    a, a_url, b, b_url, reports = sites
    frame, options, expected, settled = CASES[name]
    origins = {"A": a_url, "A by name": a_url.replace("127.0.0.1",
                                                      "localhost"),
               "B": b_url, "B over https": b_url.replace("http:", "https:"),
               "B/": b_url + "/"}
    slug = name.replace(" ", "-").replace(":", "")
    helpers = fill("{helpers}", a_url, b_url)
    a.pages["/plain"] = ({}, "<p>plain</p>")
    if frame is None:
        body = SELF.replace("{name}", repr(name))
    else:
        site, src = b, f"{b_url}/{slug}"
        headers = {}
        if frame.startswith("same:"):
            site, src, frame = a, f"{a_url}/{slug}", frame[len("same:"):]
        elif frame.startswith("same-sandboxed:"):
            frame = frame[len("same-sandboxed:"):]
            site, src = a, f"{a_url}/{slug}"
            headers = {"Content-Security-Policy": "sandbox allow-scripts"}
        site.pages[f"/{slug}"] = (headers, helpers + fill(
            frame.replace("{name}", repr(name)), a_url, b_url))
        body = f'<iframe src="{src}"></iframe>'
    a.pages[f"/main-{slug}"] = ({}, helpers + body)

    view_id = f"frames {name}"
    attach = {k: ([origins.get(o, o) for o in v] if k == "bridgeOrigins"
                  else v) for k, v in options.items()}
    webpane.attach(view_id, url=f"{a_url}/main-{slug}", bridgeName="velmo",
                   **attach)
    if expected is not None:
        request = webpane.wait_event(view_id, "onBridgeRequest",
                                     {"message": name})
        origin, main = expected
        assert (request["origin"], request["isMainFrame"]) == (
            origins[origin], main)
        assert webpane.call("bridgeReply", {
            "id": view_id, "requestId": request["requestId"],
            "result": "r-" + name}) == OK
    assert outcome(reports, name) == settled
    assert [r for r in webpane.events(view_id, "onBridgeRequest")
            if r["message"] == name] == ([request] if expected else [])
    webpane.detach(view_id)


def test_frames_of_an_opaque_page_share_its_origin(webpane, sites):
    # A document of its own (html, base "about:blank") has an opaque origin;
    # a frame it makes without a source shares it, so it may post, and says
    # "null".
    _, a_url, _, b_url, reports = sites
    webpane.attach("frames opaque", bridgeName="velmo", html=fill(
        """{helpers}<body><script>
        attempt('opaque page', webkit.messageHandlers.velmo);
        attempt('its blank child',
                child({}).contentWindow.webkit.messageHandlers.velmo);
        </script></body>""", a_url, b_url))
    for name, main in (("opaque page", True), ("its blank child", False)):
        request = webpane.wait_event("frames opaque", "onBridgeRequest",
                                     {"message": name})
        assert (request["origin"], request["isMainFrame"]) == ("null", main)
        assert webpane.call("bridgeReply", {
            "id": "frames opaque", "requestId": request["requestId"],
            "result": "r"}) == OK
        assert outcome(reports, name) == "ok:r"
    webpane.detach("frames opaque")


@pytest.mark.parametrize("origins", ["http://127.0.0.1:1", 1, True, {},
                                     [1], ["http://127.0.0.1:1", None]])
def test_bridge_origins_of_the_wrong_type_make_no_view(webpane, origins):
    assert webpane.call("attach", {
        "id": "frames wrong", "html": "<p>x</p>", "bridgeName": "velmo",
        "bridgeOrigins": origins}) == c.Error(
            "bad_arguments",
            "attach takes bridgeOrigins as a list of origin strings", None)
    # No view was made: the id is free.
    webpane.attach("frames wrong", html="<p>x</p>", bridgeOrigins=None)
    webpane.detach("frames wrong")
