#!/usr/bin/python3
"""A local process that tries to hold the gateway's connections without its path token, for the
gateway's tests: gateway_attacker.py PORT WAY. It prints "klaar" once its first round of
connections is in place, then keeps at it until it is killed.

Ways:
  reproducer  up to 128 connections that got a 403 to a tokenless request are kept (until one is
              closed unanswered); every 50 s each sends another (connections that do not get a
              403 are closed, and it tries again)
  verboden    128 connections, each sending a tokenless request every second; one the gateway
              closes is opened again at once
  leegloop    128 connections that send a tokenless request with a body far longer than they
              send, then one more byte every 0.9 s to keep the gateway draining; reopened at once
  stil        128 connections that say nothing; reopened at once
  stil1000    1,000 connections that say nothing, never reopened
  slowloris   128 connections that send a head one byte every 0.9 s, never finishing it;
              reopened at once
"""
import errno
import resource
import selectors
import socket
import sys
import time

REQUEST = b"GET / HTTP/1.1\r\nHost: x\r\n\r\n"
LONG_BODY = b"POST /p/geen-token HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nab"
HEAD = b"GET /p/geen-token/api/v1/me HTTP/1.1\r\nHost: x\r\nX-Langzaam: " + b"a" * 4000


def connect(port):
    return socket.create_connection(("127.0.0.1", port))


def reproducer(port):
    held = []
    announced = False
    while True:
        while len(held) < 128:
            try:
                s = connect(port)
                s.sendall(REQUEST)
                answer = s.recv(4096)
            except OSError:
                continue
            if answer.startswith(b"HTTP/1.1 403"):
                held.append(s)
            else:
                s.close()
                if not answer:
                    break  # closed unanswered: the gateway has no place left
        if not announced:
            print("klaar", flush=True)
            announced = True
        time.sleep(50)
        for s in list(held):
            try:
                s.sendall(REQUEST)
                if not s.recv(4096):
                    raise OSError(errno.ECONNRESET, "gesloten")
            except OSError:
                held.remove(s)
                s.close()


class Holder:
    """Connections that each follow `way`; one the gateway ends is opened again when `reopen`."""

    def __init__(self, port, way, count, reopen):
        self.port, self.way, self.count, self.reopen = port, way, count, reopen
        self.sel = selectors.DefaultSelector()
        self.state = {}  # socket -> [next send time, bytes sent of the head]

    def open_one(self):
        try:
            s = connect(self.port)
        except OSError:
            return
        s.setblocking(False)
        self.state[s] = [time.monotonic(), 0]
        self.sel.register(s, selectors.EVENT_READ)
        self.send(s, first=True)

    def close(self, s):
        self.sel.unregister(s)
        del self.state[s]
        s.close()

    def send(self, s, first=False):
        st = self.state[s]
        try:
            if self.way == "verboden":
                s.send(REQUEST)
                st[0] = time.monotonic() + 1.0
            elif self.way == "leegloop":
                s.send(LONG_BODY if first else b"x")
                st[0] = time.monotonic() + 0.9
            elif self.way == "slowloris":
                s.send(HEAD[st[1]:st[1] + 1])
                st[1] = min(st[1] + 1, len(HEAD) - 1)
                st[0] = time.monotonic() + 0.9
            else:
                st[0] = float("inf")
        except OSError:
            pass  # the read side sees the end

    def run(self):
        for _ in range(self.count):
            self.open_one()
        print("klaar", flush=True)
        while True:
            now = time.monotonic()
            due = min((st[0] for st in self.state.values()), default=now + 1)
            for key, _ in self.sel.select(timeout=max(0.0, min(due - now, 1.0))):
                s = key.fileobj
                try:
                    data = s.recv(65536)
                except BlockingIOError:
                    continue
                except OSError:
                    data = b""
                if not data:
                    self.close(s)
                    if self.reopen:
                        self.open_one()
            now = time.monotonic()
            for s, st in list(self.state.items()):
                if st[0] <= now:
                    self.send(s)


def main():
    port, way = int(sys.argv[1]), sys.argv[2]
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 2048)), hard))
    if way == "reproducer":
        reproducer(port)
    elif way in ("verboden", "leegloop", "stil", "slowloris"):
        Holder(port, way, 128, True).run()
    elif way == "stil1000":
        Holder(port, "stil", 1000, False).run()
    else:
        sys.exit("onbekende manier: " + way)


if __name__ == "__main__":
    main()
