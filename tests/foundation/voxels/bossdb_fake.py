#!/usr/bin/python3
"""A fake BossDB service for the reader tests, on 127.0.0.1 (a free port, printed as "PORT n").

Usage: bossdb_fake.py TOKEN LOGFILE [MAX_VOXELS [FAIL_CUTOUTS [DRIP_CUTOUTS]]]

Every request must carry "Authorization: Token TOKEN" (else 401 with a JSON message). Cutouts
must also ask for "Accept: application/blosc"; a cutout of more than MAX_VOXELS voxels is refused
with 400 and the JSON code 2000; the first FAIL_CUTOUTS cutouts answer 500; the first
DRIP_CUTOUTS cutouts after those answer 200 and then send their body one byte every 0.2 s. Each
request's path is appended to LOGFILE, one line each.

The API root is "/v1". Collection "lab one" holds experiment "exp" (coordinate frame "frame1",
37 x 29 x 11 voxels from (0, 0, 0), voxel size 0.5 x 0.5 x 4 micrometers) with channels "a"
(uint64), "b" (uint16) and "c" (uint16). The voxels of channel b are volume("b") below; the test
asks this script for them with --dump.
"""
import json
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import unquote

import numpy as np

SIZE = (37, 29, 11)  # x, y, z


def volume(channel):
    z, y, x = np.meshgrid(np.arange(SIZE[2]), np.arange(SIZE[1]), np.arange(SIZE[0]), indexing="ij")
    seed = {"b": 7, "c": 1000}[channel]
    return ((x * 131 + y * 17 + z * 1009 + seed) % 65521).astype("<u2")


CHANNELS = {"a": {"name": "a", "datatype": "uint64", "base_resolution": 0},
            "b": {"name": "b", "datatype": "uint16", "base_resolution": 0},
            "c": {"name": "c", "datatype": "uint16", "base_resolution": 0}}
FRAME = {"name": "frame1", "voxel_unit": "micrometers", "x_start": 0, "x_stop": SIZE[0], "y_start": 0,
         "y_stop": SIZE[1], "z_start": 0, "z_stop": SIZE[2], "x_voxel_size": 0.5, "y_voxel_size": 0.5,
         "z_voxel_size": 4.0}


class Handler(BaseHTTPRequestHandler):
    token = ""
    log = ""
    max_voxels = 1 << 30
    fail_cutouts = 0
    drip_cutouts = 0
    volumes = {}

    def log_message(self, *args):
        pass

    def reply(self, status, body, content_type="application/json"):
        data = json.dumps(body).encode() if content_type == "application/json" else body
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_GET(self):
        with open(Handler.log, "a") as f:
            f.write(self.path + "\n")
        if self.headers.get("Authorization") != "Token " + Handler.token:
            return self.reply(401, {"message": "Invalid token.", "code": 4000})
        trailing = self.path.endswith("/")
        parts = [unquote(p) for p in self.path.strip("/").split("/")]
        if not parts or parts[0] != "v1":
            return self.reply(404, {"message": "Not found"})
        p = parts[1:]
        if p == ["collection"]:
            return self.reply(200, {"collections": ["lab one", "other"]})
        if len(p) >= 2 and p[0] == "collection" and p[1] != "lab one":
            return self.reply(404, {"message": "Collection %s not found" % p[1], "code": 4004})
        if p == ["collection", "lab one", "experiment"]:
            return self.reply(200, {"experiments": ["exp"]})
        if p == ["collection", "lab one", "experiment", "exp"]:
            return self.reply(200, {"name": "exp", "coord_frame": "frame1", "channels": ["a", "b", "c"]})
        if p == ["collection", "lab one", "experiment", "exp", "channel"]:
            return self.reply(200, {"channels": ["a", "b", "c"]})
        if len(p) == 6 and p[:5] == ["collection", "lab one", "experiment", "exp", "channel"] and p[5] in CHANNELS:
            return self.reply(200, CHANNELS[p[5]])
        if p == ["coord", "frame1"]:
            return self.reply(200, FRAME)
        if len(p) == 9 and p[0] == "cutout" and trailing:
            return self.cutout(p)
        return self.reply(404, {"message": "Not found"})

    def cutout(self, p):
        if self.headers.get("Accept") != "application/blosc":
            return self.reply(400, {"message": "Accept application/blosc", "code": 1000})
        collection, experiment, channel, level = p[1], p[2], p[3], p[4]
        if (collection, experiment) != ("lab one", "exp") or channel not in ("b", "c") or level != "0":
            return self.reply(404, {"message": "No such channel", "code": 4004})
        ranges = [tuple(int(v) for v in r.split(":")) for r in p[5:9]]
        (x0, x1), (y0, y1), (z0, z1), (t0, t1) = ranges
        if not (0 <= x0 < x1 <= SIZE[0] and 0 <= y0 < y1 <= SIZE[1] and 0 <= z0 < z1 <= SIZE[2] and (t0, t1) == (0, 1)):
            return self.reply(400, {"message": "Cutout outside the frame", "code": 1001})
        if (x1 - x0) * (y1 - y0) * (z1 - z0) > Handler.max_voxels:
            return self.reply(400, {"message": "Cutout request is over 500MB when uncompressed.", "code": 2000})
        if Handler.fail_cutouts > 0:
            Handler.fail_cutouts -= 1
            return self.reply(500, {"message": "Temporary failure"})
        import blosc
        block = np.ascontiguousarray(Handler.volumes[channel][z0:z1, y0:y1, x0:x1])
        body = blosc.compress(block.tobytes(), typesize=2)
        if Handler.drip_cutouts > 0:
            Handler.drip_cutouts -= 1
            self.send_response(200)
            self.send_header("Content-Type", "application/blosc")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                for byte in body:
                    self.wfile.write(bytes([byte]))
                    self.wfile.flush()
                    time.sleep(0.2)
            except OSError:
                pass
            return
        return self.reply(200, body, "application/blosc")


def main():
    if sys.argv[1] == "--dump":
        sys.stdout.buffer.write(volume(sys.argv[2]).tobytes())
        return
    Handler.token = sys.argv[1]
    Handler.log = sys.argv[2]
    if len(sys.argv) > 3:
        Handler.max_voxels = int(sys.argv[3])
    if len(sys.argv) > 4:
        Handler.fail_cutouts = int(sys.argv[4])
    if len(sys.argv) > 5:
        Handler.drip_cutouts = int(sys.argv[5])
    Handler.volumes = {c: volume(c) for c in ("b", "c")}
    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
