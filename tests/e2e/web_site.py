"""Local web sites for the web-view tests, each on a port of its own, so
that two sites are two origins; over http, or over https with a
self-signed certificate made for the test.

    with WebSite({"/": page("<title>x</title>")}) as site:
        webpane.attach("v", url=site.url("/"))

A route maps a path to a Response, or to a callable taking the request
handler that answers it itself.
"""

import http.server
import ssl
import subprocess
import threading
from dataclasses import dataclass, field


@dataclass
class Response:
    body: bytes
    mime: str = "text/html"
    headers: dict = field(default_factory=dict)


def page(html):
    return Response(html.encode("utf-8"))


class _Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        route = self.server.routes.get(self.path.split("?")[0])
        if route is None:
            self.send_error(404)
        elif callable(route):
            route(self)
        else:
            self.send_response(200)
            self.send_header("Content-Type", route.mime)
            self.send_header("Content-Length", str(len(route.body)))
            for name, value in route.headers.items():
                self.send_header(name, value)
            self.end_headers()
            self.wfile.write(route.body)

    def log_message(self, *args):
        pass


class _Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def handle_error(self, request, client_address):
        pass  # WebKit hangs up on what it refuses; a test ends mid-load


def self_signed_certificate(directory):
    """(certificate, key) paths of a fresh certificate for 127.0.0.1 that
    no one vouches for."""
    cert, key = directory / "site.crt", directory / "site.key"
    subprocess.run(
        ["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
         "-keyout", str(key), "-out", str(cert), "-days", "2",
         "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"],
        check=True, capture_output=True, timeout=60)
    return cert, key


class WebSite:
    """Serves `routes` on 127.0.0.1 from a thread while entered; with
    `tls_dir`, over https with a self-signed certificate made there."""

    def __init__(self, routes, tls_dir=None):
        self.routes = routes
        self.tls_dir = tls_dir
        self.server = None
        # Set when the site stops: routes that hold a response open wait on
        # it.
        self.stopping = threading.Event()

    def __enter__(self):
        self.server = _Server(("127.0.0.1", 0), _Handler)
        self.server.routes = self.routes
        self.server.stopping = self.stopping
        scheme = "http"
        if self.tls_dir is not None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*self_signed_certificate(self.tls_dir))
            self.server.socket = context.wrap_socket(self.server.socket,
                                                     server_side=True)
            scheme = "https"
        self.origin = f"{scheme}://127.0.0.1:{self.server.server_address[1]}"
        threading.Thread(target=self.server.serve_forever,
                         daemon=True).start()
        return self

    def url(self, path="/"):
        return self.origin + path

    def __exit__(self, *exc):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()


def never_ending(handler):
    """A route whose page starts to arrive and never ends while the site
    runs: a load that stays running."""
    handler.send_response(200)
    handler.send_header("Content-Type", "text/html")
    handler.end_headers()
    handler.wfile.write(b"<title>loading</title>")
    handler.wfile.flush()
    handler.server.stopping.wait()
