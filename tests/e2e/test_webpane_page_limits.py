"""What a page cannot do beyond its view, tried as a hostile page would with
pages served locally (two ports for two origins): open a new window onto
what it could not navigate to, pass a script's click off as the user's, or
save a file nobody asked for."""

import html
import json
import os
import urllib.parse

import pytest

import standard_codec as c
from dart_side import NEVER
from web_site import Response, WebSite, page
from webpane_driver import webpane, write_page  # noqa: F401

# Real clicks need xdotool, so X11.
CLICKS = pytest.mark.backends("x11")

# Buttons over rows 0-49 and 50-99 of a 400 x 300 view open `target` and
# then `after` in a new window, and say so in the page's title; a frame of
# another origin below them (rows 100-199) opens `target` too, and tells the
# page.
OPENER_PAGE = """<html><body style="margin: 0"
    onmessage="document.title = 'opened'">
<style>button {{ width: 400px; height: 50px; display: block; }}</style>
<button onclick="open_({target})">target</button>
<button onclick="open_({after})">after</button>
{frame}
<script>
function open_(url) {{ window.open(url); document.title = 'opened'; }}
</script></body></html>"""

FRAME = ('<iframe src="{src}" style="border: 0; width: 400px; '
         'height: 100px; display: block"></iframe>')

FRAME_PAGE = """<html><body style="margin: 0">
<button style="width: 400px; height: 100px"
        onclick="window.open(decodeURIComponent(location.hash.slice(1)));
                 parent.postMessage('opened', '*')">open</button>
</body></html>"""

TARGET, AFTER, FRAMED = (50, 25), (50, 75), (50, 150)


@pytest.fixture(scope="module")
def sites(tmp_path_factory):
    directory = tmp_path_factory.mktemp("limits")
    secret = write_page(directory, "secret.html", "<title>secret</title>")
    routes = {"/frame": page(FRAME_PAGE),
              "/target": page("<title>target</title>")}
    with WebSite(routes) as first, WebSite(routes) as second:
        yield {"first": first, "second": second, "secret": secret}


def opener(view_id, sites, target, framed):
    """Serves, on the first site, a page that opens `target` from itself or
    from a frame of the second site, and then the second site's "/target";
    returns its URL."""
    frame = ""
    if framed:
        frame = FRAME.format(src=sites["second"].url("/frame#") +
                             urllib.parse.quote(target, safe=""))
    quoted = (html.escape(json.dumps(url))
              for url in (target, sites["second"].url("/target")))
    path = "/" + urllib.parse.quote(view_id)
    sites["first"].routes[path] = page(OPENER_PAGE.format(
        target=next(quoted), after=next(quoted), frame=frame))
    return sites["first"].url(path)


NEW_WINDOWS = [
    # (case, target, opened from the frame, loads)
    ("file from the page", "secret", False, False),
    ("file from a frame", "secret", True, False),
    ("script from a frame", "javascript:document.title='ran'", True, False),
    ("page of another origin from a frame", "target", True, True),
]


@CLICKS
@pytest.mark.parametrize("case, target, framed, loads", NEW_WINDOWS,
                         ids=[row[0] for row in NEW_WINDOWS])
@pytest.mark.parametrize("policy", [False, True], ids=["free", "policy"])
def test_a_new_window_goes_only_where_the_page_could(
        webpane, sites, case, target, framed, loads, policy):
    view_id = f"{case} {policy}"
    after = sites["second"].url("/target")
    target = {"secret": sites["secret"], "target": after}.get(target, target)
    start = opener(view_id, sites, target, framed)
    webpane.attach(view_id, url=start, navigationPolicy=policy, x=0, y=0,
                   width=400, height=300)
    webpane.wait_loaded(view_id, start)
    webpane.click_until_title(view_id, *(FRAMED if framed else TARGET),
                              "opened")
    if not loads:
        # A window opened after the refused one loads, and the view went
        # nowhere else; Dart was never asked about the target.
        webpane.click_until_title(view_id, *AFTER, "target")
        webpane.wait_loaded(view_id, after)
        for method in ("onUrlChanged", "onNavigationRequest"):
            assert target not in [e["url"] for e in
                                  webpane.events(view_id, method)], method
        assert not {"secret", "ran"} & set(webpane.titles(view_id))
    webpane.wait_loaded(view_id, after)
    webpane.detach(view_id)


@CLICKS
def test_a_new_window_waits_for_dart_before_it_loads(webpane, sites):
    target = sites["second"].url("/target")
    start = opener("held", sites, target, False)
    held = []

    def decide(args):
        if args["url"] != target:
            return c.Success(True)
        held.append(args)
        return NEVER

    webpane.navigation["held"] = decide
    webpane.attach("held", url=start, navigationPolicy=True, x=0, y=0,
                   width=400, height=300)
    webpane.wait_loaded("held", start)
    webpane.click_until_title("held", *TARGET, "opened")
    webpane.dart.wait_until(lambda: held)
    # Asked, not yet answered: nothing of the target has reached the view.
    assert target not in [e["url"] for e in webpane.events("held",
                                                           "onUrlChanged")]
    for call in webpane.dart.calls_of("velmo/webpane", "onNavigationRequest"):
        if call.args["id"] == "held" and call.args["url"] == target:
            webpane.dart.respond(call, c.Success(True))
    webpane.wait_loaded("held", target)
    webpane.detach("held")


@CLICKS
def test_a_new_window_link_opens_here_without_javascript(webpane, sites):
    target = sites["second"].url("/target")
    sites["first"].routes["/no-script"] = page(
        f'<body style="margin: 0"><a href="{target}" target="_blank" '
        'style="display: block; width: 400px; height: 100px">x</a></body>')
    start = sites["first"].url("/no-script")
    webpane.attach("no script", url=start, javaScriptEnabled=False,
                   x=0, y=0, width=400, height=300)
    webpane.wait_loaded("no script", start)
    webpane.click(50, 50)
    webpane.wait_loaded("no script", target)
    webpane.detach("no script")


# Clicks a link by script as soon as it loads: nobody is at the keyboard.
SCRIPT_CLICK_PAGE = """<html><body>
<a id="link" href="{target}">link</a>
<script>onload = () => document.getElementById('link').click();</script>
</body></html>"""


def test_a_script_click_is_not_the_users(webpane, sites):
    target = sites["first"].url("/target")
    sites["first"].routes["/script-click"] = page(
        SCRIPT_CLICK_PAGE.format(target=target))
    start = sites["first"].url("/script-click")
    webpane.attach("script click", url=start, navigationPolicy=True)
    webpane.wait_loaded("script click", target)
    asked = [(e["url"], e["isUserInitiated"])
             for e in webpane.events("script click", "onNavigationRequest")]
    assert asked == [(start, False), (target, False)]
    webpane.detach("script click")


# Starts three downloads by script as soon as it loads, and has a download
# link for a real click over the top 100 rows.
DOWNLOAD_PAGE = b"""<html><body style="margin: 0">
<a href="/clicked.txt" download="clicked.txt"
   style="display: block; width: 400px; height: 100px">click</a>
<script>
onload = () => {
  for (const [href, name] of [['/attribute.txt', 'attribute.txt'],
                              [URL.createObjectURL(new Blob(['b'])),
                               'blob.txt']]) {
    const a = document.createElement('a');
    a.href = href;
    a.download = name;
    document.body.append(a);
    a.click();
  }
  const frame = document.createElement('iframe');
  frame.src = '/attachment';
  document.body.append(frame);
  document.title = 'started';
};
</script></body></html>"""


@CLICKS
def test_only_a_users_click_downloads_without_the_policy(webpane, sites):
    text = Response(b"text", "text/plain")
    served = []

    def attachment(handler):
        served.append(handler.path)
        handler.send_response(200)
        handler.send_header("Content-Type", "text/plain")
        handler.send_header("Content-Disposition",
                            'attachment; filename="attached.txt"')
        handler.end_headers()
        handler.wfile.write(b"attached")

    sites["first"].routes.update({
        "/downloads": Response(DOWNLOAD_PAGE), "/attachment": attachment,
        "/attribute.txt": text, "/clicked.txt": text})
    start = sites["first"].url("/downloads")
    webpane.attach("downloads", url=start, x=0, y=0, width=400, height=300)
    webpane.wait_title("downloads", "started")
    webpane.dart.wait_until(lambda: served)
    home = webpane.app.env["HOME"]

    def saved():
        return sorted(n for _, _, files in os.walk(home) for n in files
                      if n.endswith(".txt"))

    # The user's click saves its file; by then the script's three would
    # have been saved too.
    webpane.click(50, 50)
    webpane.dart.wait_until(lambda: "clicked.txt" in saved())
    assert saved() == ["clicked.txt"]
    webpane.detach("downloads")
