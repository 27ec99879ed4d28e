#!/usr/bin/env python3
"""A loopback HTTP(S) server for the HTTP client tests.

Listens on 127.0.0.1 on a free port and prints "PORT <n>" once it accepts connections.
With --cert and --key it speaks TLS; with --tarpit it accepts TCP connections and never answers.

Paths:
  /bytes/N            200 with N bytes
  /endless            200 without a length, bytes until the client goes away
  /status/C?retry=V   answer C with "Retry-After: V" when given
  /error-body         500 whose body holds NULs, invalid UTF-8 and more than 2000 bytes
  /error-cut          503 that promises 1000 bytes, sends 10 and closes
  /stall              200 that promises 100 bytes, sends 10 and waits
  /stall-headers      waits before answering at all, printing "STALLED" once the request is read
  /redirect/N         302 to /redirect/N-1; /redirect/0 answers 200 "arrived"
  /to-http            302 to http:// on this port
  /file/NAME          200 with the bytes of NAME beside this script, sent as they are
  /echo               200 whose body lists the request headers, one "Name: value" a line
"""

import argparse
import os
import socket
import ssl
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

HERE = os.path.dirname(os.path.abspath(__file__))
STALL_SECONDS = 60


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def answer(self, code, body=b"", headers=(), length=None):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body) if length is None else length))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        try:
            self.route()
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass

    def route(self):
        url = urllib.parse.urlsplit(self.path)
        query = urllib.parse.parse_qs(url.query)
        parts = url.path.strip("/").split("/")
        head = parts[0]
        if head == "bytes":
            self.answer(200, b"x" * int(parts[1]))
        elif head == "endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"y" * 65536
            while True:
                self.wfile.write(chunk)
        elif head == "status":
            headers = [("Retry-After", query["retry"][0])] if "retry" in query else []
            self.answer(int(parts[1]), b"error body " + parts[1].encode(), headers)
        elif head == "error-body":
            body = b"\x00nul\xff\xfe" + "東京".encode() + b"\x00" + b"z" * 3000
            self.answer(500, body)
        elif head == "error-cut":
            self.answer(503, b"0123456789", length=1000)
            self.close_connection = True
        elif head == "stall":
            self.answer(200, b"0123456789", length=100)
            time.sleep(STALL_SECONDS)
        elif head == "stall-headers":
            print("STALLED", flush=True)
            time.sleep(STALL_SECONDS)
        elif head == "redirect":
            n = int(parts[1])
            if n == 0:
                self.answer(200, b"arrived")
            else:
                self.answer(302, b"", [("Location", "/redirect/%d" % (n - 1))])
        elif head == "to-http":
            port = self.server.server_address[1]
            self.answer(302, b"", [("Location", "http://127.0.0.1:%d/bytes/3" % port)])
        elif head == "file":
            with open(os.path.join(HERE, os.path.basename(parts[1])), "rb") as f:
                body = f.read()
            self.answer(200, body, [("Content-Encoding", "gzip")] if parts[1].endswith(".gz") else [])
        elif head == "echo":
            body = "".join("%s: %s\n" % (k, v) for k, v in self.headers.items()).encode()
            self.answer(200, body)
        else:
            self.answer(404, b"not found")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--tarpit", action="store_true")
    args = parser.parse_args()

    if args.tarpit:
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        print("PORT %d" % listener.getsockname()[1], flush=True)
        held = []
        while True:
            conn, _ = listener.accept()
            held.append(conn)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
