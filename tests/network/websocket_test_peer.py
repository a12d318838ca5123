"""A WebSocket server (RFC 6455) for the client tests, on 127.0.0.1 at a port the system picks.

Usage: websocket_test_peer.py [cert key]   (TLS with the certificate when given)
Prints the port, then serves until it is ended. What it does depends on the request's path:
  /echo   sends back every message with its type; "ping-me" is answered with a ping, then
          "pong-ok" when the pong carried the ping's bytes
  /big    sends one 10,000-byte binary message in three frames, then echoes
  /close  closes the connection right after the upgrade
  /proto  sends the request's Sec-WebSocket-Protocol value back as a text message
  /check  sends a text "masked" when every frame of the client was masked, else "unmasked",
          after each message
  /bad    answers the upgrade with a wrong accept value
"""
import base64
import hashlib
import socket
import ssl
import struct
import sys
import threading

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        chunk = conn.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_frame(conn):
    b0, b1 = read_exact(conn, 2)
    length = b1 & 0x7F
    if length == 126:
        length = struct.unpack(">H", read_exact(conn, 2))[0]
    elif length == 127:
        length = struct.unpack(">Q", read_exact(conn, 8))[0]
    masked = bool(b1 & 0x80)
    mask = read_exact(conn, 4) if masked else b"\0\0\0\0"
    payload = bytearray(read_exact(conn, length))
    for i in range(length):
        payload[i] ^= mask[i % 4]
    return b0 & 0x80, b0 & 0x0F, masked, bytes(payload)


def frame(opcode, payload, fin=True):
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([n])
    elif n < 65536:
        head += bytes([126]) + struct.pack(">H", n)
    else:
        head += bytes([127]) + struct.pack(">Q", n)
    return head + payload


def serve(conn):
    try:
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = conn.recv(4096)
            if not chunk:
                return
            request += chunk
        lines = request.split(b"\r\n")
        path = lines[0].split(b" ")[1].decode()
        headers = {}
        for line in lines[1:]:
            if b":" in line:
                name, value = line.split(b":", 1)
                headers[name.strip().lower()] = value.strip()
        accept = base64.b64encode(hashlib.sha1(headers[b"sec-websocket-key"] + GUID).digest())
        if path == "/bad":
            accept = base64.b64encode(b"not the accept value")
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        if path == "/close":
            conn.sendall(frame(8, struct.pack(">H", 1000)))
            read_frame(conn)  # the client's answer
            return
        if path == "/proto":
            conn.sendall(frame(1, headers.get(b"sec-websocket-protocol", b"")))
        if path == "/big":
            body = bytes(i % 251 for i in range(10000))
            conn.sendall(frame(2, body[:4000], False) + frame(0, body[4000:8000], False) + frame(0, body[8000:]))
        all_masked = True
        message, kind = b"", 0
        while True:
            fin, opcode, masked, payload = read_frame(conn)
            all_masked = all_masked and masked
            if opcode == 8:
                conn.sendall(frame(8, payload))
                return
            if opcode == 9:
                conn.sendall(frame(10, payload))
                continue
            if opcode in (1, 2):
                message, kind = payload, opcode
            elif opcode == 0:
                message += payload
            if not fin:
                continue
            if message == b"ping-me":
                conn.sendall(frame(9, b"abc"))
                _, opcode, _, payload = read_frame(conn)
                conn.sendall(frame(1, b"pong-ok" if (opcode, payload) == (10, b"abc") else b"no-pong"))
            elif path == "/check":
                conn.sendall(frame(1, b"masked" if all_masked else b"unmasked"))
            else:
                conn.sendall(frame(kind, message))
    except (EOFError, OSError, ssl.SSLError, KeyError, IndexError):
        pass
    finally:
        conn.close()


def main():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    context = None
    if len(sys.argv) >= 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        if context is not None:
            try:
                conn.settimeout(10)
                conn = context.wrap_socket(conn, server_side=True)
                conn.settimeout(None)
            except (OSError, ssl.SSLError):
                conn.close()
                continue
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    main()
