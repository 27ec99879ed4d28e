#!/usr/bin/env python3
"""A loopback stand-in for the licence search service, for the licence look-up tests.

Listens on 127.0.0.1 on a free port (TLS with --cert and --key) and prints "PORT <n>" once it accepts
connections. Answers GET by the MA query value from the cases file (re-read at every request), a JSON
object MA -> case:
  {"json": value}          200 with the value as JSON
  {"text": "..."}          200 with the text as UTF-8 ("bom": true puts a byte-order mark first)
  {"size": n}              200 with n bytes
  {"status": code}         that status with a short body
  {"delay": seconds}       waits first (added to any of the above)
An MA without a case answers 404. Every request is printed as one JSON line on standard output before
it is answered: {"t": monotonic seconds, "path", "query" (raw), "headers": {name: value}}.
"""

import argparse
import json
import ssl
import sys
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    cases_path = None

    def log_message(self, *args):
        pass

    def answer(self, code, body, content_type="application/json; charset=utf-8"):
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        record = {"t": time.monotonic(), "path": url.path, "query": url.query,
                  "headers": {k: v for k, v in self.headers.items()}}
        print(json.dumps(record, ensure_ascii=False), flush=True)
        ma = urllib.parse.parse_qs(url.query).get("MA", [""])[0]
        with open(self.cases_path, encoding="utf-8") as f:
            case = json.load(f).get(ma)
        try:
            if case is None:
                self.answer(404, b"no such station", "text/plain")
                return
            if "delay" in case:
                time.sleep(case["delay"])
            if "status" in case:
                self.answer(case["status"], b"refused " + str(case["status"]).encode(), "text/plain")
            elif "json" in case:
                self.answer(200, json.dumps(case["json"], ensure_ascii=False).encode("utf-8"))
            elif "text" in case:
                body = case["text"].encode("utf-8")
                self.answer(200, (b"\xef\xbb\xbf" + body) if case.get("bom") else body, "text/html")
            elif "size" in case:
                self.answer(200, b"x" * case["size"])
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
            pass


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--cases", required=True)
    parser.add_argument("--port", type=int, default=0, help="a fixed port (a run by hand); a free one by default")
    args = parser.parse_args()
    Handler.cases_path = args.cases
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
