#!/usr/bin/python3
"""Writes the crafted inputs kept in regressions/ for the faults of hostile files: volumes that
cannot fit or wrap 64-bit sizes, directory entries that do not describe their sub-blocks, voxel
sizes that are no size, archives whose entries decode to far more than they store, a model
whose nodes ask for millions of render proxies, the replies of hostile web services (a DVID
description nested 1,100 deep or with a level of 2^62, BossDB records of the wrong JSON types, a
broker list far longer than a list is kept) and a STEP box whose oriented edge names itself
(written by Open CASCADE's own writer, occt-draw, then changed). The fuzz replay test runs every
one of them.

Usage: make_regressions.py [REGRESSIONS_DIR [SEEDS_DIR]]   (default: the regressions folder beside
this file; SEEDS_DIR: a fuzz build's seeds folder, whose world-state key frame the key-frame
inputs are made from, so they are written only when it is given)

Also deep JSON (nesting far past the JSON library's own limit) in every JSON reader with a
harness, an avatar whose embedded picture's view runs past its buffer, key-frame values with
starts and durations at the ends of the int range or shared by several key frames, slide-show
archives zipped by hand, with equal indices, with a refused entry inside a folder and with an
index naming files they lack, and notebook databases whose card table is a view over an endless
recursive query, whose cards share an id, or whose pose does not parse; and a settings file
with a name that is no UTF-8.

CZI and LIF files come from the reader tests' own fixture scripts (their hostile cases); the
others are laid out here with struct and zlib.
"""
import io
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import zipfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(HERE, "..", "tests", "foundation", "voxels")


def put(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def fixture_files(script, names):
    with tempfile.TemporaryDirectory() as scratch:
        subprocess.run([sys.executable, os.path.join(FIXTURES, script), scratch], check=True,
                       stdout=subprocess.DEVNULL)
        files = {}
        for name in names:
            with open(os.path.join(scratch, name), "rb") as f:
                files[name] = f.read()
        return files


def zip_entry(name, method, plain, stored, claimed=None):
    """A local header with a ZIP64 field, the stored bytes, and the central directory header."""
    size = len(plain) if claimed is None else claimed
    crc = zlib.crc32(plain)
    extra = struct.pack("<HHQQ", 1, 16, size, len(stored))
    local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 62, 0, method, 0, 0, crc, 0xFFFFFFFF, 0xFFFFFFFF,
                        len(name), len(extra)) + name + extra + stored
    central_extra = struct.pack("<HHQQQ", 1, 24, size, len(stored), 0)
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 62, 62, 0, method, 0, 0, crc, 0xFFFFFFFF,
                          0xFFFFFFFF, len(name), len(central_extra), 0, 0, 0, 0, 0xFFFFFFFF) + name + central_extra
    return local, central


def zip_archive(entries):
    out, centrals = b"", []
    for local, central in entries:
        offset = len(out)
        out += local
        # The central header's offset lives in its ZIP64 field (the last 8 bytes).
        centrals.append(central[:-8] + struct.pack("<Q", offset))
    directory = b"".join(centrals)
    end = struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, len(centrals), len(centrals), len(directory), len(out), 0)
    return out + directory + end


def deflate(data):
    coder = zlib.compressobj(9, zlib.DEFLATED, -15)
    return coder.compress(data) + coder.flush()


def bdae_proxies(nodes, parts):
    """A model of one geometry of empty parts that every node instances."""
    def string(text):
        return struct.pack("<i", len(text)) + text
    out = struct.pack("<iiii", 0, 0, 0, 1) + string(b"G") + struct.pack("<i", parts)
    out += (struct.pack("<9i", -1, -1, -1, -1, -1, -1, 0, 0, 0) + string(b"")) * parts
    scene = (b'<COLLADA><library_visual_scenes><visual_scene id="S">' +
             b'<node><instance_geometry url="#G"/></node>' * nodes +
             b'</visual_scene></library_visual_scenes><scene><instance_visual_scene url="#S"/></scene></COLLADA>')
    return out + string(scene)


def hostile_files_three(out, seeds=None):
    deep = b"[" * 20000 + b"]" * 20000
    sys.path.insert(0, os.path.join(HERE, "..", "tests", "avatarmanager"))
    import glbfixtures
    put(os.path.join(out, "glb"), "picture-past.glb", glbfixtures.pictured(21))
    for name, selector in (("volume", b"\0"), ("supplemental", b"\1"), ("narration", b"\2")):
        put(os.path.join(out, "libraries"), "deep-%s.json" % name, selector + deep)
    put(os.path.join(out, "cardrecord"), "deep.json", b"j" + deep)
    put(os.path.join(out, "measurefiles"), "deep.json", b"\1" + deep)
    put(os.path.join(out, "countfiles"), "deep.json", b"\1" + deep)
    put(os.path.join(out, "mouselight"), "deep.json", deep)

    # Key frames: (start, duration) pairs. A camera key frame is its start, 16 floats of two
    # identity poses and its duration.
    int_min, far = -(1 << 31), (1 << 31) - 1001
    cases = {"int-min": [(int_min, int_min), (1000, 0)], "far-start": [(0, 0), (far, 0)],
             "one-start": [(1000, 0), (1000, 200), (1000, 0)]}
    pose = struct.pack("<8f", 0, 0, 0, 0, 0, 0, 1, 1) * 2
    for case, times in cases.items():
        value = struct.pack("<i", len(times)) + b"".join(struct.pack("<i", s) + pose + struct.pack("<i", d)
                                                          for s, d in times)
        put(os.path.join(out, "keyframes"), "camera-%s.bin" % case, b"c" + value)
    if seeds:
        with open(os.path.join(seeds, "keyframes", "world-one.bin"), "rb") as f:
            record = f.read()[1 + 4:]  # the selector and the count; start, state, duration remain
        for case, times in cases.items():
            value = struct.pack("<i", len(times)) + b"".join(
                struct.pack("<i", s) + record[4:-4] + struct.pack("<i", d) for s, d in times)
            put(os.path.join(out, "keyframes"), "world-%s.bin" % case, b"w" + value)

    def archive(case, members):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w") as z:
            for name, data in members:
                z.writestr(zipfile.ZipInfo(name, date_time=(2021, 5, 6, 7, 8, 10)), data)
        put(os.path.join(out, "slideshow"), case, buffer.getvalue())

    archive("by-hand.vxSlides", [("a.png", b"a"), ("b.png", b"b"), ("sub/c.png", b"c")])
    archive("equal.vxSlides", [("a.png", b"a"), ("b.png", b"b"),
                               ("indices.json", b'[{"index": 0, "path": "a.png"}, {"index": 0, "path": "b.png"}]')])
    archive("slipped.vxSlides", [("a.png", b"a"), ("sub/..\\..\\x.png", b"up"),
                                 ("indices.json", b'[{"index": 0, "path": "a.png"}]')])
    archive("phantom.vxSlides", [("a.png", b"a"), ("indices.json",
                                                   b'[{"index": 0, "path": "ghost.png"}, {"index": 1, "path": "a.png"}]')])
    archive("deep-indices.vxSlides", [("a.png", b"a"), ("indices.json", deep)])

    import sqlite3
    import make_seeds
    with tempfile.TemporaryDirectory() as scratch:
        for case in ("view", "duplicate", "deep-pose"):
            path = os.path.join(scratch, case)
            db = sqlite3.connect(path)
            make_seeds.notebook_tables(db, cards=case != "view")
            db.execute("INSERT INTO OstrelNotebookBackend_volumeattachment VALUES (1, 'Brain', 's', '', '', 0)")
            if case == "view":
                db.execute("CREATE VIEW OstrelNotebookBackend_card AS WITH RECURSIVE n(x) AS (SELECT 1 UNION ALL "
                           "SELECT x + 1 FROM n) SELECT x, 'T', 'a.png', '', 0, 0, 0, '', 0, 0, 'v' || x, 0, 1, "
                           "0, 0, 0, 0 FROM n")
            else:
                pose = '{"position": {"X": 0.5, "Y": 0, "Z": 1.5}}' if case == "duplicate" else "[" * 20000
                rows = [("First", "same"), ("Second", "same")] if case == "duplicate" else [("Deep", "d1")]
                for title, cardid in rows:
                    db.execute("INSERT INTO OstrelNotebookBackend_card VALUES (" + ",".join("?" * 17) + ")",
                               [0, title, "a.png", "", 0, 0, 0, pose, 0, 0, cardid, 0, 1, 0, 0, 0, 0])
            db.commit()
            db.close()
            with open(path, "rb") as f:
                put(os.path.join(out, "notebook"), case + ".sqlite", f.read())


def annotation_text_regressions(out):
    """Annotation and trace files whose numbers or lines were once taken silently: SWC files with
    duplicated or textual ids, a vertex that is its own parent, parents in a cycle, a parent that
    is no id, parents -2 and -5, radii of +-3e38, points placed on their parents; counting-point, measurement and multivariate CSV
    lines of the wrong width, text where a number belongs, NaN and infinities. Each behind its
    harness's selector byte (0: the SWC import, the counting CSV, the measurement CSV; 1: a
    multivariate table with a header)."""
    swc = {
        "duplicate-id.swc": b"1 1 0 0 0 1 -1\n2 3 1 0 0 1 1\n2 3 2 0 0 1 1\n3 3 3 0 0 1 2\n",
        "text-id.swc": b"1 1 0 0 0 1 -1\nb 3 1 0 0 1 1\nc 3 2 0 0 1 1\n",
        "self-parent.swc": b"1 1 0 0 0 1 -1\n2 3 1 0 0 1 2\n",
        "parent-cycle.swc": b"1 1 0 0 0 1 -1\n2 3 1 0 0 1 4\n3 3 2 0 0 1 2\n4 3 3 0 0 1 3\n",
        "dangling-parent.swc": b"1 1 0 0 0 1 -1\n2 3 1 0 0 1 77\n",
        "parent-minus-2.swc": b"1 1 0 0 0 1 -2\n",
        "parent-minus-5.swc": b"1 1 0 0 0 1 -1\n2 3 1 0 0 1 -5\n",
        "radius-3e38.swc": b"1 1 0 0 0 3e38 -1\n2 3 1 0 0 -3e38 1\n",
    }
    for name, text in swc.items():
        put(os.path.join(out, "swc"), name, b"\x00" + text)
    # Points placed on their parents (same position) where the type changes, so that the HOC
    # export starts a section with the parent's point and then the point itself at the same place;
    # the HOC import once took both for the repeated parent and lost a vertex. As the swc harness
    # found them, selector byte included: the SWC import (0x20; 0x08 in physical units) and the
    # Vaa3D import (0x07, 0x29).
    child_on_parent = {
        "child-on-parent-type-change.swc": b"  #'dhajwritten\n1 1 05 0 0 5 -1\n2 3 5 0 0 1.5 1\n3 3 10 2 0 1 4\n"
                                           b"4 3 10 -4 0 1 2\n",
        "child-on-parent-physical.swc": b"\x08# hajd written\n1 1 0 0 0 5 -1\n2 3 5 0 0 1.5 1\n3 3 10 2 0 1 2\n"
                                        b"4 3 10 -2 0 1 3\n5 2 -5 0 0 0.75 1\n6 2 -10 0 0 0.5 5\n7 4 0 0 0 5 1\n",
        "child-on-parent-offset.swc": b"\x08#\"OFFSETritten\n1 1 0 0 0 5 -1\n2 2 5 0 0 1.5 1\n3 3 01 1 0 5 2\n"
                                      b"4 3 10 -5 0 1 2\n5 2 -5 0 1 0.75 1\n6 31 -0 0 0 1 1 1 1\n",
        "child-on-parent-vaa3d.swc": b"\x07# hand writt`\xf5\x95n\n1 1 0 0 0 875 -1\n2777778413854846 3 0 0 0 1.6 1\n"
                                     b"3 1 10 2 8 0 1 1\n",
        "child-on-parent-vaa3d-ids.swc": b")# hand writt`\x0ben\n1 1 0 0 0 197 -1\n27777568312 5 0 0 1.6200 1.5 1\n"
                                         b"3236208 3 0 0 0 1.5 1\n777753 \xb6 .50 2 4 0 1  6 .50 2 4 0 1 1\n",
    }
    for name, data in child_on_parent.items():
        put(os.path.join(out, "swc"), name, data)
    counts = {
        "fields-3-and-5.csv": b"color,x,y,z\nRed,1,2,3\nRed,1,2\nGreen,1,2,3,4\nBlue,,5,6\n",
        "nan-inf.csv": b"color,x,y,z\nRed,nan,2,3\nRed,1,inf,3\nRed,1,2,-infinity\n",
    }
    for name, text in counts.items():
        put(os.path.join(out, "countfiles"), name, b"\x00" + text)
    measures = {
        "text-values.csv": b"x1,y1,z1,...,xn,yn,zn\n1,2,3,four,5,6\n",
        "nan-inf.csv": b"x1,y1,z1,...,xn,yn,zn\n1,2,3,nan,5,6\n1,2,3,4,inf,6\n",
        "ragged.csv": b"x1,y1,z1,...,xn,yn,zn\n1,2\n1,2,3,4,5,6,7\n1,2,3\n",
    }
    for name, text in measures.items():
        put(os.path.join(out, "measurefiles"), name, b"\x00" + text)
    put(os.path.join(out, "mvd"), "nan-inf.csv", b"\x01" + b"x,y,z,w\n1.5,2.5,3.5,4.5\nnan,1,2,3\n1,inf,2,3\n1,2,-1e999,3\n")
    put(os.path.join(out, "mvd"), "header-and-trailing-lines.csv", b"\x01" + b"x,y,z\n1,2,3\n4,5,6\n\n\n")


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "regressions")
    czi = fixture_files("czi_fixtures.py", ["far_apart.czi", "aliased_entries.czi", "nested_subblock.czi",
                                            "voxel_sizes.czi", "channels_absent.czi"])
    lif = fixture_files("lif_fixtures.py", ["plane_2p64.lif", "voxel_nan.lif", "voxel_range.lif"])
    for name, data in czi.items():
        put(os.path.join(out, "czi"), name.replace("_", "-"), data)
    for name, data in lif.items():
        put(os.path.join(out, "lif"), name.replace("_", "-"), data)
    for name in ("far_apart.czi", "aliased_entries.czi", "nested_subblock.czi"):
        put(os.path.join(out, "conversion"), name.replace("_", "-"), czi[name])
    put(os.path.join(out, "conversion"), "plane-2p64.lif", lif["plane_2p64.lif"])
    # An Imaris file with a chunk that inflates short: its conversion ends with a failed read.
    shutil.copyfile(os.path.join(out, "imaris", "chunk-inflates-short.ims"),
                    os.path.join(out, "conversion", "chunk-inflates-short.ims"))

    # 16 MiB of zeros in 16 KiB; and a stream that goes on past the size its header claims.
    zeros = bytes(16 << 20)
    put(os.path.join(out, "zip"), "zeros.zip", zip_archive([zip_entry(b"zeros.bin", 8, zeros, deflate(zeros))]))
    text = b"a" * 5000
    put(os.path.join(out, "zip"), "longer.zip", zip_archive([zip_entry(b"f.txt", 8, text, deflate(text), 4000)]))

    # 1,500 nodes instancing 1,500 parts each: 2.25 million render proxies from 120 KB.
    put(os.path.join(out, "bdae"), "proxies.bdae", bdae_proxies(1500, 1500))

    hostile_files_three(out, sys.argv[2] if len(sys.argv) > 2 else None)
    annotation_text_regressions(out)

    # Service replies: the DVID description that threw out of the plane request; BossDB records
    # that tripped assertions (the harness's first byte chooses the record: 1 frame, 2 channel).
    put(os.path.join(out, "dvid"), "nested-1100.json", b"[" * 1100 + b"]" * 1100)
    put(os.path.join(out, "dvid"), "downres-2p62.json", json.dumps(
        {"Base": {"TypeName": "labelarray"}, "Extended": {"MaxDownresLevel": 1 << 62}}).encode())
    put(os.path.join(out, "bossdb"), "frame-backwards.json", b"\x01" + json.dumps(
        {"x_start": 40, "x_stop": 37, "y_start": 0, "y_stop": 29, "z_start": 0, "z_stop": 11}).encode())
    put(os.path.join(out, "bossdb"), "frame-types.json", b"\x01" + json.dumps(
        {"x_start": "0", "x_stop": 1 << 62, "y_start": [], "y_stop": {}, "z_start": None, "z_stop": 1.5,
         "voxel_unit": 7, "x_voxel_size": "4"}).encode())
    put(os.path.join(out, "bossdb"), "channel-types.json", b"\x02" + json.dumps(
        {"datatype": 16, "base_resolution": -1}).encode())
    put(os.path.join(out, "bossdb"), "nested-1100.json", b"\x03" + b"[" * 1100 + b"]" * 1100)
    put(os.path.join(out, "roombroker"), "rooms-1500.json", b"\x03" + json.dumps(
        [{"year": 2027, "accessCode": "a%05d" % i} for i in range(1500)]).encode())

    # A setting whose name holds a byte that is no UTF-8 beside the setting it reads as without
    # it: a write that kept the one under the other's name did not read back as it was.
    put(os.path.join(out, "settings"), "name-not-utf8.xml",
        b'<?xml version="1.0"?>\n<config>\n\t<bool name="ba" value="True" />\n'
        b'\t<bool name="b\xa2a" value="False" />\n</config>\n')

    # Open CASCADE's box with its first oriented edge naming itself: the translator's recursion
    # on it overflowed the stack.
    with tempfile.TemporaryDirectory() as scratch:
        box = os.path.join(scratch, "box.step")
        subprocess.run(["occt-draw", "-b"], input=("pload MODELING XSDRAW\nbox b 10 20 30\nstepwrite a b %s\n"
                                                   "exit\n" % box).encode(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, check=True)
        text = open(box, "rb").read()
    edge = text.index(b"ORIENTED_EDGE('',*,*,#")
    name = text[text.rindex(b"#", 0, edge) + 1:text.index(b" ", text.rindex(b"#", 0, edge))]
    named = edge + len(b"ORIENTED_EDGE('',*,*,#")
    # The header's time stamp is fixed, so that the kept file does not change from run to run.
    text = text[:named] + name + text[text.index(b",", named):]
    start = text.index(b"FILE_NAME(")
    text = text[:start] + b"FILE_NAME('box.step','2024-01-01T00:00:00',('Author'),(''),'','','');" + \
        text[text.index(b";", start) + 1:]
    put(os.path.join(out, "step"), "oriented-edge-names-itself.step", text)


if __name__ == "__main__":
    main()
