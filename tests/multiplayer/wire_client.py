"""A multi-user client written from the wire tables alone (not from the engine's code): joins the
server on 127.0.0.1 at the port given (acknowledging the server's keep-alive answers: ack is the
newest sequence received), merges State groups (datagram 0 from byte 34, later ones
from byte 42), acknowledges the datagram that completed each group, waits for a delta (a State
whose base version is not 0), then sends one update record: ColorPalette (212) = 9.
Prints what it saw; exit status 0 when all of it happened within the time limit."""
import socket
import struct
import sys
import time

HEADER = struct.Struct("<iiIBbqIHH")  # sequence ack ackBitfield type retries time clientSlots groupID groupSize
port = int(sys.argv[1])
sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
sock.bind(("127.0.0.1", 0))
sock.settimeout(0.1)
sequence = 0
ack = 0


def send(kind, body=b""):
    global sequence
    header = HEADER.pack(sequence, ack, 0, ord(kind), 0, int(time.time()), 0, 0, 1)
    sock.sendto(b"vx01" + header + body, ("127.0.0.1", port))
    sequence += 1


groups = {}
full = delta = 0
sent_update = False
deadline = time.time() + 30
send("d")
last_send = time.time()
while time.time() < deadline:
    if time.time() - last_send > 0.05:
        send("h")  # an empty update keeps us alive and carries the ack
        last_send = time.time()
    try:
        data, _ = sock.recvfrom(65536)
    except socket.timeout:
        continue
    if data[:4] != b"vx01" or len(data) < 34:
        continue
    seq, _, _, kind, _, _, slots, gid, gsize = HEADER.unpack_from(data, 4)
    if kind == ord("d"):
        # The answer to a keep-alive: acknowledged by the next datagram (which completes the
        # join while the server still waits for it).
        ack = max(ack, seq)
        continue
    if kind != ord("g"):
        continue
    user, version = struct.unpack_from("<ii", data, 34)
    parts = groups.setdefault(version, {})
    parts[gid] = data
    if gsize > 1 and len(parts) < gsize:
        continue
    del groups[version]
    ordered = [parts[k] for k in sorted(parts)]
    body = ordered[0][34:] + b"".join(d[42:] for d in ordered[1:])
    base, block_length = struct.unpack_from("<ii", body, 8)
    (items_length,) = struct.unpack_from("<i", body, 16 + block_length)
    assert 16 + block_length + 4 + items_length == len(body), (block_length, items_length, len(body))
    if base == 0:
        full += 1
        assert block_length == 7845, block_length
    else:
        delta += 1
        assert body[16] in (0x0A, 0x0B), body[16]
    ack = seq  # the datagram that completed the group
    send("h")
    last_send = time.time()
    if delta and not sent_update:
        send("h", struct.pack("<ii", 212, 9))
        sent_update = True
        print("user", user, "full", full, "delta", delta, flush=True)
        # Stay a moment so that the server applies the record before we fall silent.
        end = time.time() + 0.5
        while time.time() < end:
            send("h")
            time.sleep(0.05)
        sys.exit(0)
print("timed out: full", full, "delta", delta)
sys.exit(1)
