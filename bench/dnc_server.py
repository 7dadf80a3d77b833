#!/usr/bin/env python3
"""kescomm-dnc with N machines at once: N kescomm-vcnc controls (Haas
personality, 9600 baud on ptys), each making 3 requests and 3 punches.
Checks every request answered with the program's blocks and every punch
stored byte for byte; reports the server's CPU idle and active, its peak
memory and request-to-first-byte (the control's request sent to its first
received byte, REQUEST DELAY included) at the 50th and 99th percentile.

  bench/dnc_server.py BUILD_DIR [N] [NET]

N machines on ptys (16 by default) and NET more (4 when ser2net is
installed) through ser2net over RFC 2217, each a pty of its own behind it.
KESCOMM_DNC and DNC_BENCH_PERF as in bench/dnc_rig.py.
"""
import datetime, os, re, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dnc_rig import SER2NET, Rig, cpu  # noqa: E402

build = sys.argv[1]
ptys = int(sys.argv[2]) if len(sys.argv) > 2 else 16
net = int(sys.argv[3]) if len(sys.argv) > 3 else (4 if os.path.exists(SER2NET) else 0)
rig = Rig(build, ptys, net)
rig.start()
n, server = rig.n, rig.server
time.sleep(1)
rec = rig.profiled("idle")
c0, t0 = cpu(server.pid), time.time()
time.sleep(10)
idle = (cpu(server.pid) - c0) / (time.time() - t0) * 100
rig.unprofiled(rec)

rec = rig.profiled("requests")
c0, t0 = cpu(server.pid), time.time()
rig.requests()
c1, t1 = cpu(server.pid), time.time()
rig.unprofiled(rec)
rec = rig.profiled("punches")
c2, t2 = cpu(server.pid), time.time()
rig.punches()
c3, t3 = cpu(server.pid), time.time()
rig.unprofiled(rec)
requests = (c1 - c0) / (t1 - t0) * 100
punches = (c3 - c2) / (t3 - t2) * 100
active = (c1 - c0 + c3 - c2) / (t1 - t0 + t3 - t2) * 100
hwm = int(re.search(r"VmHWM:\s+(\d+)", open(f"/proc/{server.pid}/status").read()).group(1)) / 1024

bad = rig.wrong()
latencies = []
for i in range(n):
    sent = None
    for line in rig.events(i).splitlines():
        t = datetime.datetime.strptime(line[:12], "%H:%M:%S.%f")
        if "sent request" in line:
            sent = t
        elif "program started" in line and sent is not None:
            latencies.append((t - sent).total_seconds() * 1000)
            sent = None
latencies.sort()
pct = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))]
print(f"machines {n} ({ptys} on ptys, {net} through ser2net): {3 * n} requests, {3 * n} punches, {bad} wrong; server CPU idle {idle:.3f} % "
      f"of a core, active {active:.2f} % (requests {requests:.2f} % over {t1 - t0:.1f} s, punches {punches:.2f} % over {t3 - t2:.1f} s), peak memory {hwm:.1f} MB; request to first byte "
      f"p50 {pct(0.5):.0f} ms, p99 {pct(0.99):.0f} ms ({len(latencies)} requests, REQUEST DELAY 2000)")
rig.stop()
sys.exit(1 if bad or len(latencies) != 3 * n else 0)
