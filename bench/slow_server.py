#!/usr/bin/env python3
"""A slow report service on loopback, for the benchmark of a lookup in flight.

Usage: slow_server.py DIR

Makes an authority and a certificate for 127.0.0.1 in DIR with the openssl tool, listens for
HTTPS on a free port of 127.0.0.1, prints one JSON line {"origin": ..., "authority": ...}, and
answers every GET with a report in small pieces spread over about two seconds, so that a lookup
stays in flight for many frames of the window. Serves until it is ended.
"""

import json
import os
import ssl
import subprocess
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

DIR = sys.argv[1]
REPORT = (b'{"scans": {"Scanner": {"detected": false, "version": "1.0", "result": null}}, '
          b'"scan_id": "0000", "sha1": "0000", "resource": "0000", "response_code": 1, '
          b'"scan_date": "2018-07-30 09:15:02", "permalink": "https://example.invalid/", '
          b'"verbose_msg": "Scan finished", "total": 67, "positives": 2, "sha256": "0000", '
          b'"md5": "0000"}')
PIECES = 20
PAUSE = 0.1


def openssl(*args):
    subprocess.run(["openssl", *args], check=True, cwd=DIR,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def make_certificates():
    openssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "authority.key", "-out", "authority.pem", "-days", "2",
            "-subj", "/CN=Quillon benchmark authority")
    with open(os.path.join(DIR, "server.ext"), "w") as ext:
        ext.write("basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n"
                  "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n")
    openssl("req", "-new", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
            "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    openssl("x509", "-req", "-in", "server.csr", "-CA", "authority.pem", "-CAkey", "authority.key",
            "-CAcreateserial", "-days", "2", "-extfile", "server.ext", "-out", "server.pem")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(REPORT)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.flush()
        step = (len(REPORT) + PIECES - 1) // PIECES
        for offset in range(0, len(REPORT), step):
            time.sleep(PAUSE)
            self.wfile.write(REPORT[offset:offset + step])
            self.wfile.flush()
        self.close_connection = True


class Server(ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, context):
        self.context = context
        super().__init__(("127.0.0.1", 0), Handler)

    def finish_request(self, request, client_address):
        try:
            request = self.context.wrap_socket(request, server_side=True)
            self.RequestHandlerClass(request, client_address, self)
        except (ssl.SSLError, OSError):
            pass  # the client went away

    def handle_error(self, request, client_address):
        pass


def main():
    make_certificates()
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(DIR, "server.pem"), os.path.join(DIR, "server.key"))
    server = Server(context)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(json.dumps({"origin": f"https://127.0.0.1:{server.server_address[1]}",
                      "authority": os.path.join(DIR, "authority.pem")}), flush=True)
    threading.Event().wait()


if __name__ == "__main__":
    main()
