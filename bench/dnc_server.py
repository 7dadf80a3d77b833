#!/usr/bin/env python3
"""kescomm-dnc with N machines at once: N kescomm-vcnc controls (Haas
personality, 9600 baud on ptys), each making 3 requests and 3 punches.
Checks every request answered with the program's blocks and every punch
stored byte for byte; reports the server's CPU idle and active, its peak
memory and request-to-first-byte (the control's request sent to its first
received byte, REQUEST DELAY included) at the 50th and 99th percentile.

  bench/dnc_server.py BUILD_DIR [N]
"""
import datetime, os, re, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dnc_rig import Rig, cpu, program  # noqa: E402

build = sys.argv[1]
n = int(sys.argv[2]) if len(sys.argv) > 2 else 16
rig = Rig(build, n)
rig.start()
server = rig.server
time.sleep(1)
c0, t0 = cpu(server.pid), time.time()
time.sleep(5)
idle = (cpu(server.pid) - c0) / (time.time() - t0) * 100

c0, t0 = cpu(server.pid), time.time()
rig.requests_and_punches()
active = (cpu(server.pid) - c0) / (time.time() - t0) * 100
hwm = int(re.search(r"VmHWM:\s+(\d+)", open(f"/proc/{server.pid}/status").read()).group(1)) / 1024

bad = 0
latencies = []
for i in range(n):
    d = rig.dir(i)
    got = rig.received(i)
    for r, name in enumerate(got[:3]):
        want = b"".join(l + b"\r\n" for l in program(1000 + r, i).split(b"\r\n") if l and l != b"%")
        if open(f"{d}/rx/{name}", "rb").read() != want:
            bad += 1
    for p in range(3):
        if open(f"{d}/nc/O{5000 + p:04d}.nc", "rb").read() != program(5000 + p, i * 10 + p):
            bad += 1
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
print(f"machines {n}: {3 * n} requests, {3 * n} punches, {bad} wrong; server CPU idle {idle:.3f} % "
      f"of a core, active {active:.2f} %, peak memory {hwm:.1f} MB; request to first byte "
      f"p50 {pct(0.5):.0f} ms, p99 {pct(0.99):.0f} ms ({len(latencies)} requests, REQUEST DELAY 2000)")
rig.stop()
sys.exit(1 if bad or len(latencies) != 3 * n else 0)
