"""A local HTTPS release server on 127.0.0.1 for Wine tests and the demo.

Serves fixed routes with the throwaway test CA's server certificate (build/test-ca), which
only test builds of the setup program trust.
"""
import http.server
import io
import json
import pathlib
import ssl
import threading
import zipfile

ROOT = pathlib.Path(__file__).resolve().parents[2]
CA_DIR = ROOT / "build" / "test-ca"


def package(entries):
    """A ZIP archive of (name, bytes) pairs; a name ending in "/" is a folder."""
    data = io.BytesIO()
    with zipfile.ZipFile(data, "w", zipfile.ZIP_DEFLATED) as z:
        for name, content in entries:
            z.writestr(name, content)
    return data.getvalue()


class _Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        server = self.server.owner
        server.requests.append(self.path)
        route = server.routes.get(self.path)
        if route is None:
            status, headers, body = 404, {"content-type": "text/plain"}, b"not found"
        else:
            status, headers, body = route(self) if callable(route) else route
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, value)
        if "content-length" not in {k.lower() for k in headers}:
            self.send_header("content-length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


class ReleaseServer:
    """routes: path -> (status, headers, body) or a callable(handler) giving that tuple."""

    def __init__(self, routes=None, host="127.0.0.1", port=0):
        self.routes = dict(routes or {})
        self.requests = []
        self.httpd = http.server.ThreadingHTTPServer((host, port), _Handler)
        self.httpd.owner = self
        self.httpd.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(CA_DIR / "server.pem", CA_DIR / "server.key")
        self.httpd.socket = context.wrap_socket(self.httpd.socket, server_side=True)
        self.url = f"https://{host}:{self.httpd.server_address[1]}"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def release(self, version, package, path="/download/VexloConnect.zip"):
        """Serves a version reply naming `path`, and the package there."""
        reply = {"windows": path}
        if version is not None:
            reply["version"] = version
        self.routes["/api/app-version"] = (200, {"content-type": "application/json"},
                                           json.dumps(reply).encode())
        self.routes[path] = (200, {"content-type": "application/zip"}, package)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()
