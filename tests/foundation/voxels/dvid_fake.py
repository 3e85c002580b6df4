#!/usr/bin/python3
"""A fake DVID server for the slice source tests, on 127.0.0.1 (a free port, printed as "PORT n").

Usage: dvid_fake.py LOGFILE [TYPENAME [INFO]]
       dvid_fake.py --dump                       the volume's bytes
       dvid_fake.py --sample X Y Z W H SCALE     the z = Z slice of W x H voxels from (X, Y),
                                                 each voxel repeated SCALE x SCALE times (nearest
                                                 neighbour), rows from y = Y up

Node "abc123" holds the data instance "grey image" of type TYPENAME (default "uint8blk"): the
uint8 volume volume() below, 150 x 70 x 40 voxels (x, y, z) from (0, 0, 0); voxels outside are
0. It answers GET /api/node/abc123/grey%20image/info and
GET /api/node/abc123/grey%20image/raw/0_1_2/SX_SY_SZ/X_Y_Z (raw bytes, x fastest). Every other
address is 404. Each request's path and query is appended to LOGFILE, one line each.

GET /__hold makes raw requests wait (at most 20 s) until GET /__release.

INFO chooses a damaged description: "deep" (the object nested 1,100 deep) or "huge" (a
MaxDownresLevel of 2^62); GET /__info_ok makes it the sound one from then on.
"""
import json
import sys
import threading
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote, urlsplit

import numpy as np

SIZE = (150, 70, 40)  # x, y, z
NODE = "abc123"
NAME = "grey image"


def volume():
    rng = np.random.default_rng(46)
    return rng.integers(0, 256, size=(SIZE[2], SIZE[1], SIZE[0]), dtype=np.uint8)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    released = threading.Event()

    def log_message(self, *args):
        pass

    def reply(self, code, body, content_type="application/json"):
        if not isinstance(body, bytes):
            body = json.dumps(body).encode()
        self.send_response(code)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        parts = urlsplit(self.path)
        if parts.path == "/__hold":
            Handler.released.clear()
            return self.reply(200, {})
        if parts.path == "/__release":
            Handler.released.set()
            return self.reply(200, {})
        if parts.path == "/__info_ok":
            Handler.info = ""
            return self.reply(200, {})
        with open(Handler.log, "a") as log:
            log.write(self.path + "\n")
        segments = [unquote(s) for s in parts.path.split("/")]
        if segments[:3] != ["", "api", "node"] or len(segments) < 6 or segments[3] != NODE or segments[4] != NAME:
            return self.reply(404, b"no such node or instance", "text/plain")
        if segments[5] == "info" and len(segments) == 6:
            info = {"Base": {"TypeName": Handler.type_name, "Name": NAME, "Compression": "LZ4"},
                    "Extended": {"MaxDownresLevel": 2}}
            if Handler.info == "deep":
                return self.reply(200, ("[" * 1100 + "]" * 1100).encode())
            if Handler.info == "huge":
                info["Extended"]["MaxDownresLevel"] = 1 << 62
            return self.reply(200, info)
        if segments[5] != "raw" or len(segments) != 9 or segments[6] != "0_1_2":
            return self.reply(400, b"unsupported request", "text/plain")
        size = [int(v) for v in segments[7].split("_")]
        origin = [int(v) for v in segments[8].split("_")]
        Handler.released.wait(20)
        out = np.zeros((size[2], size[1], size[0]), np.uint8)
        lo = [max(origin[a], 0) for a in range(3)]
        hi = [min(origin[a] + size[a], SIZE[a]) for a in range(3)]
        if all(lo[a] < hi[a] for a in range(3)):
            out[lo[2] - origin[2]:hi[2] - origin[2], lo[1] - origin[1]:hi[1] - origin[1],
                lo[0] - origin[0]:hi[0] - origin[0]] = Handler.volume[lo[2]:hi[2], lo[1]:hi[1], lo[0]:hi[0]]
        return self.reply(200, out.tobytes(), "application/octet-stream")


def main():
    if sys.argv[1] == "--dump":
        sys.stdout.buffer.write(volume().tobytes())
        return
    if sys.argv[1] == "--sample":
        x, y, z, w, h, scale = (int(v) for v in sys.argv[2:8])
        padded = np.zeros((SIZE[2], SIZE[1] + h, SIZE[0] + w), np.uint8)
        padded[:, :SIZE[1], :SIZE[0]] = volume()
        plane = padded[z, y:y + h, x:x + w]
        sys.stdout.buffer.write(np.repeat(np.repeat(plane, scale, axis=0), scale, axis=1).tobytes())
        return
    Handler.log = sys.argv[1]
    Handler.type_name = sys.argv[2] if len(sys.argv) > 2 else "uint8blk"
    Handler.info = sys.argv[3] if len(sys.argv) > 3 else ""
    Handler.volume = volume()
    Handler.released.set()
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
