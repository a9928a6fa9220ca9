#!/usr/bin/env python3
"""A misbehaving signaling server on loopback, for hostile_e2e.sh. Python 3 standard library only.

  hostile_server.py serve SCENARIO PORT_FILE
      Listens on a free 127.0.0.1 port (written to PORT_FILE), answers the operator login at
      /v1/auth/login, and plays SCENARIO on every WebSocket connection. Events go to standard
      output, one per line:
        CONNECTED <path>        an upgrade request arrived (also when the scenario never answers it)
        RECEIVED <text>         a text message from the client
        CLIENT-CLOSE <code>     the client's close message
        PONG                    the client answered a ping
        SENT <what>             a step of the scenario went out
        SEND-FAILED <what>      the client stopped taking data (it closed the connection)
        GONE                    the client's side of the connection ended
      Lines on standard input release the scenario's `go` steps, one line each.

  hostile_server.py peak-rss OUT_FILE COMMAND...
      Runs COMMAND, then writes the peak resident set of its largest waited-for process in KiB
      to OUT_FILE and exits with COMMAND's status. A SIGTERM is passed on to COMMAND.
"""
import base64
import hashlib
import json
import os
import resource
import secrets
import signal
import socket
import subprocess
import sys
import threading
import time

LIMIT = 131072  # the client's largest message and frame
OP_TEXT, OP_BINARY, OP_CLOSE, OP_PING, OP_PONG, OP_CONTINUATION = 1, 2, 8, 9, 10, 0

log_lock = threading.Lock()


def log(*words):
    with log_lock:
        sys.stdout.write(" ".join(str(w) for w in words) + "\n")
        sys.stdout.flush()


def padded(size, type_name="padding"):
    """A JSON object of an unknown type that is exactly `size` bytes long."""
    head = '{"type":"%s","pad":"' % type_name
    return (head + "a" * (size - len(head) - 2) + '"}').encode()


class Connection:
    def __init__(self, sock, role):
        self.sock = sock
        self.role = role
        self.send_lock = threading.Lock()
        self.gone = threading.Event()
        self.received = []
        self.received_cond = threading.Condition()

    # Frames from a server are not masked.
    def frame(self, opcode, payload, fin=True):
        head = bytes([(0x80 if fin else 0) | opcode])
        n = len(payload)
        if n < 126:
            head += bytes([n])
        elif n < 65536:
            head += bytes([126]) + n.to_bytes(2, "big")
        else:
            head += bytes([127]) + n.to_bytes(8, "big")
        with self.send_lock:
            self.sock.sendall(head + payload)

    def text(self, message, fragment=None):
        """A text message, whole or in continuation frames of `fragment` bytes."""
        data = message if isinstance(message, bytes) else json.dumps(message, ensure_ascii=False).encode()
        if not fragment or len(data) <= fragment:
            self.frame(OP_TEXT, data)
            return
        pieces = [data[i:i + fragment] for i in range(0, len(data), fragment)]
        for i, piece in enumerate(pieces):
            self.frame(OP_TEXT if i == 0 else OP_CONTINUATION, piece, fin=i == len(pieces) - 1)

    def close(self, code=None):
        self.frame(OP_CLOSE, b"" if code is None else code.to_bytes(2, "big"))

    def wait_received(self, predicate, seconds):
        deadline = time.monotonic() + seconds
        with self.received_cond:
            while True:
                for text in self.received:
                    if predicate(text):
                        return text
                left = deadline - time.monotonic()
                if left <= 0 or self.gone.is_set():
                    return None
                self.received_cond.wait(min(left, 1.0))

    def count(self, predicate):
        with self.received_cond:
            return sum(1 for text in self.received if predicate(text))

    def wait_count(self, predicate, n, seconds):
        deadline = time.monotonic() + seconds
        with self.received_cond:
            while sum(1 for text in self.received if predicate(text)) < n:
                left = deadline - time.monotonic()
                if left <= 0 or self.gone.is_set():
                    return False
                self.received_cond.wait(min(left, 1.0))
            return True

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def read_loop(self):
        parts = b""
        try:
            while True:
                b0, b1 = self.read_exact(2)
                opcode, n = b0 & 0x0F, b1 & 0x7F
                if n == 126:
                    n = int.from_bytes(self.read_exact(2), "big")
                elif n == 127:
                    n = int.from_bytes(self.read_exact(8), "big")
                mask = self.read_exact(4) if b1 & 0x80 else b"\0\0\0\0"
                payload = bytes(c ^ mask[i % 4] for i, c in enumerate(self.read_exact(n)))
                if opcode == OP_CLOSE:
                    log("CLIENT-CLOSE", int.from_bytes(payload[:2], "big") if len(payload) >= 2 else "none")
                    try:
                        self.close(1000)
                    except OSError:
                        pass
                    break
                if opcode == OP_PING:
                    self.frame(OP_PONG, payload)
                elif opcode == OP_PONG:
                    log("PONG")
                elif opcode in (OP_TEXT, OP_CONTINUATION):
                    parts += payload
                    if b0 & 0x80:
                        text = parts.decode("utf-8", "replace")
                        parts = b""
                        log("RECEIVED", text)
                        with self.received_cond:
                            self.received.append(text)
                            self.received_cond.notify_all()
        except (EOFError, OSError):
            pass
        log("GONE")
        self.gone.set()
        with self.received_cond:
            self.received_cond.notify_all()


def joined(c, heartbeat=False):
    if c.role == "host":
        m = {"type": "joined", "id": "h1", "role": "host", "code": "12345678", "inviteMs": 600000}
    else:
        m = {"type": "joined", "id": "op1", "approvalMs": 60000}
    if heartbeat:
        m["heartbeat"] = True
    c.text(m)
    log("SENT joined")


def probe(c):
    """A valid message each role answers with a console line: INVITE 87654321 / CONTROL null."""
    if c.role == "host":
        c.text({"type": "invite", "code": "87654321", "inviteMs": 600000})
    else:
        c.text({"type": "control", "id": None})
    log("SENT probe")


def go():
    sys.stdin.readline()


# Scenarios: each gets the open connection; the connection stays open after it returns until
# the client goes.

def limit_exact(c):
    joined(c)
    c.text(padded(LIMIT))
    c.text(padded(LIMIT), fragment=16384)
    log("SENT limit", LIMIT)
    probe(c)


def over_limit(size, fragment=None):
    def play(c):
        joined(c)
        go()
        c.text(padded(size), fragment=fragment)
        log("SENT over-limit", size)
        probe(c)
    return play


def not_json(text):
    def play(c):
        joined(c)
        c.text(text)
        log("SENT not-json")
    return play


def ignored(c):
    joined(c)
    junk = [
        b'{"type":"hello"}', b'{"type":"abcdefghijklmnopqr"}', b'{"type":"ab"}', b'{"type":7}',
        b'{"Type":"joined"}', b'["joined"]', b'42', b'"joined"', b'null', b'{}',
        b'{"type":"signal","from":"h1"}', b'{"type":"signal","from":"op9"}',
        b'{"type":"signal","from":"ghost","description":{"type":"answer","sdp":"v=0"}}',
        b'{"type":"signal","from":"h1","description":"offer"}',
        b'{"type":"ready","id":"ghost"}' if c.role == "host" else b'{"type":"request","id":"x","name":"x"}',
        b'{"type":"invite","code":12345678}', b'{"type":"invite","code":"1234567"}',
        b'{"type":"host-waiting","device":"bad"}', b'{"type":"heartbeat","n":"1"}',
    ]
    if c.role == "operator":
        # A ready host, so that its signals below are read: none of them carries an offer.
        junk.insert(10, b'{"type":"ready","id":"h1","name":"h"}')
    for m in junk:
        c.text(m)
    if c.role == "operator":
        # The ready host makes the operator ask for ICE servers. Wine's WinHTTP answers a ping
        # from its receiving side, which can collide with that request going out (under load the
        # request then never arrived), so the request goes out before the ping; the case still
        # checks that it arrived.
        c.wait_received(lambda t: t == '{"type":"ice"}', 60)
    c.frame(OP_BINARY, b'{"type":"invite","code":"11111111"}')
    # An empty ping: Wine's WinHTTP answers every ping with an empty pong and leaves a ping's
    # payload unread, which breaks the connection; the program cannot see either.
    c.frame(OP_PING, b"")
    # Keys of the wrong kind count as absent: a "joined" with a numeric id and code.
    c.text(b'{"type":"joined","id":5,"code":12345678,"stable":"true","inviteMs":"600000"}')
    if c.role == "operator":
        c.text(b'{"type":"control","id":5}')
    log("SENT junk")
    probe(c)


def untyped_error(c):
    joined(c)
    c.text(b'{"type":"error","code":5,"message":7}')
    log("SENT error")


def request_flood(count, burst=32):
    """Join requests in bursts that fit the client's outgoing queue (64): each request makes the
    host send one "grant" with "to" null, so the next burst waits until those came back."""
    def play(c):
        joined(c)
        go()
        is_grant = lambda t: t == '{"to":null,"type":"grant"}'
        for start in range(0, count, burst):
            for i in range(start, min(start + burst, count)):
                c.text({"type": "request", "id": "f%d" % i, "name": "범람 %d" % i, "approvalMs": 90000})
            sent = min(start + burst, count)
            if not c.wait_count(is_grant, sent, 30):
                log("STALLED", "requests", sent, "grants", c.count(is_grant))
                return
        log("SENT flood", count)
        probe(c)
    return play


def unknown_answer(c):
    """The host gets answers from a peer it never admitted, and from an admitted one that has
    no connection yet; then the real path goes on: the ICE servers make it offer."""
    joined(c)
    c.text({"type": "request", "id": "op1", "name": "상담원"})
    if not c.wait_received(lambda t: '"approve"' in t and '"op1"' in t, 60):
        log("NO-APPROVE")
        return
    c.text({"type": "ready", "id": "op1"})
    c.wait_received(lambda t: t == '{"type":"ice"}', 30)
    answer = {"type": "answer", "sdp": "v=0\r\n"}
    c.text({"type": "signal", "from": "ghost", "description": answer})
    c.text({"type": "signal", "from": "op1", "description": answer})
    c.text({"type": "signal", "from": "op1"})
    log("SENT answers")
    probe(c)
    c.text({"type": "ice", "servers": []})
    offer = c.wait_received(lambda t: '"signal"' in t and '"offer"' in t, 60)
    if not offer:
        log("NO-OFFER")
        return
    c.text({"type": "signal", "from": "ghost", "description": answer})
    c.text({"type": "signal", "from": "op1", "description": {"type": "answer", "sdp": "garbage"}})
    log("SENT bad-answer")


def silent(heartbeat):
    def play(c):
        if heartbeat:
            joined(c, heartbeat=True)
    return play


def close_with(code):
    def play(c):
        joined(c)
        c.close(code)
        log("SENT close", code)
    return play


SCENARIOS = {
    "limit-exact": limit_exact,
    "over-frame": over_limit(LIMIT + 1),
    "over-fragmented": over_limit(LIMIT + 1, fragment=32768),
    "huge-message": over_limit(10 * 1024 * 1024, fragment=65536),
    "huge-frame": over_limit(10 * 1024 * 1024),
    "not-json": not_json(b"{"),
    # A text frame whose bytes are not UTF-8 is not JSON text either.
    "not-utf8": not_json(b'{"type":"hello","name":"\xff\xfe"}'),
    "ignored": ignored,
    "untyped-error": untyped_error,
    "request-flood": request_flood(300),  # hostile_e2e.sh counts the lines of these 300
    "unknown-answer": unknown_answer,
    "silent": silent(heartbeat=True),
    "no-joined": silent(heartbeat=False),
    "close-1000": close_with(1000),
    "close-1001": close_with(1001),
}
# Scenarios that never finish the upgrade.
HANDSHAKE = {"handshake-close", "handshake-partial", "handshake-bad-accept", "handshake-silent"}


def read_request(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            return None, None, b""
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers[name.strip().lower()] = value.strip()
    return lines[0], headers, rest


def answer_login(sock, port, headers, rest):
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        chunk = sock.recv(4096)
        if not chunk:
            break
        rest += chunk
    body = json.dumps({"token": secrets.token_hex(32), "origin": "http://127.0.0.1:%d" % port,
                       "name": "시험 상담원", "expires": int(time.time() * 1000) + 3600000}).encode()
    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n"
                 b"Connection: close\r\n\r\n" % len(body) + body)
    log("LOGIN")


def handle(sock, scenario, port):
    try:
        request_line, headers, rest = read_request(sock)
        if request_line is None:
            return
        method, path = request_line.split(" ")[:2]
        if method == "POST" and path == "/v1/auth/login":
            answer_login(sock, port, headers, rest)
            return
        log("CONNECTED", path)
        if scenario == "handshake-close":
            return
        if scenario == "handshake-partial":
            sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgr")
            return
        if scenario == "handshake-bad-accept":
            sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: bm90IHRoZSBrZXk=\r\n\r\n")
            while sock.recv(4096):
                pass
            log("GONE")
            return
        if scenario == "handshake-silent":
            # Holds the connection open without an answer until the client gives up.
            while sock.recv(4096):
                pass
            log("GONE")
            return
        accept = base64.b64encode(hashlib.sha1(
            (headers.get("sec-websocket-key", "") + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11").encode()).digest())
        sock.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        conn = Connection(sock, "host" if path.startswith("/v1/host") else "operator")
        reader = threading.Thread(target=conn.read_loop, daemon=True)
        reader.start()
        try:
            SCENARIOS[scenario](conn)
        except OSError as e:
            log("SEND-FAILED", type(e).__name__)
        reader.join()
    finally:
        sock.close()


def serve(scenario, port_file):
    if scenario not in SCENARIOS and scenario not in HANDSHAKE:
        sys.exit("unknown scenario " + scenario)
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    port = listener.getsockname()[1]
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % port)
    os.rename(port_file + ".tmp", port_file)
    while True:
        sock, _ = listener.accept()
        threading.Thread(target=handle, args=(sock, scenario, port), daemon=True).start()


def peak_rss(out_file, command):
    child = subprocess.Popen(command)
    # Whoever stops the wrapper stops the program it measures.
    signal.signal(signal.SIGTERM, lambda *_: child.terminate())
    status = child.wait()
    with open(out_file, "w") as f:
        f.write("%d\n" % resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)
    sys.exit(status)


if __name__ == "__main__":
    if len(sys.argv) >= 4 and sys.argv[1] == "serve":
        serve(sys.argv[2], sys.argv[3])
    elif len(sys.argv) >= 4 and sys.argv[1] == "peak-rss":
        peak_rss(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(__doc__)
