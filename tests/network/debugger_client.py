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
            def text(t):
                return struct.pack("<I", len(t) + 1) + t + b"\0"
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
