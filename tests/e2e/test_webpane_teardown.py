"""A page cannot change the host window, and a view can be detached in
every state WebKit can leave it in, under X11 with a window manager (where
a page's fullscreen request used to take the whole window)."""

import os
import signal

import desktop
from dart_side import NEVER
from web_site import WebSite, never_ending
from webpane_driver import descendants_named, start_panes

# A button over the view's top 100 rows asks for fullscreen and writes what
# became of the request into the title.
FULLSCREEN_PAGE = """<html><body style="margin: 0">
<button style="width: 300px; height: 100px" onclick="ask()">full</button>
<script>
function ask() {
  document.title = 'asking';
  const element = document.documentElement;
  const request = element.requestFullscreen || element.webkitRequestFullscreen;
  if (!request) {
    document.title = 'refused: no request API';
    return;
  }
  Promise.resolve(request.call(element)).then(
      () => { document.title = document.fullscreenElement ||
                               document.webkitFullscreenElement ?
                               'granted' : 'refused: not fullscreen'; },
      e => { document.title = 'refused: ' + e.name; });
}
</script></body></html>"""


def fullscreen(app, wid):
    return "_NET_WM_STATE_FULLSCREEN" in (
        desktop.window_property(app.env, wid, "_NET_WM_STATE") or "")


def test_a_page_cannot_take_the_window_and_any_view_detaches(
        start_velmo, window_manager):
    app, wid, panes = start_panes(start_velmo)

    panes.attach("full", html=FULLSCREEN_PAGE, x=0, y=0, width=400,
                 height=300)
    panes.wait_loaded("full", "about:blank")
    titles = []

    def answered():
        titles[:] = [t for t in panes.titles("full") if t != "asking"]
        return titles or panes.click(50, 50)

    desktop.wait_for(answered, 20, "the page's fullscreen request", 0.5)
    assert titles[0].startswith("refused"), titles
    assert not fullscreen(app, wid)

    # One view in each state WebKit can be in when Dart detaches it.
    before = set(descendants_named(app.pid, "WebKitWebProces"))
    panes.attach("crashed", html="<title>doomed</title>")
    panes.wait_loaded("crashed", "about:blank")
    for pid in set(descendants_named(app.pid, "WebKitWebProces")) - before:
        os.kill(pid, signal.SIGKILL)
    panes.wait_event("crashed", "onWebProcessTerminated")
    with WebSite({"/slow": never_ending}) as site:
        panes.navigation["deciding"] = lambda args: NEVER
        panes.attach("deciding", html="<p>x</p>", navigationPolicy=True)
        panes.attach("asking", bridgeName="b", html=(
            "<script>webkit.messageHandlers.b.postMessage(1)</script>"))
        panes.attach("loading", url=site.url("/slow"))
        panes.wait_event("deciding", "onNavigationRequest")
        panes.wait_event("asking", "onBridgeRequest")
        panes.wait_event("loading", "onUrlChanged", {"url": site.url("/slow")})
        for view_id in ("full", "deciding", "asking", "loading", "crashed"):
            panes.detach(view_id)
            assert panes.alive(), (view_id, app.log()[-2000:])
    assert not fullscreen(app, wid)
    assert app.criticals() == []
