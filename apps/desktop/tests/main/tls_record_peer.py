#!/usr/bin/env python3
"""A TLS WebSocket server for one registration-only client that lays out its TLS records the
way a client's reader must cope with: the upgrade answer and the first frames as several records
in one write, a message that spans two records (one larger than a single read of the client),
then a challenge request; once the client's challenge arrived, TLS's close notification without
a WebSocket Close, and the end of the connection.
Prints "PORT <port>" once it listens and "CHALLENGE <json>" for the client's answer; exits 0
when the client closed its side after that, 1 on anything else.
    tls_record_peer.py <certificate chain PEM> <key PEM>
"""
import base64
import hashlib
import json
import socket
import ssl
import struct
import sys


def frame(payload, opcode=1):
    head = bytes([0x80 | opcode])
    if len(payload) < 126:
        head += bytes([len(payload)])
    elif len(payload) <= 0xFFFF:
        head += bytes([126]) + struct.pack(">H", len(payload))
    else:
        head += bytes([127]) + struct.pack(">Q", len(payload))
    return head + payload


def main():
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print("PORT", listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)

    def flush():
        data = outgoing.read()
        if data:
            conn.sendall(data)

    def pump():
        data = conn.recv(65536)
        if not data:
            raise EOFError("the client closed the connection")
        incoming.write(data)

    while True:
        try:
            tls.do_handshake()
            flush()
            break
        except ssl.SSLWantReadError:
            flush()
            pump()

    def read_plain():
        while True:
            try:
                return tls.read(65536)
            except ssl.SSLWantReadError:
                pump()

    received = b""
    while b"\r\n\r\n" not in received:
        received += read_plain()
    head, received = received.split(b"\r\n\r\n", 1)
    key = next(line.split(b":", 1)[1].strip() for line in head.split(b"\r\n")
               if line.lower().startswith(b"sec-websocket-key:"))
    accept = base64.b64encode(hashlib.sha1(key + b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11").digest())
    # Each write is a record of its own; all of them leave in one send.
    tls.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
              b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
    tls.write(frame(json.dumps({"type": "joined", "id": "host-1", "role": "host"}).encode()))
    padding = {"type": "notice", "id": "x", "text": "가" * 4000}
    notice = frame(json.dumps(padding, ensure_ascii=False).encode())
    # Two messages of 12000 bytes: a full record of 16384 bytes and its rest, more than one read
    # of the client takes.
    tls.write(notice + notice + frame(json.dumps({"type": "request", "id": "op-1", "password": True}).encode()))
    flush()

    # The client's frames: masked, one text message expected.
    while True:
        while len(received) < 2:
            received += read_plain()
        length = received[1] & 0x7F
        at = 2
        if length == 126:
            while len(received) < 4:
                received += read_plain()
            length = struct.unpack(">H", received[2:4])[0]
            at = 4
        while len(received) < at + 4 + length:
            received += read_plain()
        mask = received[at:at + 4]
        payload = bytes(b ^ mask[i % 4] for i, b in enumerate(received[at + 4:at + 4 + length]))
        opcode = received[0] & 0x0F
        received = received[at + 4 + length:]
        if opcode == 1:
            break
    print("CHALLENGE", payload.decode(), flush=True)
    challenge = json.loads(payload)
    if challenge.get("to") != "op-1" or len(challenge.get("nonce", "")) != 64:
        return 1

    try:
        tls.unwrap()
    except ssl.SSLWantReadError:
        pass
    flush()
    # As servers do, the connection closes after the notification; the client closes its side.
    conn.shutdown(socket.SHUT_WR)
    while conn.recv(65536):
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
