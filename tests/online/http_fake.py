#!/usr/bin/env python3
"""A scripted web service on 127.0.0.1 for the online tests.

Arguments: a JSON file of routes and a log file. Each request is matched against the routes in
order ({"method": "GET" or "*", "path": exact path, or "prefix": path start}) and answered as
the route says: "status", "headers" ([name, value] pairs), "raw" (header lines written as
they are), "body" (text) or "bodyFile", "chunked" (body sent in chunks, no length), "stall"
(seconds to wait after the headers and the first body byte), "drip" (seconds between single
body bytes), "declaredLength" (the Content-Length announced instead of the body's; the
connection closes after the body), "store" (a PUT body is written to this file). Unmatched requests get 404. Every request is logged first, as one JSON line:
method, path (with query), header pairs in order, body (base64).
Prints "PORT <n>" once listening.
"""
import base64
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

routes = json.load(open(sys.argv[1], encoding="utf-8"))
log_path = sys.argv[2]
log_lock = threading.Lock()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": base64.b64encode(body).decode("ascii"),
        }
        with log_lock:
            with open(log_path, "a", encoding="utf-8") as log:
                log.write(json.dumps(entry) + "\n")
        path = self.path.split("?")[0]
        for route in routes:
            if route.get("method", "*") not in ("*", self.command):
                continue
            if "path" in route and route["path"] != path:
                continue
            if "prefix" in route and not path.startswith(route["prefix"]):
                continue
            return self.answer(route, body)
        self.answer({"status": 404, "body": "not found"}, body)

    def answer(self, route, request_body):
        if "store" in route:
            with open(route["store"], "wb") as f:
                f.write(request_body)
        data = route.get("body", "").encode("utf-8")
        if "bodyFile" in route:
            data = open(route["bodyFile"], "rb").read()
        if "bodySize" in route:
            data = b"x" * int(route["bodySize"])
        status = int(route.get("status", 200))
        self.send_response_only(status)
        for name, value in route.get("headers", []):
            self.send_header(name, value)
        chunked = route.get("chunked", False)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(route.get("declaredLength", len(data))))
        self.send_header("Connection", "close")
        out = b"".join(self._headers_buffer)
        self._headers_buffer = []
        for line in route.get("raw", []):
            out += line.encode("utf-8") + b"\r\n"
        out += b"\r\n"
        self.wfile.write(out)
        if self.command == "HEAD":
            return
        drip = float(route.get("drip", 0))
        if drip:
            # One byte at a time: never silent for long, never done; ends when the client goes.
            try:
                for byte in data:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(drip)
            except OSError:
                pass
            self.close_connection = True
            return
        stall = float(route.get("stall", 0))
        if stall:
            first, data = data[:1], data[1:]
            self.wfile.write(first if not chunked else b"1\r\n" + first + b"\r\n")
            self.wfile.flush()
            time.sleep(stall)
        if chunked:
            for i in range(0, len(data), 1000):
                piece = data[i:i + 1000]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\n\r\n")
        else:
            self.wfile.write(data)
        self.wfile.flush()
        self.close_connection = True

    do_GET = do_POST = do_PUT = do_DELETE = do_HEAD = handle_any


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
server.daemon_threads = True
print("PORT %d" % server.server_address[1], flush=True)
server.serve_forever()
