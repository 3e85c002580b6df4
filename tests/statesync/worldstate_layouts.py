"""World-state streams of every layout version, written with struct from the block's layout table.

For each layout version L from 0 to 24 writes into OUT:
  stream_L.bin  the stream form of a state whose layoutVersion is L: the fields of the first
                group, then those of every later group whose number is below L, each field given
                a value that differs from its default; then an item file of 28 offsets whose item
                0 is the text "layout L" and whose other items are empty;
  block_L.bin   the 7845-byte block that reading the stream must give: the default block with
                the written fields put at their offsets.

    worldstate_layouts.py OUT
"""
import os
import random
import struct
import sys

BLOCK_SIZE = 7845
USERS = 32

# (offset, struct code, count) of each value, in the stream's order. "s" is one raw byte of a text.
FIRST_GROUP = [
    (0, "i", 1),  # stateVersion
    (132, "I", 1),  # userCount
    (4, "f", 16),  # ProjectTransformation
    (68, "f", 16),  # AttachedProjectTransformation
    (136, "f", 40),  # Cutplanes
    (296, "f", 16 * USERS),  # HeadTransform
    (2344, "f", 16 * USERS),  # HandleTransforms, first hand
    (4392, "f", 16 * USERS),  # HandleTransforms, second hand
    (6440, "i", 15),  # ShaderVariant to CountingPointUniqueID
    (6500, "f", 6),  # ROI
    (6524, "i", 1),  # rotationCount
    (6528, "f", 6),  # rotationDirection, rotationPoint
    (6552, "i", 1),  # layoutVersion
]
LAYOUT_OFFSET = 6552

# Group n is written when layoutVersion is greater than n.
GROUPS = {
    1: [(6556, "f", 16), (6620, "f", 16)],
    2: [(6684, "i", USERS)],
    3: [(6812, "?", 1), (6813, "I", 1)],
    4: [(6817, "f", 1)],
    5: [(6821, "B", USERS)],
    6: [field for slot in range(USERS) for field in ((6853 + 16 * slot, "d", 1), (6853 + 16 * slot + 8, "?", 1))],
    7: [(7365, "?", 1), (7366, "i", 1)],
    8: [(7370, "B", 1), (7371, "?", USERS)],
    9: [(7403, "I", 1), (7407, "d", 1)],
    10: [(7415, "?", 1), (7416, "H", 1), (7418, "f", 16)],
    11: [(7482, "f", 3), (7494, "f", 3)],
    12: [(7506, "f", 1), (7510, "?", 1)],
    13: [(7511, "f", 16), (7575, "i", 4)],
    14: [(7591, "I", 1), (7595, "I", 1), (7599, "?", 1)],
    15: [(7600, "?", 1), (7601, "f", 1)],
    16: [(7605, "I", 1), (7609, "I", 1), (7613, "?", 1), (7614, "?", 1), (7615, "B", 1), (7616, "B", 1)],
    17: [(7617, "s", 65)],
    18: [(7682, "B", 1)],
    19: [(7683, "B", 1)],
    20: [(7684, "B", USERS)],
    21: [(7716, "?", 1)],
    22: [(7717, "i", USERS)],
}


def DefaultBlock():
    block = bytearray(BLOCK_SIZE)
    placement = [1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.0, 0, 0, 0, 0, 1.2]
    for offset in (4, 68):
        struct.pack_into("<16f", block, offset, *placement)
    for offset in (6440, 6444, 6464, 6468, 6472, 6492, 7366):
        struct.pack_into("<i", block, offset, -1)
    for offset in (6448, 6476):
        struct.pack_into("<4i", block, offset, -1, -1, -1, -1)
    struct.pack_into("<i", block, LAYOUT_OFFSET, 23)
    struct.pack_into("<I", block, 6684, 0xFFDDDDDD)
    block[7365] = 1
    block[7510] = 1
    struct.pack_into("<f", block, 7506, 1.0)
    struct.pack_into("<f", block, 6817, 1.0)  # SurfaceGlobalOpacity: meshes shown as stored
    return block


SIZES = {"i": 4, "I": 4, "f": 4, "d": 8, "?": 1, "B": 1, "H": 2, "s": 1}


def Value(code, default, rng):
    """A value of that type whose bytes differ from the default's."""
    while True:
        if code == "i":
            value = struct.pack("<i", rng.randint(-2**31, 2**31 - 1))
        elif code == "I":
            value = struct.pack("<I", rng.randint(0, 2**32 - 1))
        elif code == "f":
            value = struct.pack("<f", rng.uniform(-1000.0, 1000.0))
        elif code == "d":
            value = struct.pack("<d", rng.uniform(-1e6, 1e6))
        elif code == "?":
            value = struct.pack("<?", not struct.unpack("<?", default)[0])
        elif code == "H":
            value = struct.pack("<H", rng.randint(0, 2**16 - 1))
        else:
            value = struct.pack("<B", rng.randint(0, 255))
        if value != default:
            return value


def Main():
    out = sys.argv[1]
    defaults = DefaultBlock()
    for layout in range(25):
        rng = random.Random(layout)
        block = bytearray(defaults)
        stream = bytearray()
        groups = [FIRST_GROUP] + [GROUPS[n] for n in sorted(GROUPS) if layout > n]
        for group in groups:
            for offset, code, count in group:
                size = SIZES[code]
                for i in range(count):
                    at = offset + i * size
                    if at == LAYOUT_OFFSET:
                        value = struct.pack("<i", layout)
                    else:
                        value = Value(code, bytes(defaults[at:at + size]), rng)
                    block[at:at + size] = value
                    stream += value
        name = ("layout %d" % layout).encode()
        item0 = struct.pack("<i", len(name)) + name
        stream += struct.pack("<Q", 28)
        stream += struct.pack("<28Q", 0, *([len(item0)] * 27))
        stream += struct.pack("<Q", len(item0)) + item0
        with open(os.path.join(out, "stream_%d.bin" % layout), "wb") as f:
            f.write(stream)
        with open(os.path.join(out, "block_%d.bin" % layout), "wb") as f:
            f.write(block)


if __name__ == "__main__":
    Main()
