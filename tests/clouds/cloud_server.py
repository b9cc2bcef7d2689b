#!/usr/bin/env python3
"""A misbehaving web server for the cloud updater tests, on 127.0.0.1.

usage: cloud_server.py FOLDER [CERTIFICATE KEY]
With a certificate and key (PEM) it speaks HTTPS. Prints the port it listens on as the first line of standard output, then
serves until killed. Paths:
  /files/NAME           the file FOLDER/NAME as it is (404 when missing)
  /etag/NAME            the same with an ETag (the content's hash); 304 when
                        If-None-Match names it
  /modified/NAME        the same with the file's Last-Modified; 304 when
                        If-Modified-Since is not older
  /deaf/NAME            the same with an ETag, but never answers 304
  /trickle/NAME         declares NAME's full length, sends a byte every 0.1 s
  /code/N               status N with a short HTML body
  /cut/NAME             declares NAME's full length, sends half, closes
  /stall/NAME           declares NAME's full length, sends half, then nothing
  /huge                 declares a 2 GB body, sends a little, then nothing
  /redirect/TARGET      302 to TARGET (the rest of the path, query included)
  /loop                 302 to itself, for ever
Every request target is appended to FOLDER/requests.log. Asked as a proxy
(an absolute address), it serves that address's path.
"""
import email.utils
import hashlib
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time

FOLDER = sys.argv[1]
STALL_SECONDS = 120
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def _file(self, name):
        path = os.path.join(FOLDER, os.path.basename(name))
        try:
            with open(path, "rb") as f:
                return f.read()
        except OSError:
            return None

    def _headers(self, code, length, kind="application/octet-stream"):
        self.send_response(code)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(length))
        self.end_headers()

    def _stall(self):
        self.wfile.flush()
        time.sleep(STALL_SECONDS)
        self.close_connection = True

    def do_GET(self):
        with log_lock:
            with open(os.path.join(FOLDER, "requests.log"), "a") as log:
                log.write(self.path + "\n")
        path = self.path
        if path.startswith("http://"):
            # Asked as a proxy: serve the absolute address's path.
            path = "/" + path.split("/", 3)[3]
        if path.startswith("/files/"):
            body = self._file(path[len("/files/"):])
            if body is None:
                return self._html(404)
            self._headers(200, len(body))
            self.wfile.write(body)
        elif path.split("/")[1] in ("etag", "modified", "deaf"):
            self._validated(path.split("/")[1], path.split("/", 2)[2])
        elif path.startswith("/trickle/"):
            body = self._file(path[len("/trickle/"):]) or b""
            self._headers(200, len(body))
            for i in range(len(body)):
                self.wfile.write(body[i:i + 1])
                self.wfile.flush()
                time.sleep(0.1)
        elif path.startswith("/code/"):
            self._html(int(path[len("/code/"):]))
        elif path.startswith("/cut/") or path.startswith("/stall/"):
            stall = path.startswith("/stall/")
            body = self._file(path.split("/", 2)[2]) or b""
            self._headers(200, len(body))
            self.wfile.write(body[: len(body) // 2])
            if stall:
                self._stall()
            self.close_connection = True
        elif path == "/huge":
            self._headers(200, 2 * 1024 * 1024 * 1024)
            self.wfile.write(b"\xff\xd8\xff" + b"\0" * 65536)
            self._stall()
        elif path == "/loop":
            self.send_response(302)
            self.send_header("Location", "/loop")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path.startswith("/redirect/"):
            self.send_response(302)
            self.send_header("Location", path[len("/redirect/"):])
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self._html(404)

    def _validated(self, kind, name):
        body = self._file(name)
        if body is None:
            return self._html(404)
        etag = '"%s"' % hashlib.sha256(body).hexdigest()[:16]
        mtime = int(os.path.getmtime(os.path.join(FOLDER, os.path.basename(name))))
        modified = email.utils.formatdate(mtime, usegmt=True)
        unchanged = False
        if kind == "etag":
            unchanged = self.headers.get("If-None-Match") == etag
        elif kind == "modified":
            since = self.headers.get("If-Modified-Since")
            unchanged = since is not None and email.utils.parsedate_to_datetime(since).timestamp() >= mtime
        self.send_response(304 if unchanged else 200)
        if kind in ("etag", "deaf"):
            self.send_header("ETag", etag)
        else:
            self.send_header("Last-Modified", modified)
        self.send_header("Content-Length", "0" if unchanged else str(len(body)))
        self.end_headers()
        if not unchanged:
            self.wfile.write(body)

    def _html(self, code):
        body = b"<html><body><h1>%d</h1></body></html>" % code
        self._headers(code, len(body), "text/html")
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Handler)
if len(sys.argv) > 3:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
