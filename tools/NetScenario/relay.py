"""Loopback relays between a joiner and its host, and raw peers that speak
the players' frames straight to the host.

Relay(listen_port, target_port): forwards every connection made to the
listen port to the target port, both ways. The driver controls it:
  cut(seconds)      closes both sides of every connection and refuses new
                    ones (accepted and closed at once) for that long;
  stall(seconds)    forwards nothing either way for that long (the sockets
                    are not read, so the senders' buffers fill);
  slow(rate, secs)  forwards at most rate bytes a second each way for that
                    long.
It learns the game's identifier from the first hello a joiner sends, which
the raw peers need for theirs.

Raw peers (flood, never_read) say hello, join the session "Default" and
then flood broadcasts, or never read again.
"""

import asyncio
import socket
import struct
import time

MAGIC = b"ZMN3"
HEADER = 17
KIND_SYSTEM = ord("S")
KIND_BROADCAST = ord("C")
CODE_JOIN, CODE_HELLO = 1, 4
ALL_SCENES = 0xFFFFFFFF


def frame(kind, user, target, payload=b""):
    return MAGIC + struct.pack("<BIII", kind, len(payload), user, target) + payload


def frames(data):
    """(kind, user, target, payload) of each whole frame in data, and the
    bytes consumed."""
    out, pos = [], 0
    while True:
        at = data.find(MAGIC, pos)
        if at < 0 or len(data) - at < HEADER:
            return out, (pos if at < 0 else at)
        kind, length, user, target = struct.unpack_from("<BIII", data, at + 4)
        if len(data) - at - HEADER < length:
            return out, at
        out.append((kind, user, target, data[at + HEADER:at + HEADER + length]))
        pos = at + HEADER + length


def handler_record(model, handler, type_=17, target=0):
    """A record calling handler of model with no other argument."""
    m = model.encode() + b"\0"
    h = handler.encode() + b"\0"
    body = struct.pack("<BI", type_, target) + struct.pack("<I", len(m)) + m + bytes([1, 9]) + \
        struct.pack("<I", len(h)) + h
    return struct.pack("<H", len(body)) + body


class Relay:
    def __init__(self, name, listen_port, target_port, log):
        self.name = name
        self.listen_port = listen_port
        self.target_port = target_port
        self.log = log
        self.pairs = set()
        self.cut_until = 0.0
        self.stall_until = 0.0
        self.rate = 0
        self.slow_until = 0.0
        self.game_id = None
        self.server = None
        self.bytes = [0, 0]

    async def start(self):
        self.server = await asyncio.start_server(self._accept, "127.0.0.1", self.listen_port)

    async def close(self):
        if self.server:
            self.server.close()
        for w in list(self.pairs):
            w.close()

    def cut(self, seconds):
        self.cut_until = time.monotonic() + seconds
        n = len(self.pairs)
        for w in list(self.pairs):
            w.close()
        self.pairs.clear()
        self.log(f"RELAY {self.name} cut {seconds}s ({n} sockets closed)")

    def stall(self, seconds):
        self.stall_until = time.monotonic() + seconds
        self.log(f"RELAY {self.name} stall {seconds}s")

    def slow(self, rate, seconds):
        self.rate = rate
        self.slow_until = time.monotonic() + seconds
        self.log(f"RELAY {self.name} slow {rate}B/s {seconds}s")

    async def _accept(self, reader, writer):
        if time.monotonic() < self.cut_until:
            writer.close()
            return
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", self.target_port)
        except OSError:
            writer.close()
            return
        self.pairs.add(writer)
        self.pairs.add(up_writer)
        self.log(f"RELAY {self.name} connected")
        await asyncio.gather(self._pump(reader, up_writer, 0, writer), self._pump(up_reader, writer, 1, up_writer),
                             return_exceptions=True)
        for w in (writer, up_writer):
            self.pairs.discard(w)
            w.close()

    async def _pump(self, reader, writer, way, own):
        first = way == 0
        try:
            while True:
                while time.monotonic() < self.stall_until:
                    await asyncio.sleep(0.05)
                limit = 65536
                slow = time.monotonic() < self.slow_until
                if slow:
                    limit = max(1, self.rate // 20)
                data = await reader.read(limit)
                if not data:
                    break
                if first and self.game_id is None:
                    first = False
                    got, _ = frames(data)
                    for kind, _, target, payload in got:
                        if kind == KIND_SYSTEM and target == CODE_HELLO and len(payload) >= 4:
                            self.game_id = struct.unpack_from("<I", payload)[0]
                while time.monotonic() < self.stall_until:
                    await asyncio.sleep(0.05)
                if writer.is_closing():
                    break
                writer.write(data)
                self.bytes[way] += len(data)
                await writer.drain()
                if slow:
                    await asyncio.sleep(len(data) / self.rate)
        except (OSError, asyncio.IncompleteReadError):
            pass
        finally:
            writer.close()
            own.close()


async def _hello(host_port, game_id, source, rcvbuf=0):
    """Connects from source (an address of 127.0.0.0/8), says hello and
    joins "Default"; the socket streams and the identifier given."""
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    if rcvbuf:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
    s.bind((source, 0))
    s.setblocking(False)
    await asyncio.get_running_loop().sock_connect(s, ("127.0.0.1", host_port))
    reader, writer = await asyncio.open_connection(sock=s)
    writer.write(frame(KIND_SYSTEM, 0, CODE_HELLO, struct.pack("<I", game_id)))
    await writer.drain()
    data = b""
    user = None
    deadline = time.monotonic() + 10
    while user is None and time.monotonic() < deadline:
        chunk = await asyncio.wait_for(reader.read(4096), 10)
        if not chunk:
            break
        data += chunk
        got, _ = frames(data)
        for kind, _, target, payload in got:
            if kind == KIND_SYSTEM and target == CODE_HELLO and len(payload) >= 5 and payload[-5:-4] == b"U":
                user = struct.unpack_from("<I", payload, len(payload) - 4)[0]
    if user is None:
        writer.close()
        return None, None, None
    session = b"Default\0"
    writer.write(frame(KIND_SYSTEM, user, CODE_JOIN, struct.pack("<II", game_id, len(session)) + session))
    await writer.drain()
    return reader, writer, user


async def flood(host_port, game_id, source, identities, rate, seconds, log):
    """identities peers from one address, each sending rate broadcasts a
    second for seconds (and reading what comes)."""
    record = handler_record("NetScenario", "onNetFlood")

    async def one(i):
        try:
            reader, writer, user = await _hello(host_port, game_id, source)
        except (OSError, asyncio.TimeoutError) as e:
            log(f"FLOOD {i} no hello: {e}")
            return 0
        if user is None:
            log(f"FLOOD {i} no answer")
            return 0
        log(f"FLOOD {i} user={user}")

        async def drain_input():
            try:
                while await reader.read(65536):
                    pass
            except OSError:
                pass
        reading = asyncio.ensure_future(drain_input())
        sent = 0
        end = time.monotonic() + seconds
        burst = max(1, rate // 50)
        one_frame = frame(KIND_BROADCAST, user, ALL_SCENES, record)
        try:
            while time.monotonic() < end and not writer.is_closing():
                writer.write(one_frame * burst)
                sent += burst
                await writer.drain()
                await asyncio.sleep(0.02)
        except OSError as e:
            log(f"FLOOD {i} user={user} ended: {e}")
        log(f"FLOOD {i} user={user} sent={sent}")
        reading.cancel()
        writer.close()
        return sent

    counts = await asyncio.gather(*(one(i) for i in range(identities)))
    return sum(counts)


async def never_read(host_port, game_id, source, seconds, log):
    """A peer that joins and never reads again; whether the host closed it
    (seen as an error on a write of pings) is logged."""
    try:
        reader, writer, user = await _hello(host_port, game_id, source, rcvbuf=4096)
    except (OSError, asyncio.TimeoutError) as e:
        log(f"DEAF no hello: {e}")
        return
    if user is None:
        log("DEAF no answer")
        return
    log(f"DEAF user={user} joined")
    await asyncio.sleep(seconds)
    log(f"DEAF user={user} leaves")
    writer.close()
