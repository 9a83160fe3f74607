#!/usr/bin/env python3
"""Loopback HTTP, HTTPS and proxy server for the fetch and lookup tests.

Usage: loopback_server.py DIR

Makes a test authority, a rogue authority and their server certificates in DIR with the openssl
tool, listens on free ports of 127.0.0.1, prints one JSON line naming the ports, and serves until
its standard input closes. Every request is appended to DIR/requests.jsonl (and flushed) before it
is answered, so a client that has its answer can read the record.

Listeners: "http"; "https" (certificate for 127.0.0.1 and localhost from the test authority);
"https_other_name" (for other.test, same authority); "https_rogue" (for 127.0.0.1 from an
authority nobody trusts); "https_h2" (like "https" but offering HTTP/2 first in ALPN); "proxy"
(answers plain requests itself and tunnels CONNECT to 127.0.0.1 only).
"""

import json
import os
import select
import socket
import ssl
import subprocess
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

DIR = sys.argv[1]
LOG_LOCK = threading.Lock()
PATTERN_PERIOD = 251  # body byte i is i % 251, which the tests compute on their own


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=DIR,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_authority(name):
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", name + ".key", "-out", name + ".pem", "-days", "2",
            "-subj", "/CN=Quillon " + name)


def make_server_certificate(name, authority, alt_names):
    with open(os.path.join(DIR, name + ".ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                  "extendedKeyUsage=serverAuth\nsubjectAltName=" + alt_names + "\n")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name)
    openssl("x509", "-req", "-in", name + ".csr", "-CA", authority + ".pem",
            "-CAkey", authority + ".key", "-CAcreateserial", "-days", "2",
            "-extfile", name + ".ext", "-out", name + ".pem")


def record(entry):
    with LOG_LOCK, open(os.path.join(DIR, "requests.jsonl"), "a") as log:
        log.write(json.dumps(entry) + "\n")
        log.flush()


def pattern_chunks(size, chunk):
    base = bytes(range(PATTERN_PERIOD)) * ((chunk + PATTERN_PERIOD) // PATTERN_PERIOD + 1)
    offset = 0
    while offset < size:
        n = min(chunk, size - offset)
        start = offset % PATTERN_PERIOD
        yield base[start:start + n]
        offset += n


PAGE_404 = b"<html><body><h1>404 Not Found</h1></body></html>\n"
PAGE_500 = b"<html><body><h1>500 Internal Server Error</h1></body></html>\n"


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def record_request(self):
        alpn = None
        if isinstance(self.connection, ssl.SSLSocket):
            alpn = self.connection.selected_alpn_protocol()
        record({"listener": self.server.role, "method": self.command, "path": self.path,
                "version": self.request_version, "alpn": alpn,
                "headers": [[k, v] for k, v in self.headers.items()]})

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        if status != 204:
            self.send_header("Content-Length", str(len(body)))
        self.send_header("Connection", "close")
        self.end_headers()
        if body:
            self.wfile.write(body)
        self.close_connection = True

    def send_pattern(self, size, chunk):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.send_header("Connection", "close")
        self.end_headers()
        for piece in pattern_chunks(size, chunk):
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        self.wfile.write(b"0\r\n\r\n")
        self.close_connection = True

    def do_GET(self):
        self.record_request()
        if self.server.role == "proxy":
            return self.reply(200, b"via proxy")
        url = urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        if url.path == "/abc":
            return self.reply(200, b"abc")
        if url.path == "/empty":
            return self.reply(200, b"")
        if url.path == "/no-content":
            return self.reply(204, b"")
        if url.path == "/not-found":
            return self.reply(404, PAGE_404, [("Content-Type", "text/html")])
        if url.path == "/server-error":
            return self.reply(500, PAGE_500, [("Content-Type", "text/html")])
        if url.path == "/redirect":
            return self.reply(302, b"first body", [("Location", "/second")])
        if url.path == "/second":
            return self.reply(200, b"second body")
        if url.path == "/loop":
            return self.reply(302, b"again", [("Location", "/loop")])
        if parts[0] == "bytes" and len(parts) == 3:
            return self.send_pattern(int(parts[1]), int(parts[2]))
        if url.path == "/vtapi/v2/file/report":
            resource = parse_qs(url.query).get("resource", [""])[0]
            path = os.path.join(DIR, "reports", os.path.basename(resource))
            if resource and os.path.isfile(path):
                with open(path, "rb") as report:
                    return self.reply(200, report.read())
        return self.reply(404, PAGE_404)

    def do_CONNECT(self):
        self.record_request()
        host, _, port = self.path.rpartition(":")
        if self.server.role != "proxy" or host not in ("127.0.0.1", "localhost"):
            return self.reply(403, b"")
        try:
            upstream = socket.create_connection(("127.0.0.1", int(port)))
        except OSError:
            return self.reply(502, b"")
        self.send_response(200, "Connection established")
        self.end_headers()
        self.close_connection = True
        sockets = [self.connection, upstream]
        try:
            while True:
                readable, _, _ = select.select(sockets, [], [], 30)
                if not readable:
                    return
                for source in readable:
                    data = source.recv(65536)
                    if not data:
                        return
                    (upstream if source is self.connection else self.connection).sendall(data)
        except OSError:
            pass
        finally:
            upstream.close()


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, role, context=None):
        self.role = role
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        if self.context is not None:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (ssl.SSLError, OSError):
                return  # the client refused our certificate: nothing to serve
        try:
            self.RequestHandlerClass(request, client_address, self)
        except OSError:
            pass  # the client went away, for example after refusing a body

    def handle_error(self, request, client_address):
        pass


def tls_context(name, alpn):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(DIR, name + ".pem"), os.path.join(DIR, name + ".key"))
    context.set_alpn_protocols(alpn)
    return context


def main():
    make_authority("test-ca")
    make_authority("rogue-ca")
    make_server_certificate("server", "test-ca", "IP:127.0.0.1,DNS:localhost")
    make_server_certificate("other-name", "test-ca", "DNS:other.test")
    make_server_certificate("rogue", "rogue-ca", "IP:127.0.0.1,DNS:localhost")
    os.makedirs(os.path.join(DIR, "reports"), exist_ok=True)

    servers = {
        "http": Server("http"),
        "https": Server("https", tls_context("server", ["http/1.1"])),
        "https_other_name": Server("https_other_name", tls_context("other-name", ["http/1.1"])),
        "https_rogue": Server("https_rogue", tls_context("rogue", ["http/1.1"])),
        "https_h2": Server("https_h2", tls_context("server", ["h2", "http/1.1"])),
        "proxy": Server("proxy"),
    }
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({role: server.server_address[1] for role, server in servers.items()}),
          flush=True)
    sys.stdin.buffer.read()  # the test closes our input, or dies, when it is done
    os._exit(0)


if __name__ == "__main__":
    main()
