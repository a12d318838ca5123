#!/usr/bin/env python3
"""A debugger of our own against the game program: builds a small game whose header allows
debugging on a port the OS hands out, starts it (frames run on the headless renderer), then
connects on 127.0.0.1, completes the handshake and sends requests, hostile ones included.

usage: debugger_client.py <game program> <databuild program>
"""
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time

MAGIC = 0xBE11C0DE
HELLO = b"ZN:Brisel-Connect\0"
DEADLINE = 60.0


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(command, params=b""):
    return struct.pack("<IIII", MAGIC, 44, 16 + len(params), command) + params


class Debugger:
    def __init__(self, port):
        end = time.monotonic() + DEADLINE
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)
        self.sock.settimeout(DEADLINE)
        self.got = b""

    def read(self, n):
        while len(self.got) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError("the game closed the connection")
            self.got += chunk
        out, self.got = self.got[:n], self.got[n:]
        return out

    def handshake(self):
        assert self.read(len(HELLO)) == HELLO
        self.sock.sendall(struct.pack("<IIII", 0x5A4E4331, 0x0CA11AB1, 16, 0))
        self.read(12)

    def ask(self, command, params=b""):
        self.sock.sendall(request(command, params))
        return self.reply()

    def reply(self):
        head = self.read(8)
        magic, length = struct.unpack("<II", head)
        assert magic == MAGIC, hex(magic)
        return head + self.read(length - 8)


def word(data, at):
    return struct.unpack_from("<I", data, at)[0]


def text(t):
    return struct.pack("<I", len(t) + 1) + t + b"\0"


class Reader:
    """Reads a reply in order, from the first byte after its header words."""

    def __init__(self, data, at=12):
        self.data, self.at = data, at

    def take(self, fmt):
        values = struct.unpack_from("<" + fmt, self.data, self.at)
        self.at += struct.calcsize("<" + fmt)
        return values if len(values) > 1 else values[0]

    def string(self):
        n = self.take("I")
        out = self.data[self.at:self.at + n]
        self.at += n
        assert n > 0 and out[-1:] == b"\0", "a string ends with its NUL"
        return out[:-1].decode()

    def value(self):
        kind = self.take("I")
        k = kind & 0x0FFFFFFF
        if k in (0, 13):
            return self.take("d")
        if k == 1:
            return self.string()
        if k in (2, 3, 10, 15):
            return self.take("Q")
        if k == 6:
            return self.take("Qi")
        if k == 7:
            return self.take("i")
        return None

    def left(self):
        return len(self.data) - self.at


# The instance record's fixed fields in order, as (name, format); "_" names fields left unchecked.
RECORD = [("id", "I"), ("object_index", "I"), ("x", "f"), ("y", "f")] + [("_", "f")] * 9 \
    + [("sprite_index", "I"), ("_", "f"), ("_", "f"), ("_", "I"), ("_", "f"), ("_", "I")] + [("_", "f")] * 3 \
    + [("_", "I")] * 12 \
    + [("path_index", "I"), ("path_position", "f"), ("path_positionprevious", "f"), ("path_endaction", "I"),
       ("path_scale", "f"), ("path_speed", "f"), ("path_orientation", "f"), ("xstart", "f"), ("ystart", "f"),
       ("persistent", "I"), ("depth", "f"), ("visible", "I"), ("mask_index", "i"), ("solid", "I")] \
    + [("_", "f")] * 8 \
    + [("phy_active", "I"), ("phy_fixed_rotation", "I"), ("phy_angular_velocity", "f"),
       ("phy_linear_velocity_x", "f"), ("phy_linear_velocity_y", "f"), ("phy_speed_x", "f"), ("phy_speed_y", "f"),
       ("phy_position_x", "f"), ("phy_position_y", "f"), ("phy_rotation", "f"), ("phy_bullet", "I"),
       ("phy_com_x", "f"), ("phy_com_y", "f"), ("phy_dynamic", "I"), ("phy_kinematic", "I"),
       ("phy_inertia", "f"), ("phy_mass", "f"), ("phy_sleeping", "I"),
       ("timeline_index", "I"), ("timeline_running", "I"), ("timeline_speed", "f"), ("timeline_position", "f"),
       ("timeline_loop", "I"), ("layer", "f")]
PHYSICS = [name for name, _ in RECORD if name.startswith("phy_")]


def instance_record(r):
    """One instance record of a current-format game, as a dict."""
    out = {}
    for name, fmt in RECORD:
        v = r.take(fmt)
        if name != "_":
            out[name] = v
    out["sequence_instance"] = r.value()
    variables = {}
    for _ in range(r.take("I")):
        slot = r.take("i")
        key = r.string() if slot == -1 else slot
        variables[key] = r.value()
    out["variables"] = variables
    return out


def game_data(reply):
    """The game-data reply's seven sections, each checked for its tag."""
    r = Reader(reply)
    g = {}
    assert r.take("I") == 0x5645525F
    g["version"], g["platform"] = r.take("II")
    assert r.take("I") == 0x434F4445
    g["code"] = [(r.take("I"), r.string()) for _ in range(r.take("I"))]
    assert r.take("I") == 0x4F424A5F
    g["objects"] = {}
    for _ in range(r.take("I")):
        index, flags, sprite, mask, depth, parent = r.take("IIIIII")
        name = r.string()
        events = {}
        for kind in range(15):
            for _ in range(r.take("I")):
                sub, code, address = r.take("IIQ")
                events[(kind, sub)] = (code, address, r.string())
        g["objects"][name] = dict(index=index, flags=flags, sprite=sprite, parent=parent, events=events)
    assert r.take("I") == 0x53435254
    g["scripts"] = []
    for _ in range(r.take("I")):
        code = r.take("I")
        addresses = r.take("QQ") if code != 0xFFFFFFFF else None
        g["scripts"].append((r.string(), code, addresses))
    assert r.take("I") == 0x46554E43
    g["builtins"] = [r.string() for _ in range(r.take("I"))]
    g["variables"] = {}
    for _ in range(r.take("i")):
        slot = r.take("i")
        g["variables"][r.string()] = slot
    assert r.take("I") == 0x43434F44
    g["rooms"] = []
    for _ in range(r.take("I")):
        name = r.string()
        code = r.take("I")
        address = r.take("Q") if code != 0xFFFFFFFF else None
        codes = [(r.take("I"), r.take("Q"), r.string(), r.take("I")) for _ in range(r.take("I"))]
        g["rooms"].append((name, code, address, codes))
    assert r.take("I") == 0x544D4C4E
    g["timelines"] = []
    for _ in range(r.take("I")):
        name = r.string()
        g["timelines"].append((name, [r.take("IIQ") for _ in range(r.take("I"))]))
    assert r.left() == 0, "the game data ends with its last section"
    return g


def status(reply):
    """A current-format game's status poll."""
    r = Reader(reply)
    s = {"paused": r.take("I"), "echo": r.take("I")}
    s["samples"] = [r.take("f") for _ in range(r.take("I"))]
    s["last_second"] = r.take("i")
    s["heap"], s["pools"] = r.take("IQ")
    s["messages"] = [(r.take("H"), r.string()) for _ in range(r.take("H"))]
    s["output"] = r.string()
    frames = r.take("i")
    s["profile_frames"] = frames
    if frames > 0:
        r.take("fff")
        n = r.take("i")
        s["profile_entries"] = [r.take("IIIii") for _ in range(n)] if n > 1 else []
        if r.take("I") == 1:
            s["profile_samples"] = r.left() // 4
            r.at = len(reply)
    assert r.left() == 0, "the profile block ends the status poll"
    return s


def main():
    game, databuild = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)
            print("FAILED:", what)

    with tempfile.TemporaryDirectory() as folder:
        port = free_port()
        with open(os.path.join(folder, "project.txt"), "w") as f:
            f.write('name "Debugged"\ndisplay "Debugged"\nwindow 64 64\ngame-speed 60\n'
                    "debug-disabled 0\nport %d\nroom-order 0\nroom rm_main size 64 64\n" % port)
        subprocess.run([databuild, folder, os.path.join(folder, "data.win")], check=True, timeout=DEADLINE)
        env = dict(os.environ, ZARNITH_GPU="headless")
        proc = subprocess.Popen([game, "-game", "data.win"], cwd=folder, env=env,
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            d = Debugger(port)
            d.handshake()
            # The first breakpoint command ends start-up's wait.
            d.sock.sendall(request(9, struct.pack("<I", 0)))

            status = d.ask(1, struct.pack("<Ii", 1234, 0))
            check(word(status, 8) == 1 and word(status, 16) == 1234, "status poll echoes")

            data = d.ask(2)
            check(word(data, 8) == 2 and word(data, 12) == 0x5645525F and word(data, 16) == 17, "game data version")

            missing = d.ask(13, struct.pack("<IIIi", 1, 0, 99, 0))
            check(word(missing, 12) == 1 and word(missing, 28) == 0xFFFFFFFF, "missing list")

            # A watch of a constant (push.d 2.5, conv.d.v, ret.v) and one of a variable nobody
            # set, answered in order.
            constant = struct.pack("<IIdII", 20, 0xC0000000 | 0x40000000, 2.5, 0x07500000, 0x9C050000) \
                + struct.pack("<IIII", 0, 0, 0, 0)
            unknown = struct.pack("<III", 12, 0xC005FFFF, 0xA0000000) + struct.pack("<I", 0x9C050000) \
                + struct.pack("<I", 1) + text(b"zz_never_set") + struct.pack("<III", 1, 0, 0) \
                + struct.pack("<III", 0, 0, 0)
            watches = d.ask(10, struct.pack("<I", 2) + struct.pack("<I", 7) + text(b"2.5") + constant
                            + struct.pack("<I", 8) + text(b"zz_never_set") + unknown)
            check(word(watches, 12) == 2 and word(watches, 16) == 7 and word(watches, 20) == 0
                  and struct.unpack_from("<d", watches, 24)[0] == 2.5, "a watch of a constant")
            check(word(watches, 32) == 8 and word(watches, 36) == 1 and b"Unable to evaluate" in watches,
                  "an unknown variable cannot be evaluated")

            # The state while running, then held outside any code.
            running = d.ask(11, struct.pack("<i", 0x7F))
            check(word(running, 8) == 11 and word(running, 12) == 0, "VM state while running")
            d.sock.sendall(request(3))
            held = d.ask(11, struct.pack("<i", 0))
            check(word(held, 12) == 1 and struct.unpack_from("<Q", held, 28)[0] == 0xFFFFFFFFFFFFFFFF,
                  "VM state while held outside code")
            d.sock.sendall(request(4))

            side = d.ask(21)
            check(side == struct.pack("<III", MAGIC, 12, 0), "no side file")

            hostile = [
                request(7, struct.pack("<I", 0xFFFFFFFF)),
                request(8, struct.pack("<IQ", 3, 0x1000)),
                request(12, struct.pack("<IQi", 0x7FFFFFFF, 0xDEADBEEF0, 0)),
                request(13, struct.pack("<I", 0xFFFFFFF0)),
                request(16, struct.pack("<iiI", 2, 0, 0xFFFFFFFF)),
                request(19, struct.pack("<II", 0xFFFFFFFF, 19)),
                request(9, struct.pack("<IQII", 1, 0x1002, 1, 0xFFFFFF)),
                # A request whose length ends before its parameters.
                request(7),
            ]
            for h in hostile:
                d.sock.sendall(h)
            replies = [d.reply() for _ in range(7)]
            check([word(r, 8) for r in replies] == [7, 8, 12, 13, 16, 19, 7], "hostile requests answered")
            check(word(replies[0], 12) == 0 and word(replies[1], 12) == 1 and word(replies[1], 24) == 0,
                  "counts bounded, unknown struct null")
            selected = d.ask(15)
            check(word(selected, 8) == 15 and word(selected, 12) == 0xFFFFFFFF, "still serving")

            d.sock.sendall(request(20))
            d.sock.close()
        finally:
            proc.kill()
            out = proc.communicate(timeout=DEADLINE)[0].decode(errors="replace")
        check("Debugger connected" in out, "the game saw the debugger")
        check("ERROR: AddressSanitizer" not in out and "runtime error" not in out, "no sanitizer report")
        if failures:
            print(out[-4000:])
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
