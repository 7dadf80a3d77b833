#!/usr/bin/env python3
"""The status page's cost while the shop works: kescomm-dnc serving N
kescomm-vcnc controls (bench/dnc_rig.py) that each make 3 requests and 3
punches, with and without C browsers' worth of clients. A client is what
one open page does: the page's three files once at its start, then
/api/machines once a POLL (1 s, a script's; the page itself asks every
0.5 s) with the ETag it last got, on a keep-alive connection, opened again
when the server has closed it. Runs alternate, without and with the
clients, on one server; reports each answer's time (request written to the
whole answer read) at the 50th and 99th percentile, the connections the
clients opened, the programs that came wrong, and the server's CPU in each
kind of run, the median of the runs.

  bench/status_page.py BUILD_DIR [--machines 64] [--clients 50] [--runs 3] [--poll 1.0]
"""
import argparse, http.client, itertools, os, statistics, sys, threading, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dnc_rig import Rig, cpu, free_port  # noqa: E402

parser = argparse.ArgumentParser()
parser.add_argument("build")
parser.add_argument("--machines", type=int, default=64)
parser.add_argument("--clients", type=int, default=50)
parser.add_argument("--runs", type=int, default=3)
parser.add_argument("--poll", type=float, default=1.0, help="seconds between a client's polls")
args = parser.parse_args()
port = free_port()
# Every connection a client opens (itertools.count's next() is atomic).
opened = itertools.count()


class Client(threading.Thread):
    """One open page: its files, then a poll every --poll seconds until told to stop."""

    def __init__(self, offset, stop, times, failures):
        super().__init__(daemon=True)
        self.offset, self.stop, self.times, self.failures = offset, stop, times, failures

    def get(self, conn, path, etag=None):
        headers = {"If-None-Match": etag} if etag else {}
        started = time.perf_counter()
        try:
            conn.request("GET", path, headers=headers)
            answer = conn.getresponse()
        except (http.client.RemoteDisconnected, BrokenPipeError, ConnectionResetError):
            # The server closed the connection (idle past its keep-alive
            # time, or one beyond those it keeps); a browser opens a new one
            # and asks again, and so does this, the time counted from the first try.
            conn.close()
            next(opened)
            conn.request("GET", path, headers=headers)
            answer = conn.getresponse()
        answer.read()
        self.times.append((time.perf_counter() - started) * 1000)
        if answer.status not in (200, 304):
            self.failures.append(f"{path}: {answer.status}")
        if answer.will_close:
            # Said by the server: the next request goes on a new connection.
            conn.close()
            next(opened)
        return answer.getheader("ETag") or etag

    def run(self):
        # Spread over the first second, as pages opened at different moments.
        if self.stop.wait(self.offset):
            return
        conn = http.client.HTTPConnection("127.0.0.1", port, timeout=5)
        next(opened)
        try:
            for path in ("/", "/assets/app.css", "/assets/app.js"):
                self.get(conn, path)
            etag = None
            next_poll = time.monotonic()
            while not self.stop.is_set():
                etag = self.get(conn, "/api/machines", etag)
                next_poll += args.poll
                self.stop.wait(max(0.0, next_poll - time.monotonic()))
        except (OSError, http.client.HTTPException) as e:
            self.failures.append(repr(e))
        finally:
            conn.close()


rig = Rig(args.build, args.machines, dnc_section=f"HTTP=127.0.0.1:{port}")
rig.start()
cpu_with, cpu_without, web_with, web_without, times, failures = [], [], [], [], [], []
try:
    time.sleep(1)
    for run in range(args.runs):
        for with_clients in (False, True):
            stop = threading.Event()
            o0 = next(opened)
            clients = []
            if with_clients:
                clients = [Client(k / args.clients, stop, times, failures) for k in range(args.clients)]
                for c in clients:
                    c.start()
            c0, w0, t0 = cpu(rig.server.pid), cpu(rig.server.pid, "civetweb"), time.time()
            rig.requests_and_punches()
            took = time.time() - t0
            share = (cpu(rig.server.pid) - c0) / took * 100
            web = (cpu(rig.server.pid, "civetweb") - w0) / took * 100
            stop.set()
            for c in clients:
                c.join(10)
            (cpu_with if with_clients else cpu_without).append(share)
            (web_with if with_clients else web_without).append(web)
            extra = f", {next(opened) - o0 - 1} connections opened" if with_clients else ""
            print(f"run {run + 1} {'with' if with_clients else 'without'} clients: server CPU {share:.2f} % of a core "
                  f"(civetweb's threads {web:.2f} %){extra}", flush=True)
    wrong = rig.wrong()
finally:
    rig.stop()

times.sort()
pct = lambda q: times[min(len(times) - 1, int(q * len(times)))]
without, with_ = statistics.median(cpu_without), statistics.median(cpu_with)
print(f"machines {args.machines}, clients {args.clients} polling every {args.poll:g} s: {len(times)} answers, "
      f"{len(failures)} failed, {wrong} programs wrong; "
      f"answer p50 {pct(0.5):.1f} ms, p99 {pct(0.99):.1f} ms, max {times[-1]:.1f} ms; server CPU median "
      f"without {without:.2f} %, with {with_:.2f} % of a core, difference {with_ - without:+.2f} %; of it civetweb's "
      f"threads without {statistics.median(web_without):.2f} %, with {statistics.median(web_with):.2f} %")
for f in failures[:5]:
    print("failed:", f)
sys.exit(1 if failures or wrong or pct(0.99) > 50 or with_ - without > 2 else 0)
