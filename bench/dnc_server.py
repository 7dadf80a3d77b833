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
"""
import atexit, datetime, os, re, signal, socket, subprocess, sys, tempfile, time

build = sys.argv[1]
ptys = int(sys.argv[2]) if len(sys.argv) > 2 else 16
# Machines behind a device server: ser2net (RFC 2217) on the controls' ptys.
net = int(sys.argv[3]) if len(sys.argv) > 3 else (4 if os.path.exists("/usr/sbin/ser2net") else 0)
n = ptys + net
vcnc = os.path.join(build, "tools/kescomm-vcnc")
# KESCOMM_DNC: another build's server against the same controls (a before/after).
dnc = os.environ.get("KESCOMM_DNC", os.path.join(build, "tools/kescomm-dnc"))
root = tempfile.mkdtemp(prefix="dnc-bench-")


def cpu(pid):
    # Every thread's run time in ns (schedstat), not the 10 ms ticks of
    # /proc/PID/stat: the idle figure is a fraction of one tick a second.
    total = 0
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            total += int(open(f"/proc/{pid}/task/{t}/schedstat").read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


perf_dir = os.environ.get("DNC_BENCH_PERF")


def profiled(phase):
    """perf record -g of the server over one phase when DNC_BENCH_PERF names a folder."""
    if not perf_dir:
        return None
    return subprocess.Popen(["perf", "record", "-g", "-q", "-p", str(server.pid), "-o",
                             f"{perf_dir}/{phase}.data"], stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)


def unprofiled(rec):
    if rec:
        rec.send_signal(signal.SIGINT)
        rec.wait(30)


def wait(cond, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return
        time.sleep(0.05)
    sys.exit(f"timed out waiting for {what}")


def program(number, variant):
    lines = [f"O{number:04d} (BENCH {variant})"]
    lines += [f"N{k * 10} G01 X{k % 97}.5 Y{variant}.25 F900." for k in range(1, 60)]
    return ("%\r\n" + "\r\n".join(lines) + "\r\nM30\r\n%\r\n").encode()


procs, ini = [], []


@atexit.register
def stop_helpers():
    """The controls (and the server, ser2net) go with the script, also when it fails."""
    for p in procs + [globals().get("server"), globals().get("ser2net")]:
        if p is not None and p.poll() is None:
            p.kill()
            p.wait()
for i in range(n):
    d = f"{root}/m{i}"
    os.makedirs(f"{d}/nc"); os.makedirs(f"{d}/rx")
    for r in range(3):
        open(f"{d}/nc/O{1000 + r:04d}.nc", "wb").write(program(1000 + r, i))
    for p in range(3):
        open(f"{d}/punch{p}.nc", "wb").write(program(5000 + p, i * 10 + p))
    log = open(f"{d}/events.log", "w")
    procs.append(subprocess.Popen([vcnc, "--control", "haas", "--link", f"{d}/line", "--dir", f"{d}/rx",
                                   "--commands", f"{d}/cmd", "--name", f"m{i}", "--gap", "0"],
                                  stdout=log, stderr=log))
for i in range(n):
    wait(lambda: os.path.exists(f"{root}/m{i}/line") and os.path.exists(f"{root}/m{i}/cmd"), 10, "vcnc")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


ser2net = None
yaml = "%YAML 1.1\n---\n"
for i in range(n):
    d = f"{root}/m{i}"
    port = f"{d}/line"
    if i >= ptys:
        tcp = free_port()
        yaml += (f"connection: &con{i}\n  accepter: telnet(rfc2217),tcp,127.0.0.1,{tcp}\n"
                 f"  connector: serialdev,{os.path.realpath(port)},9600n81,local\n"
                 f"  options:\n    kickolduser: true\n")
        port = f"rfc2217://127.0.0.1:{tcp}"
    ini.append(f"[MACHINE M{i}]\nPORT={port}\nPRESET=haas\nFOLDER={d}/nc\nDNC=both\n")
if net:
    open(f"{root}/ser2net.yaml", "w").write(yaml)
    ser2net = subprocess.Popen(["/usr/sbin/ser2net", "-n", "-d", "-u", "-c", f"{root}/ser2net.yaml"],
                               stdout=subprocess.DEVNULL, stderr=open(f"{root}/ser2net.log", "w"))
    time.sleep(0.5)
open(f"{root}/kescomm.ini", "w").write("\n".join(ini))
server = subprocess.Popen([dnc, "--settings", f"{root}/kescomm.ini", "--data", f"{root}/data"],
                          stderr=open(f"{root}/dnc.log", "w"))
wait(lambda: open(f"{root}/dnc.log").read().count(": serving ") >= n, 20, "serving")
time.sleep(1)
rec = profiled("idle")
c0, t0 = cpu(server.pid), time.time()
time.sleep(10)
idle = (cpu(server.pid) - c0) / (time.time() - t0) * 100
unprofiled(rec)


def command(i, text):
    with open(f"{root}/m{i}/cmd", "w") as f:
        f.write(text + "\n")


def events(i):
    return open(f"{root}/m{i}/events.log").read()


rec = profiled("requests")
c0, t0 = cpu(server.pid), time.time()
for step in range(3):
    for i in range(n):
        command(i, f"request {1000 + step}")
    # The next request once this one's program is in, as an operator at
    # the control does (the control does not punch while it reads).
    wait(lambda: all(events(i).count(": stored ") >= step + 1 for i in range(n)), 60, f"request {step}")
c1, t1 = cpu(server.pid), time.time()
unprofiled(rec)
rec = profiled("punches")
c2, t2 = cpu(server.pid), time.time()
for step in range(3):
    for i in range(n):
        command(i, f"punch {root}/m{i}/punch{step}.nc")
    wait(lambda: all(os.path.exists(f"{root}/m{i}/nc/O{5000 + step:04d}.nc") for i in range(n)), 60,
         f"punch {step}")
c3, t3 = cpu(server.pid), time.time()
unprofiled(rec)
requests = (c1 - c0) / (t1 - t0) * 100
punches = (c3 - c2) / (t3 - t2) * 100
active = (c1 - c0 + c3 - c2) / (t1 - t0 + t3 - t2) * 100
hwm = int(re.search(r"VmHWM:\s+(\d+)", open(f"/proc/{server.pid}/status").read()).group(1)) / 1024

bad = 0
latencies = []
for i in range(n):
    d = f"{root}/m{i}"
    got = sorted(os.listdir(f"{d}/rx"))
    for r, name in enumerate(got[:3]):
        want = b"".join(l + b"\r\n" for l in program(1000 + r, i).split(b"\r\n") if l and l != b"%")
        if open(f"{d}/rx/{name}", "rb").read() != want:
            bad += 1
    for p in range(3):
        if open(f"{d}/nc/O{5000 + p:04d}.nc", "rb").read() != program(5000 + p, i * 10 + p):
            bad += 1
    sent = None
    for line in events(i).splitlines():
        t = datetime.datetime.strptime(line[:12], "%H:%M:%S.%f")
        if "sent request" in line:
            sent = t
        elif "program started" in line and sent is not None:
            latencies.append((t - sent).total_seconds() * 1000)
            sent = None
latencies.sort()
pct = lambda q: latencies[min(len(latencies) - 1, int(q * len(latencies)))]
print(f"machines {n} ({ptys} on ptys, {net} through ser2net): {3 * n} requests, {3 * n} punches, {bad} wrong; server CPU idle {idle:.3f} % "
      f"of a core, active {active:.2f} % (requests {requests:.2f} %, punches {punches:.2f} %), peak memory {hwm:.1f} MB; request to first byte "
      f"p50 {pct(0.5):.0f} ms, p99 {pct(0.99):.0f} ms ({len(latencies)} requests, REQUEST DELAY 2000)")
server.send_signal(signal.SIGTERM); server.wait(5)
for p in procs:
    p.send_signal(signal.SIGTERM)
for p in procs:
    p.wait(5)
if ser2net:
    ser2net.send_signal(signal.SIGTERM)
    ser2net.wait(5)
sys.exit(1 if bad or len(latencies) != 3 * n else 0)
