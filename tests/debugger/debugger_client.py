#!/usr/bin/env python3
"""A debugger of our own against the game program: builds small games whose header allows
debugging on a port the OS hands out, starts each (frames run on the headless renderer), then
connects on 127.0.0.1, completes the handshake and sends requests, hostile ones included. One game
only answers; an older-format one captures its console; a current-format one saves, switches
rooms, draws a surface, runs a physics body, stops at breakpoints, restarts, and meets a runtime
error the debugger provokes. A game whose header disables debugging opens no port. Where Xvfb,
xdotool and xmessage are found, a game in a window on a display of its own comes back to the front
with the focus when the debugger resumes it.

usage: debugger_client.py <game program> <databuild program>
"""
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

MAGIC = 0xBE11C0DE
HELLO = b"ZN:Brisel-Connect\0"
DEADLINE = 600.0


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
        self.port = port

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


def instance_record(r, current=True):
    """One instance record, as a dict; older-format games send no layer."""
    out = {}
    for name, fmt in RECORD if current else RECORD[:-1]:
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


def instance_ref(r):
    iid = r.take("I")
    return iid if iid != 0xFFFFFFFF else r.value()


def members(r):
    return {r.take("i"): r.value() for _ in range(r.take("I"))}


def vm_state(reply, flags):
    """The VM-state reply, read to its end."""
    r = Reader(reply)
    v = {"paused": r.take("I")}
    if v["paused"]:
        r.take("IQ")
        v["code"] = r.take("Q")
        if v["code"] != 0xFFFFFFFFFFFFFFFF:
            v["pc"] = r.take("I")
            v["self"], v["other"] = instance_ref(r), instance_ref(r)
            v["locals"] = members(r)
            # Self's record follows only when asked for, but its flag word always.
            v["self_record"] = instance_record(r) if r.take("I") == 1 else None
            assert flags & 0x20 or v["self_record"] is None
            argc = r.take("I")
            if argc != 0xFFFFFFFF:
                v["args"] = [r.value() for _ in range(argc)]
                v["frames"] = []
                for _ in range(r.take("I")):
                    code, pc = r.take("QI")
                    frame = dict(code=code, pc=pc, self=instance_ref(r), other=instance_ref(r))
                    frame["args"] = [r.value() for _ in range(r.take("I"))]
                    frame["locals"] = members(r)
                    v["frames"].append(frame)
    v["globals"] = members(r)
    if v["paused"]:
        v["output"] = r.string()
    v["ds_counts"] = r.take("IIIIII")
    v["instances"] = [r.take("II") for _ in range(r.take("I"))]
    if v["paused"]:
        gpu = r.take("I")
        v["gpu"] = [r.take("I") for _ in range(gpu)]
        textures, surfaces = r.take("II")
        v["textures"] = [r.take("i") for _ in range(textures)]
        v["surfaces"] = [r.take("ii") for _ in range(surfaces)]
        v["error"] = r.string()
    assert r.left() == 0, "the VM state ends with its last field"
    return v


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


def status(reply, current=True):
    """A status poll; an older-format game sends an average frame rate and no messages."""
    r = Reader(reply)
    s = {"paused": r.take("I"), "echo": r.take("I")}
    if current:
        s["samples"] = [r.take("f") for _ in range(r.take("I"))]
        s["last_second"] = r.take("i")
    else:
        s["average"] = r.take("i")
    s["heap"], s["pools"] = r.take("IQ")
    s["messages"] = [(r.take("H"), r.string()) for _ in range(r.take("H"))] if current else []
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


ENDED = "the game has ended"


def play(game, databuild, project, files, body, check, release=True):
    """Builds a game from project.txt (its port line added) and the other files, runs it with a
    debugger connected (past start-up's wait unless release is False), hands the debugger to body
    and checks the game's output once it is ended."""
    with tempfile.TemporaryDirectory() as folder:
        port = free_port()
        for name, content in files.items():
            with open(os.path.join(folder, name), "wb" if isinstance(content, bytes) else "w") as f:
                f.write(content)
        with open(os.path.join(folder, "project.txt"), "w") as f:
            f.write(project + "debug-disabled 0\nport %d\n" % port)
        subprocess.run([databuild, folder, os.path.join(folder, "data.win")], check=True, timeout=DEADLINE)
        # Saves go to the test's own folder.
        env = dict(os.environ, ZARNITH_GPU="headless", XDG_DATA_HOME=folder)
        # The output goes to a file: a long run must never wait on a full pipe.
        log = open(os.path.join(folder, "output.txt"), "w+b")
        proc = subprocess.Popen([game, "-game", "data.win"], cwd=folder, env=env, stdout=log, stderr=subprocess.STDOUT)
        try:
            d = Debugger(port)
            d.handshake()
            # The first breakpoint command ends start-up's wait.
            if release:
                d.sock.sendall(request(9, struct.pack("<I", 0)))
            d = body(d) or d
            if d == ENDED:
                code = proc.wait(timeout=DEADLINE)
                check(code != 0, "the game ended with a failure status: %r" % code)
            else:
                d.sock.sendall(request(20))
                d.sock.close()
        finally:
            proc.kill()
            proc.wait(timeout=DEADLINE)
            log.seek(0)
            out = log.read().decode(errors="replace")
            log.close()
        ok = "Debugger connected" in out and "Creating Debugger server port:%d" % port in out
        check(ok, "the game saw the debugger")
        clean = "ERROR: AddressSanitizer" not in out and "runtime error" not in out
        check(clean, "no sanitizer report")
        if not (ok and clean):
            print(out[-4000:])
        return out


def basic(d, check):
    polled = d.ask(1, struct.pack("<Ii", 1234, 0))
    check(word(polled, 8) == 1 and word(polled, 16) == 1234, "status poll echoes")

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

    # A watch that branches to itself runs out of its budget of instructions and answers as a
    # failed one; the game goes on serving.
    spin = struct.pack("<II", 4, 0xB6000000) + struct.pack("<IIII", 0, 0, 0, 0)
    spun = d.ask(10, struct.pack("<II", 1, 9) + text(b"spin") + spin)
    check(word(spun, 12) == 1 and word(spun, 16) == 9 and b"Unable to evaluate" in spun,
          "a watch that never ends answers that it cannot be evaluated")
    after = d.ask(1, struct.pack("<Ii", 4321, 0))
    check(word(after, 16) == 4321, "the game answers after a watch that never ends")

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



# A game of two rooms: the first saves the game, flushes the textures, makes a surface cleared
# red, makes, resizes and frees another and moves on; the second holds a falling physics box and
# plain instances. A side file names the instance codes.
RICH = """name "Debugged2"
display "Debugged2"
window 64 64
game-speed 60
room-order 0 1
page 16 16
tpag 0 0 16 16 0 0 16 16 16 16 0
sprite spr_block 16 16 frames 0
code room_one_create room_one.asm
code inst_plain_create empty.asm
code plain_create plain_create.asm
code scr_code empty.asm
code tl_code empty.asm
code plain_step plain_step.asm
code fault_create fault_create.asm
code fault_step fault_step.asm
code inst_two_create empty.asm
script scr_twice scr_code
empty-script
object obj_plain invisible
event obj_plain 0 0 plain_create
event obj_plain 3 0 plain_step
object obj_fault invisible parent obj_plain
event obj_fault 0 0 fault_create
event obj_fault 3 0 fault_step
object obj_box invisible sprite 0 physics shape 1 density 1 point 0 0 point 16 0 point 16 16 point 0 16
timeline tl_one
moment tl_one 5 tl_code
room rm_one size 64 64 code room_one_create
room-instance rm_one obj_plain 4 4 100001 inst_plain_create
room rm_two size 320 240 physics gravity 0 10 scale 0.1
room-instance rm_two obj_box 100 100 100002
room-instance rm_two obj_plain 10 20 100003 inst_two_create
room-instance rm_two obj_fault 0 0 100004
"""
def asm_text(t):
    return '  push.s "%s"\n  conv.s.v\n' % t


OTHER_SURFACE = "  push.v $other_surface$ kind=global\n"
POPZ = "  popz.v\n"


def asm_call(name, *args, then=POPZ):
    """A builtin call in our assembly: integer arguments or pushes, the first pushed last."""
    pushes = "".join(a if isinstance(a, str) else "  push.e %d\n  conv.i.v\n" % a for a in reversed(args))
    return pushes + "  call.i %s argc=%d\n" % (name, len(args)) + then


def asm_set(variable, value, kind="self"):
    return "  push.e %d\n  conv.i.v\n  pop.v.v $%s$ kind=%s\n" % (value, variable, kind)


ROOM_ONE = asm_call("game_save", asm_text("slot.sav")) + asm_call("draw_texture_flush") \
    + asm_call("surface_create", 8, 8) + asm_call("surface_set_target", 0) + asm_call("draw_clear", 255) \
    + asm_call("surface_reset_target") \
    + asm_call("surface_create", 4, 4, then="  pop.v.v $other_surface$ kind=global\n") \
    + asm_call("surface_resize", OTHER_SURFACE, 2, 2) + asm_call("surface_free", OTHER_SURFACE) \
    + asm_call("room_goto_next") + "  exit.i\n"
PLAIN_CREATE = asm_set("marker", 42) + asm_set("steps", 0) \
    + asm_call("array_create", 3, then="  pop.v.v $arr$ kind=self\n") \
    + asm_call("json_parse", asm_text('{"a":5,"b":[7]}'), then="  pop.v.v $st$ kind=self\n") + "  exit.i\n"
# List 0 holds one 0; a step that finds it 1 puts the 0 back and reads a variable nobody set.
FAULT_CREATE = asm_call("ds_list_create") + asm_call("ds_list_add", 0, 0) + "  exit.i\n"
FAULT_STEP = asm_call("ds_list_find_value", 0, 0, then="") + "  push.e 1\n  set.i.v variant=3\n  bf done\n" \
    + asm_call("ds_list_replace", 0, 0, 0) + "  push.v $never_set$ kind=self\n  popz.v\ndone:\n  exit.i\n"
PLAIN_STEP = "  push.v $steps$ kind=self\n  push.e 1\n  add.i.v\n  pop.v.v $steps$ kind=self\n  exit.i\n"


SIDE_NAMES = [b"inst_plain_create", b"inst_two_create"]


def side_file(names):
    """A debug side file holding only the instance-code names."""
    body = struct.pack("<I", len(names))
    texts = b""
    first = 8 + 8 + 4 + 4 * len(names)
    for name in names:
        body += struct.pack("<I", first + len(texts))
        texts += name + b"\0"
    chunk = b"INST" + struct.pack("<I", len(body) + len(texts)) + body + texts
    return b"FORM" + struct.pack("<I", len(chunk)) + chunk


def rich(d, check, side):
    # Profiling on; polls until the first room has saved and switched, frames were sampled and
    # profiled.
    seen, samples, profiled, last = [], 0, 0, None
    end = time.monotonic() + DEADLINE
    while time.monotonic() < end:
        last = status(d.ask(1, struct.pack("<Ii", 77, 1)))
        check(last["paused"] == 0 and last["echo"] == 77, "status poll of a running game")
        seen += last["messages"]
        samples += len(last["samples"])
        profiled += max(last["profile_frames"], 0)
        if (2, "Room switch from rm_one to rm_two") in seen and samples and profiled:
            break
        time.sleep(0.05)
    # One more frame, so the second room has stepped its physics world.
    while time.monotonic() < end and not status(d.ask(1, struct.pack("<Ii", 77, 1)))["samples"]:
        time.sleep(0.02)
    check((2, "Save game") in seen, "a save is announced: %r" % seen)
    check((2, "Room switch from rm_one to rm_two") in seen, "the room switch is announced")
    surfaces = ["Flushed all textures", "Create 8x8 surface (id 0)", "Create 4x4 surface (id 1)",
                "Resize surface to 2x2 (id 1)", "Free surface (id 1)"]
    check([m for m in seen if m[0] == 4] == [(4, m) for m in surfaces], "the surfaces are announced %r" % seen)
    check(samples > 0 and profiled > 0, "frame-rate samples (%d) and profiled frames (%d)" % (samples, profiled))
    check(last["heap"] > 0, "heap figure")
    # Profiling off again.
    status(d.ask(1, struct.pack("<Ii", 78, 0)))

    g = game_data(d.ask(2))
    # The code list and the object table go in the runtime's own order, not the file's.
    check(sorted(g["code"]) == list(enumerate(["room_one_create", "inst_plain_create", "plain_create",
                                                "scr_code", "tl_code", "plain_step", "fault_create",
                                                "fault_step", "inst_two_create"])),
          "code list %r" % g["code"])
    objects = sorted(n for n in g["objects"] if not n.startswith("__QVInternalObject__"))
    check(objects == ["obj_box", "obj_fault", "obj_plain"] and g["objects"]["obj_box"]["index"] == 2
          and g["objects"]["obj_plain"]["index"] == 0 and g["objects"]["obj_fault"]["parent"] == 0,
          "objects %r" % sorted(g["objects"]))
    plain = g["objects"]["obj_plain"]
    check(plain["parent"] == 0xFFFFFFFF and sorted(plain["events"]) == [(0, 0), (3, 0)]
          and plain["events"][(0, 0)][0] == 2 and plain["events"][(0, 0)][2] == "plain_create",
          "obj_plain's create event %r" % plain)
    check(g["objects"]["obj_box"]["events"] == {} and g["objects"]["obj_box"]["sprite"] == 0, "obj_box")
    scripts = g["scripts"]
    check(len(scripts) == 2 and scripts[0][0] == "scr_twice" and scripts[0][1] == 3
          and scripts[0][2][1] >= scripts[0][2][0] and scripts[1][1] == 0xFFFFFFFF, "scripts %r" % scripts)
    check("game_save" in g["builtins"] and "surface_create" in g["builtins"], "builtin names")
    check("marker" in g["variables"] and g["variables"]["marker"] >= 100000, "variable names")
    rooms = g["rooms"]
    check([r[0] for r in rooms] == ["rm_one", "rm_two"] and rooms[0][1] == 0 and rooms[1][1] == 0xFFFFFFFF,
          "rooms %r" % rooms)
    # Instance codes take the side file's names in turn, across the rooms.
    one, two = ("inst_plain_create", "inst_two_create") if side else ("<null>", "<null>")
    check([(c, name, i) for c, _, name, i in rooms[0][3]] == [(1, one, 100001)]
          and [(c, name, i) for c, _, name, i in rooms[1][3]] == [(8, two, 100003)],
          "the instance codes %r" % rooms)
    # One code, one address, wherever it is listed.
    addresses = {}
    listed = [(rooms[0][1], rooms[0][2]), plain["events"][(0, 0)][:2], (scripts[0][1], scripts[0][2][0])]
    listed += [(c, address) for room in rooms for c, address, _, _ in room[3]]
    for code, address in listed:
        addresses.setdefault(code, set()).add(address)
    tl = g["timelines"]
    check(len(tl) == 1 and tl[0][0] == "tl_one" and len(tl[0][1]) == 1 and tl[0][1][0][:2] == (5, 4), "timelines")
    if tl and tl[0][1]:
        addresses.setdefault(4, set()).add(tl[0][1][0][2])
    check(all(len(a) == 1 and 0 not in a for a in addresses.values()) and len(addresses) == 6
          and plain["events"][(3, 0)][1] not in set().union(*addresses.values()),
          "code addresses agree %r" % addresses)

    # Instances after the game data: variables by slot id; a missing id and a negative one.
    reply = d.ask(7, struct.pack("<Iiiii", 4, 100002, 100003, 999999, -5))
    r = Reader(reply)
    check(r.take("I") == 4, "four instances")
    records = {}
    for _ in range(4):
        iid, found = r.take("iI")
        records[iid] = instance_record(r) if found == 1 else None
    check(r.left() == 0 and records[999999] is None and records[-5] is None, "missing instances answer 0")
    box, other = records.get(100002), records.get(100003)
    if box and other:
        check(box["object_index"] == 2 and box["phy_active"] == 1 and box["phy_dynamic"] == 1
              and box["phy_kinematic"] == 0 and box["phy_fixed_rotation"] == 0 and box["phy_bullet"] == 0
              and box["phy_sleeping"] == 0, "the box's body flags %r" % box)
        # 16 x 16 pixels at 0.1 m a pixel, density 1; inertia about the body origin at a corner.
        check(abs(box["phy_mass"] - 2.56) < 0.01, "the box's mass %r" % box["phy_mass"])
        check(abs(box["phy_inertia"] - (2.56 * 5.12 / 12 + 2.56 * 1.28)) < 0.01, "inertia %r" % box["phy_inertia"])
        check(box["phy_linear_velocity_y"] > 0 and box["phy_speed_y"] > 0 and box["y"] > 100
              and abs(box["phy_position_x"] - 100) < 0.5 and box["phy_position_y"] > 100
              and abs(box["phy_com_x"] - 108) < 0.5, "the falling box %r" % box)
        check(other["object_index"] == 0 and other["x"] == 10 and other["y"] == 20
              and all(other[f] == 0 for f in PHYSICS), "no body, all zeros")
        check(other["path_index"] == 0xFFFFFFFF and other["path_position"] == 0 and other["path_speed"] == 0
              and other["path_endaction"] == 0 and other["timeline_index"] == 0xFFFFFFFF
              and other["timeline_speed"] == -1 and other["timeline_position"] == -1
              and other["timeline_running"] == 0, "no path, no timeline %r" % other)
        slots = {name: g["variables"].get(name) for name in ("marker", "steps", "arr", "st")}
        check(other["variables"].get(slots["marker"]) == 42.0 and set(other["variables"]) == set(slots.values()),
              "variables %r" % other["variables"])
        # The struct and the arrays by the addresses the record handed out.
        arr, st = other["variables"].get(slots["arr"]), other["variables"].get(slots["st"])
        if isinstance(st, tuple) and isinstance(arr, int):
            r = Reader(d.ask(8, struct.pack("<IQ", 1, st[0])))
            check(r.take("IQI") == (1, st[0], 1), "the struct is found")
            members = {r.string(): r.value() for _ in range(r.take("I"))}
            # The prototype chain's members follow the struct's own.
            check(r.left() == 0 and members.get("a") == 5.0 and set(list(members)[:2]) == {"a", "b"},
                  "members %r" % members)
            r = Reader(d.ask(12, struct.pack("<IQiQi", 2, arr, 0, members.get("b") or 0, 0)))
            check(r.take("I") == 2 and r.take("QIII") == (arr, 3, 0, 3)
                  and [r.value() for _ in range(3)] == [0.0, 0.0, 0.0], "array_create(3)")
            check(r.take("QIII")[1:] == (1, 0, 1) and r.value() == 7.0 and r.left() == 0, "the struct's array")
        else:
            check(False, "an array and a struct %r %r" % (arr, st))
    else:
        check(False, "both instances found %r" % records)

    # Pixels of the first room's surface, as the back end reads them; a missing one gives -1.
    r = Reader(d.ask(18, struct.pack("<iII", 2, 0, 0) + struct.pack("<II", 1234, 1)))
    check(r.take("I") == 2, "two pixel entries")
    texture, surface = r.take("ii")
    if texture != -1:
        w, h, n = r.take("III")
        check(surface == 0 and w == 8 and h == 8 and n == 256, "surface pixels header")
        pixels = r.data[r.at:r.at + n]
        r.at += n
        check(pixels == b"\xff\x00\x00\xff" * 64, "the surface was cleared red: %r" % pixels[:16])
    check(r.take("i") == -1 and r.left() == 0, "missing texture")

    reply = d.ask(21)
    expected = side_file(SIDE_NAMES) if side else struct.pack("<I", 0)
    check(reply == struct.pack("<II", MAGIC, 8 + len(expected)) + expected, "command 21 sends the side file raw")

    # Hostile code and breakpoints: a watch patching past its code, breakpoints nowhere in any
    # code; the game goes on.
    past = struct.pack("<I", 8) + struct.pack("<II", 0xC005FFFF, 0xA0000000) \
        + struct.pack("<I", 1) + text(b"x") + struct.pack("<III", 1, 0, 400) + struct.pack("<III", 0, 0, 0)
    r = Reader(d.ask(10, struct.pack("<II", 1, 9) + text(b"x") + past))
    check(r.take("II") == (1, 9) and r.value() == "Unable to evaluate", "a patch past the code is refused")
    d.sock.sendall(request(9, struct.pack("<IQII", 2, 0x1000, 1, 0) + struct.pack("<QII", 8, 1, 0)))
    after = status(d.ask(1, struct.pack("<Ii", 79, 0)))
    check(after["paused"] == 0 and after["echo"] == 79, "breakpoints outside the code do not stop the game")

    # A breakpoint on the plain instance's step: the game stops there, the VM state shows the code
    # and self; removed and resumed it runs on.
    step = plain["events"][(3, 0)][1]
    steps_slot = g["variables"].get("steps")

    def wait_paused(want):
        while time.monotonic() < end:
            if status(d.ask(1, struct.pack("<Ii", 80, 0)))["paused"] == want:
                return True
            time.sleep(0.02)
        return False

    def steps(debugger):
        r = Reader(debugger.ask(7, struct.pack("<Ii", 1, 100003)))
        r.take("III")
        return instance_record(r)["variables"].get(steps_slot)

    end = time.monotonic() + DEADLINE
    d.sock.sendall(request(9, struct.pack("<IQII", 1, step, 1, 0)))
    check(wait_paused(1), "the breakpoint stops the game")
    v = vm_state(d.ask(11, struct.pack("<i", 0x7F)), 0x7F)
    check(v["code"] == step and v["pc"] == 0 and v["self"] == 100003 and v["other"] == 100003
          and v["self_record"]["id"] == 100003 and v["args"] == [] and v["error"] == "",
          "held at the step's first instruction with the plain instance as self %r" % v)
    surfaces = dict(v["surfaces"])
    check(sorted(v["instances"]) == [(100002, 2), (100003, 0), (100004, 1)] and v["ds_counts"][0] == 1
          and len(v["gpu"]) == 38 and surfaces.get(0) in v["textures"],
          "instances, data structures and graphics while held %r" % v)
    held = steps(d)
    check(steps(d) == held, "nothing runs while held")
    # A watch of self's variable in the held code.
    watch = struct.pack("<III", 12, 0xC005FFFF, 0xA0000000) + struct.pack("<I", 0x9C050000) \
        + struct.pack("<I", 1) + text(b"steps") + struct.pack("<III", 1, 0, 0) + struct.pack("<III", 0, 0, 0)
    r = Reader(d.ask(10, struct.pack("<II", 1, 5) + text(b"steps") + watch))
    check(r.take("II") == (1, 5) and r.value() == held, "a watch of self.steps while held")
    d.sock.sendall(request(9, struct.pack("<IQII", 1, step, 0, 0)))
    d.sock.sendall(request(4))
    check(wait_paused(0), "resumed")
    while time.monotonic() < end and steps(d) < held + 3:
        time.sleep(0.02)
    check(steps(d) >= held + 3 and status(d.ask(1, struct.pack("<Ii", 81, 0)))["paused"] == 0,
          "a removed breakpoint stops nothing")

    # Held at the breakpoint again, the debugger goes: the code is whole again and the game runs
    # for the next debugger.
    d.sock.sendall(request(9, struct.pack("<IQII", 1, step, 1, 0)))
    check(wait_paused(1), "the breakpoint stops the game again")
    held = steps(d)
    d.sock.close()
    # The one client slot is free once the game has seen the close: until then a connection is
    # turned away, so the next debugger tries again.
    while True:
        try:
            d = Debugger(d.port)
            d.handshake()
            break
        except (OSError, EOFError):
            if time.monotonic() > end:
                raise
            time.sleep(0.1)
    while time.monotonic() < end and (steps(d) or 0) < held + 3:
        time.sleep(0.02)
    check((steps(d) or 0) >= held + 3 and status(d.ask(1, struct.pack("<Ii", 82, 0)))["paused"] == 0,
          "a disconnect leaves no break word")

    # A condition on self's variable (steps >= target, as push.v, push.d, set.d.v GE, conv.b.v,
    # ret.v) holds the game only once it is true.
    end = time.monotonic() + DEADLINE
    target = steps(d) + 60
    condition = text(b"steps >= target") + struct.pack("<I", 32) \
        + struct.pack("<IIIdIII", 0xC005FFFF, 0xA0000000, 0xC0000000, float(target), 0x15500500, 0x07540000,
                      0x9C050000) \
        + struct.pack("<I", 1) + text(b"steps") + struct.pack("<III", 1, 0, 0) + struct.pack("<III", 0, 0, 0)
    d.sock.sendall(request(9, struct.pack("<IQII", 1, step, 1, len(condition)) + condition))
    check(wait_paused(1) and steps(d) == target, "the condition holds the game at %d" % target)
    d.sock.sendall(request(9, struct.pack("<IQII", 1, step, 0, 0)))
    d.sock.sendall(request(4))
    check(wait_paused(0), "resumed after the condition")

    if side:
        # Restart while held at the breakpoint: the game resumes, starts over and stops at the
        # breakpoint again once the restart has been applied.
        end = time.monotonic() + DEADLINE
        d.sock.sendall(request(9, struct.pack("<IQII", 1, step, 1, 0)))
        check(wait_paused(1), "held before the restart")
        before = steps(d)
        d.sock.sendall(request(14))
        seen, last = [], None
        while time.monotonic() < end:
            last = status(d.ask(1, struct.pack("<Ii", 83, 0)))
            seen += last["messages"]
            if last["paused"] and (2, "Game restarted") in seen and len(seen) > 1:
                break
            time.sleep(0.02)
        check((2, "Game restarted") in seen and (2, "Room switch from rm_one to rm_two") in seen
              and any(m.startswith("Free surface") for _, m in seen),
              "the restart is announced %r" % seen)
        v = vm_state(d.ask(11, struct.pack("<i", 0)), 0)
        check(last["paused"] == 1 and v["code"] == step and v["self"] == 100003 and steps(d) < before,
              "the restarted game stops at the breakpoint %r" % v)
        d.sock.sendall(request(9, struct.pack("<IQII", 1, step, 0, 0)))
        d.sock.sendall(request(4))
        check(wait_paused(0), "resumed after the restart")
        return d

    # The debugger sets the list's element to 1: the next step meets a runtime error and the game
    # waits there with the error's text; resumed, the error ends the game as it would without a
    # debugger.
    end = time.monotonic() + DEADLINE
    r = Reader(d.ask(13, struct.pack("<IIIi", 1, 0, 0, 0)))
    check(r.take("IIIIII") == (1, 0, 0, 0, 1, 1) and r.value() == 0.0, "list 0 holds its 0")
    r = Reader(d.ask(17, struct.pack("<IIIIId", 0, 0, 0, 0, 0, 1.0)))
    check(r.take("I") == 1, "the element is set")
    check(wait_paused(1), "a runtime error holds the game")
    v = vm_state(d.ask(11, struct.pack("<i", 0)), 0)
    check("never_set" in v["error"], "the held error's text %r" % v.get("error"))
    check(vm_state(d.ask(11, struct.pack("<i", 0)), 0)["error"] == "", "the error text is sent once")
    d.sock.sendall(request(4))
    return ENDED
    return d


OLDER = """name "Older"
major 1
window 64 64
game-speed 60
room-order 0
code hello hello.asm
code older_create older_create.asm
object obj_older invisible
event obj_older 0 0 older_create
room rm_older size 64 64 code hello
room-instance rm_older obj_older 5 6 100001
"""
OLDER_CREATE = asm_set("older", 3) + "  exit.i\n"
OLDER_HELLO = asm_call("show_debug_message", asm_text("older hello")) + "  exit.i\n"


def older(d, check):
    """An older-format game: console output is captured for the debugger, frame rates averaged."""
    out, end = "", time.monotonic() + DEADLINE
    while time.monotonic() < end and "older hello" not in out:
        polled = status(d.ask(1, struct.pack("<Ii", 5, 0)), current=False)
        out += polled["output"]
        time.sleep(0.02)
    check("older hello" in out, "captured output %r" % out)
    d.sock.sendall(request(3))
    while time.monotonic() < end and not status(d.ask(1, struct.pack("<Ii", 6, 0)), current=False)["paused"]:
        time.sleep(0.02)
    # Held: no frame between two polls, so the second averages nothing.
    status(d.ask(1, struct.pack("<Ii", 7, 0)), current=False)
    polled = status(d.ask(1, struct.pack("<Ii", 8, 0)), current=False)
    check(polled["paused"] == 1 and polled["average"] == -2147483648, "0/0 frame rate %r" % polled)
    v = vm_state(d.ask(11, struct.pack("<i", 0x7F)), 0x7F)
    check(v["code"] == 0xFFFFFFFFFFFFFFFF and v["instances"] == [(100001, 0)], "held outside code %r" % v)
    r = Reader(d.ask(7, struct.pack("<Ii", 1, 100001)))
    check(r.take("III") == (1, 100001, 1), "the older instance")
    record = instance_record(r, current=False)
    check(r.left() == 0 and record["x"] == 5 and record["variables"] == {"older": 3.0},
          "an older record has no layer %r" % record)
    d.sock.sendall(request(4))


# A game whose global initialiser is a script's code: it tells the debugger it ran.
INITIALISED = """name "Initialised"
window 64 64
game-speed 60
room-order 0
code init_code init.asm
script scr_init init_code
global init_code
room rm_main size 64 64
"""
INIT = asm_call("show_debug_message", asm_text("init ran")) + "  exit.i\n"


def initialised(d, check):
    """Start-up waits for the breakpoints before the global initialisers run, so one can stop in
    an initialiser."""
    first = status(d.ask(1, struct.pack("<Ii", 1, 0)))
    check(first["messages"] == [], "nothing ran before the breakpoints: %r" % first["messages"])
    g = game_data(d.ask(2))
    check(g["code"] == [(0, "init_code")], "only the script's code exists yet: %r" % g["code"])
    address = g["scripts"][0][2][0]
    d.sock.sendall(request(9, struct.pack("<IQII", 1, address, 1, 0)))
    end = time.monotonic() + DEADLINE
    held = None
    while time.monotonic() < end and held is None:
        polled = status(d.ask(1, struct.pack("<Ii", 2, 0)))
        check(polled["messages"] == [], "the initialiser did not run on: %r" % polled["messages"])
        held = polled if polled["paused"] else None
    check(held is not None, "the breakpoint in the initialiser stops the game")
    v = vm_state(d.ask(11, struct.pack("<i", 0)), 0)
    check(v["code"] == address and v["pc"] == 0, "held at the initialiser's first instruction %r" % v)
    d.sock.sendall(request(9, struct.pack("<IQII", 1, address, 0, 0)))
    d.sock.sendall(request(4))
    seen = []
    while time.monotonic() < end and (1, "init ran") not in seen:
        seen += status(d.ask(1, struct.pack("<Ii", 3, 0)))["messages"]
    check((1, "init ran") in seen, "resumed, the initialiser runs: %r" % seen)


def undebugged(game, databuild, check):
    """A header that disables debugging: no server, no wait, and the game runs to its end."""
    with tempfile.TemporaryDirectory() as folder:
        port = free_port()
        with open(os.path.join(folder, "project.txt"), "w") as f:
            f.write('name "Undebugged"\nwindow 64 64\ngame-speed 60\nroom-order 0\ncode end end.asm\n'
                    "room rm_main size 64 64 code end\ndebug-disabled 1\nport %d\n" % port)
        with open(os.path.join(folder, "end.asm"), "w") as f:
            f.write("  push.e 0\n  conv.i.v\n  call.i game_end argc=1\n  popz.v\n  exit.i\n")
        subprocess.run([databuild, folder, os.path.join(folder, "data.win")], check=True, timeout=DEADLINE)
        env = dict(os.environ, ZARNITH_GPU="headless")
        done = subprocess.run([game, "-game", "data.win"], cwd=folder, env=env, timeout=DEADLINE,
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        out = done.stdout.decode(errors="replace")
        check(done.returncode == 0 and "Creating Debugger server port" not in out
              and "Waiting for debugger" not in out, "debugging disabled: no port, the game ran\n" + out[-2000:])


def raised(game, databuild, check):
    """A game paused by the debugger while another program's window takes the focus: resumed, its
    window is raised and has the focus again."""
    tools = [shutil.which(t) for t in ("Xvfb", "xdotool", "xmessage")]
    if not all(tools):
        print("skipped: the raised window needs Xvfb, xdotool and xmessage")
        return
    xvfb, xdotool, xmessage = tools
    with tempfile.TemporaryDirectory() as folder:
        port = free_port()
        with open(os.path.join(folder, "project.txt"), "w") as f:
            f.write('name "Raised"\ndisplay "Zarnith raised test"\nwindow 160 120\ngame-speed 60\nroom-order 0\n'
                    "room rm_main size 160 120\ndebug-disabled 0\nport %d\n" % port)
        subprocess.run([databuild, folder, os.path.join(folder, "data.win")], check=True, timeout=DEADLINE)
        started = []
        log = open(os.path.join(folder, "output.txt"), "w+b")
        try:
            read, write = os.pipe()
            server = subprocess.Popen([xvfb, "-displayfd", str(write), "-screen", "0", "640x480x24", "-nolisten", "tcp"],
                                      pass_fds=(write,), stderr=subprocess.DEVNULL)
            started.append(server)
            os.close(write)
            with os.fdopen(read) as pipe:
                display = ":" + pipe.readline().strip()
            env = dict(os.environ, DISPLAY=display, ZARNITH_GPU="window", SDL_VIDEODRIVER="x11", XDG_DATA_HOME=folder)

            def x(*args):
                done = subprocess.run([xdotool] + list(args), env=env, timeout=DEADLINE, stdout=subprocess.PIPE,
                                      stderr=subprocess.DEVNULL)
                return done.stdout.decode().split()

            def window(name):
                found = x("search", "--sync", "--onlyvisible", "--name", name)
                return found[0] if found else None

            def focus_becomes(w):
                end = time.monotonic() + DEADLINE
                while time.monotonic() < end:
                    if x("getwindowfocus") == [w]:
                        return True
                    time.sleep(0.1)
                return False

            started.append(subprocess.Popen([game, "-game", "data.win"], cwd=folder, env=env, stdout=log,
                                            stderr=subprocess.STDOUT))
            d = Debugger(port)
            d.handshake()
            d.sock.sendall(request(9, struct.pack("<I", 0)))
            ours = window("^Zarnith raised test$")
            x("windowfocus", "--sync", ours)
            check(focus_becomes(ours), "the game's window has the focus first")
            d.sock.sendall(request(3))
            end = time.monotonic() + DEADLINE
            while time.monotonic() < end and not status(d.ask(1, struct.pack("<Ii", 1, 0)))["paused"]:
                time.sleep(0.02)
            started.append(subprocess.Popen([xmessage, "-title", "zarnith-other", "another program"], env=env))
            other = window("^zarnith-other$")
            x("windowfocus", "--sync", other)
            check(focus_becomes(other), "another program's window took the focus")
            d.sock.sendall(request(4))
            check(focus_becomes(ours), "resumed, the game's window has the focus again")
            # The children of the root window, top first: the game's is above the other's.
            tree = subprocess.run(["xwininfo", "-root", "-children"], env=env, stdout=subprocess.PIPE,
                                  timeout=DEADLINE).stdout.decode()
            order = [line.split()[0] for line in tree.splitlines() if line.strip().startswith("0x")]
            ids = ["0x%x" % int(w) for w in (ours, other)]
            check(all(i in order for i in ids) and order.index(ids[0]) < order.index(ids[1]),
                  "the game's window is raised above the other: %r" % order)
            d.sock.sendall(request(20))
            d.sock.close()
        finally:
            for p in reversed(started):
                p.kill()
                p.wait(timeout=DEADLINE)
            log.seek(0)
            out = log.read().decode(errors="replace")
            log.close()
        clean = "ERROR: AddressSanitizer" not in out and "runtime error" not in out
        check(clean, "no sanitizer report")
        if not clean:
            print(out[-4000:])


def main():
    game, databuild = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    failures = []

    def check(cond, what):
        if not cond:
            failures.append(what)
            print("FAILED:", what)

    undebugged(game, databuild, check)
    raised(game, databuild, check)
    play(game, databuild, 'name "Debugged"\ndisplay "Debugged"\nwindow 64 64\ngame-speed 60\n'
         "room-order 0\nroom rm_main size 64 64\n", {}, lambda d: basic(d, check), check)
    out = play(game, databuild, INITIALISED, {"init.asm": INIT}, lambda d: initialised(d, check), check,
               release=False)
    check("Waiting for debugger to connect..." in out, "start-up says it waits")
    play(game, databuild, OLDER, {"hello.asm": OLDER_HELLO, "older_create.asm": OLDER_CREATE}, lambda d: older(d, check), check)
    files = {"room_one.asm": ROOM_ONE, "empty.asm": "  exit.i\n", "plain_create.asm": PLAIN_CREATE,
             "plain_step.asm": PLAIN_STEP, "fault_create.asm": FAULT_CREATE, "fault_step.asm": FAULT_STEP}
    play(game, databuild, RICH, files, lambda d: rich(d, check, False), check)
    files["data.qvdebug"] = side_file(SIDE_NAMES)
    play(game, databuild, RICH, files, lambda d: rich(d, check, True), check)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
