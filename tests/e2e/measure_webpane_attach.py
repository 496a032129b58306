"""Time from "attach" to "onLoadFinished" for a small local page, for two
builds of velmo in the same run (a figure, not a test; pytest does not
collect it):

    /usr/bin/python3 tests/e2e/measure_webpane_attach.py BEFORE AFTER [N]

BEFORE and AFTER are build folders (each with bundle/velmo). Both hosts run
at once, each on its own private X11 desktop, and take turns: one attach
of a view without a bridge, then one with a bridge ("bridgeName"), on each
host, N times (default 20) after one attach each to warm up. Every attach
makes a new web context, so a new web process. Prints the median and the
quartiles of each in milliseconds.
"""

import http.server
import statistics
import sys
import tempfile
import threading
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from webpane_driver import Webpane, send_page, start_host  # noqa: E402

PAGE = b"<!doctype html><title>small</title><p>A small local page.</p>"


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        send_page(self, ("text/html", {}, PAGE))

    def log_message(self, *args):
        pass


def attach_ms(webpane, view_id, url, options):
    start = time.monotonic()
    webpane.attach(view_id, url=url, **options)
    webpane.wait_loaded(view_id, url)
    elapsed = (time.monotonic() - start) * 1000
    webpane.detach(view_id)
    return elapsed


def main():
    builds = {"before": Path(sys.argv[1]), "after": Path(sys.argv[2])}
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 20
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    url = f"http://127.0.0.1:{server.server_address[1]}/"
    kinds = {"no bridge": {}, "bridge": {"bridgeName": "velmo"}}
    hosts, stops = {}, []
    with tempfile.TemporaryDirectory() as scratch:
        try:
            for name, build in builds.items():
                directory = Path(scratch) / name
                directory.mkdir()
                app, stop = start_host(directory, build / "bundle" / "velmo",
                                       "x11")
                stops.append(stop)
                hosts[name] = Webpane(app)
            times = {(name, kind): [] for name in hosts for kind in kinds}
            for n in range(rounds + 1):
                for kind, options in kinds.items():
                    for name, webpane in hosts.items():
                        ms = attach_ms(webpane, f"m{n} {kind}", url, options)
                        if n > 0:
                            times[(name, kind)].append(ms)
        finally:
            for stop in stops:
                stop()
            server.shutdown()
    for (name, kind), values in times.items():
        q1, median, q3 = statistics.quantiles(values, n=4)
        print(f"{name:6} {kind:9}: median {statistics.median(values):7.1f} "
              f"ms (quartiles {q1:.1f} to {q3:.1f}; n={len(values)})")


if __name__ == "__main__":
    main()
