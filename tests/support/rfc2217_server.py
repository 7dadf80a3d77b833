#!/usr/bin/python3
"""An RFC 2217 server made of pyserial's PortManager, in front of a serial
device (a pty in the tests): an implementation of the server side that
shares no code with ser2net. Prints the port it listens on (a free one on
127.0.0.1, chosen by the kernel), serves one connection after the other,
and ends when its standard input closes or on SIGTERM.

    rfc2217_server.py DEVICE
"""
import os
import select
import socket
import sys
import threading

import serial
import serial.rfc2217


class PtyLine(serial.Serial):
    """A pty has no modem lines and no break: setting them is ignored, and
    the lines read as a cable to a device that is switched on would have
    them (CTS, DSR and CD up)."""

    cts = property(lambda self: True)
    dsr = property(lambda self: True)
    cd = property(lambda self: True)
    ri = property(lambda self: False)

    def _update_dtr_state(self):
        try:
            super()._update_dtr_state()
        except OSError:
            pass

    def _update_rts_state(self):
        try:
            super()._update_rts_state()
        except OSError:
            pass

    def _update_break_state(self):
        try:
            super()._update_break_state()
        except OSError:
            pass


class Connection:
    def __init__(self, sock):
        self.sock = sock
        self.lock = threading.Lock()

    def write(self, data):
        with self.lock:
            self.sock.sendall(data)


def serve(line, sock):
    conn = Connection(sock)
    manager = serial.rfc2217.PortManager(line, conn)
    fd = line.fileno()
    while True:
        readable, _, _ = select.select([sock, fd], [], [], 0.05)
        if sock in readable:
            data = sock.recv(65536)
            if not data:
                return
            out = b"".join(manager.filter(data))
            if out:
                line.write(out)
        if fd in readable:
            data = os.read(fd, 65536)
            if data:
                conn.write(b"".join(manager.escape(data)))
        manager.check_modem_lines()


def main():
    line = PtyLine(sys.argv[1], 9600, timeout=0)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    print(listener.getsockname()[1], flush=True)
    stdin = sys.stdin.fileno()
    while True:
        readable, _, _ = select.select([listener, stdin], [], [])
        if stdin in readable and not os.read(stdin, 1):
            return
        if listener in readable:
            sock, _ = listener.accept()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            try:
                serve(line, sock)
            except OSError:
                pass
            sock.close()


if __name__ == "__main__":
    main()
