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

Peers that do not speak TLS properly: "tls_plaintext" answers a TLS hello with a plain HTTP
response, "tls_noise" with bytes that are no TLS record, "tls_hangup" closes at once, and
"https_noise" completes the handshake and then sends noise instead of an HTTP response.
"ftp" is a minimal anonymous FTP server: every file it is asked for holds the pattern body
FTP_BODY_SIZE bytes long, and every command it gets is recorded like a request.

How an answer goes wrong is chosen per path (/fault/MODE, with the pattern body of
FAULT_BODY_SIZE bytes) or per report (DIR/reports/RESOURCE.mode holding MODE):
  cut-length       Content-Length of the whole body, half of it sent, then the connection closed
  cut-chunked      one chunk announced whole, half of it sent, then closed
  unended-chunked  the body in one chunk, then closed without the final empty chunk
  gzip             the body gzip-compressed, with Content-Encoding: gzip, whatever was asked
  redirect URL     302 to URL (for /fault/redirect the URL is the query string)
  stall            the headers, then nothing until released (see below) or the client leaves
  silent           no answer at all until the client leaves
While DIR/reports/RESOURCE.hold exists, the answer to that report waits (a stalled answer keeps
stalling); the test removes the file to let it go. When a client leaves a stalled or silent
connection, a "closed" event with the request's path is appended to DIR/events.jsonl.
"""

import gzip
import json
import os
import select
import socket
import socketserver
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

DIR = sys.argv[1]
LOG_LOCK = threading.Lock()
PATTERN_PERIOD = 251  # body byte i is i % 251, which the tests compute on their own
FAULT_BODY_SIZE = 1000
FTP_BODY_SIZE = 600
HOLD_LIMIT = 120  # seconds; a test that forgot to let an answer go does not leave us hanging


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


def record_event(event, listener, path):
    with LOG_LOCK, open(os.path.join(DIR, "events.jsonl"), "a") as log:
        log.write(json.dumps({"event": event, "listener": listener, "path": path}) + "\n")
        log.flush()


def wait_while_held(hold):
    deadline = time.monotonic() + HOLD_LIMIT
    while hold and os.path.exists(hold) and time.monotonic() < deadline:
        time.sleep(0.01)


def wait_until_client_leaves(connection, hold=None):
    """Blocks until the client closes the connection or, with hold, until the hold is gone."""
    deadline = time.monotonic() + HOLD_LIMIT
    connection.settimeout(0.01 if hold else 1)
    while time.monotonic() < deadline:
        if hold and not os.path.exists(hold):
            return False
        try:
            if not connection.recv(1):
                return True
        except socket.timeout:
            continue
        except (OSError, ssl.SSLError):
            return True
    return False


def pattern_bytes(size):
    return bytes(i % PATTERN_PERIOD for i in range(size))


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

    def answer_with_fault(self, mode, body, hold=None):
        """Answers body the way mode says (see the module's description)."""
        wait_while_held(None if mode == "stall" else hold)
        if mode == "" or mode is None:
            return self.reply(200, body)
        if mode == "gzip":
            return self.reply(200, gzip.compress(body, mtime=0),
                              [("Content-Encoding", "gzip"), ("Content-Type", "application/json")])
        if mode.startswith("redirect "):
            return self.reply(302, b"moved", [("Location", mode[len("redirect "):])])
        self.close_connection = True
        if mode == "silent":
            if wait_until_client_leaves(self.connection):
                record_event("closed", self.server.role, self.path)
            return
        self.send_response(200)
        if mode in ("cut-chunked", "unended-chunked"):
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if mode == "cut-length":
            self.wfile.write(body[:len(body) // 2])
        elif mode == "cut-chunked":
            self.wfile.write(b"%x\r\n" % len(body) + body[:len(body) // 2])
        elif mode == "unended-chunked":
            self.wfile.write(b"%x\r\n" % len(body) + body + b"\r\n")
        elif mode == "stall":
            self.wfile.flush()
            if wait_until_client_leaves(self.connection, hold):
                record_event("closed", self.server.role, self.path)
        self.wfile.flush()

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
        if parts[0] == "fault" and len(parts) == 2:
            mode = parts[1] + (" " + url.query if parts[1] == "redirect" else "")
            return self.answer_with_fault(mode, pattern_bytes(FAULT_BODY_SIZE))
        if url.path == "/vtapi/v2/file/report":
            resource = os.path.basename(parse_qs(url.query).get("resource", [""])[0])
            path = os.path.join(DIR, "reports", resource)
            if resource and os.path.isfile(path):
                with open(path, "rb") as report:
                    body = report.read()
                mode = ""
                if os.path.isfile(path + ".mode"):
                    with open(path + ".mode") as mode_file:
                        mode = mode_file.read().strip()
                return self.answer_with_fault(mode, body, path + ".hold")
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


class RawHandler(socketserver.BaseRequestHandler):
    """A peer on a TLS port that does not speak TLS, or speaks it and then no HTTP."""

    NOISE = bytes((i * 37 + 11) % 256 for i in range(4096))  # no TLS record, no HTTP line

    def handle(self):
        role = self.server.role
        try:
            if role == "tls_hangup":
                return
            if role == "https_noise":
                connection = self.server.context.wrap_socket(self.request, server_side=True)
                connection.recv(65536)  # the request
                connection.sendall(self.NOISE)
                return
            self.request.recv(65536)  # the client's hello
            if role == "tls_plaintext":
                self.request.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n"
                                     b"Connection: close\r\n\r\nhello")
            else:
                self.request.sendall(self.NOISE)
        except (OSError, ssl.SSLError):
            pass


class RawServer(socketserver.ThreadingTCPServer):
    daemon_threads = True

    def __init__(self, role, context=None):
        self.role = role
        self.context = context
        super().__init__(("127.0.0.1", 0), RawHandler)

    def handle_error(self, request, client_address):
        pass


class FtpHandler(socketserver.StreamRequestHandler):
    """Just enough anonymous FTP for one passive binary download; any path holds the pattern."""

    def send(self, line):
        self.wfile.write(line.encode() + b"\r\n")

    def handle(self):
        passive = None
        try:
            self.send("220 loopback")
            while True:
                line = self.rfile.readline(1024).decode(errors="replace").rstrip("\r\n")
                if not line:
                    return
                command, _, argument = line.partition(" ")
                command = command.upper()
                record({"listener": "ftp", "method": command, "path": argument,
                        "version": "", "alpn": None, "headers": []})
                if command == "USER":
                    self.send("331 any password")
                elif command == "PASS":
                    self.send("230 in")
                elif command == "PWD":
                    self.send('257 "/"')
                elif command in ("CWD", "TYPE"):
                    self.send("250 ok" if command == "CWD" else "200 ok")
                elif command == "EPSV":
                    passive = socket.create_server(("127.0.0.1", 0))
                    self.send("229 passive (|||%d|)" % passive.getsockname()[1])
                elif command == "SIZE":
                    self.send("213 %d" % FTP_BODY_SIZE)
                elif command == "RETR" and passive is not None:
                    self.send("150 sending")
                    data, _ = passive.accept()
                    data.sendall(pattern_bytes(FTP_BODY_SIZE))
                    data.close()
                    passive.close()
                    passive = None
                    self.send("226 done")
                elif command == "QUIT":
                    self.send("221 bye")
                    return
                else:
                    self.send("502 not here")
        except OSError:
            pass
        finally:
            if passive is not None:
                passive.close()


class FtpServer(socketserver.ThreadingTCPServer):
    daemon_threads = True

    def __init__(self):
        self.role = "ftp"
        super().__init__(("127.0.0.1", 0), FtpHandler)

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
        "tls_plaintext": RawServer("tls_plaintext"),
        "tls_noise": RawServer("tls_noise"),
        "tls_hangup": RawServer("tls_hangup"),
        "https_noise": RawServer("https_noise", tls_context("server", ["http/1.1"])),
        "ftp": FtpServer(),
    }
    for server in servers.values():
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({role: server.server_address[1] for role, server in servers.items()}),
          flush=True)
    sys.stdin.buffer.read()  # the test closes our input, or dies, when it is done
    os._exit(0)


if __name__ == "__main__":
    main()
