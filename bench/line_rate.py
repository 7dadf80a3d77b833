#!/usr/bin/env python3
"""Line rate as the user runs it.

kescomm is started as a process of its own in a fresh folder whose kescomm.ini
lists pty pairs in [SERIAL PORTS]; this script is the far end of every line
(the pty masters), writing G-code or binary data paced as a UART delivers it,
in 16-byte chunks unless said otherwise. The program's clicks (Receive, or
Start on both monitors) are made by bench/driven/kescomm_driven, which is
kescomm's own entry with the click done from inside once the window is up, so
the same run works on Xvfb + openbox and on the offscreen platform. CPU is
the program's own: the sum over /proc/<pid>/task/*/schedstat of the kescomm
process, never this script's. socat relaying the same stream in the same
run is the reference.

Every figure is the median of --runs runs (default 5) and is printed as
  BENCH <figure>_<platform> <value> <unit>
with the individual runs on a "#" line before it.

  bench/run.sh line_rate                  everything, Xvfb and offscreen
  bench/run.sh line_rate -- --real        the CPU runs on Xvfb with build/kescomm itself,
                                          clicked with xdotool (the copy must be named kescomm:
                                          the settings file is named after the program)
  bench/line_rate.py --exe build/bench/driven/kescomm_driven \
      --platform xvfb --only receive_256000 --runs 5
"""
import argparse
import bisect
import os
import random
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import time
import tty

CHAR_RATE = {256000: 25600, 9600: 960}
# --real: on Xvfb the CPU runs start this program (build/kescomm, what ./run.sh
# starts) and click it with xdotool instead of using the driven one.
REAL_EXE = None  # 8N1: ten bits a character
BAUD_INDEX = {256000: 12, 9600: 6}


def log(*a):
    print(*a, file=sys.stderr, flush=True)


def bench(name, value, unit):
    print(f"BENCH {name} {value:.6g} {unit}", flush=True)


def gcode(size):
    """A surfacing program of about `size` bytes, CR LF line ends."""
    lines = ["%", "O1000 (SURFACE)", "N10 G21 G17 G40 G49 G80 G90", "N20 G54",
             "N30 T1 M06", "N40 S8000 M03"]
    n = 50
    out = "\r\n".join(lines) + "\r\n"
    parts = [out]
    total = len(out)
    rng = random.Random(7)
    while total < size:
        x = rng.uniform(0, 300)
        y = rng.uniform(0, 200)
        z = rng.uniform(-5, 0)
        line = f"N{n} G01 X{x:.3f} Y{y:.3f} Z{z:.3f} F1200\r\n"
        n += 10
        parts.append(line)
        total += len(line)
    parts.append("M30\r\n")
    return "".join(parts).encode("latin-1")


def received_model(data):
    """What the receive window holds for `data`: CR ends a line, 0..12 go."""
    out = bytearray()
    for b in data:
        if b > 13 or b == 13:
            out.append(b)
    return bytes(out)


class Pty:
    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        tty.setraw(self.master)
        self.path = os.ttyname(self.slave)
        os.set_blocking(self.master, False)

    def close(self):
        for fd in (self.master, self.slave):
            try:
                os.close(fd)
            except OSError:
                pass


def proc_cpu_ns(pid, children=False):
    """CPU of all threads of `pid`; with `children`, of its child processes too (the
    capture's writer process), which the program's cost includes."""
    total = 0
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return None
    kids = []
    for t in tasks:
        try:
            with open(f"/proc/{pid}/task/{t}/schedstat") as f:
                total += int(f.read().split()[0])
            if children:
                with open(f"/proc/{pid}/task/{t}/children") as f:
                    kids += [int(k) for k in f.read().split()]
        except OSError:
            pass
    for k in kids:
        total += proc_cpu_ns(k, True) or 0
    return total


def thread_cpu_ns(pid):
    """CPU per kind of thread of `pid` and its children: the main thread, the ports'
    readers (nice -10) and writers (nice -5), Qt's own threads by name, others (the
    capture's writer thread) by nice value, child processes."""
    out = {}

    def add(key, ns):
        out[key] = out.get(key, 0) + ns

    def walk(p, child):
        try:
            tasks = os.listdir(f"/proc/{p}/task")
        except OSError:
            return
        for t in tasks:
            try:
                with open(f"/proc/{p}/task/{t}/schedstat") as f:
                    ns = int(f.read().split()[0])
                with open(f"/proc/{p}/task/{t}/stat") as f:
                    st = f.read()
                name = st[st.index("(") + 1:st.rindex(")")]
                nice = int(st[st.rindex(")") + 2:].split()[16])
                with open(f"/proc/{p}/task/{t}/children") as f:
                    kids = [int(k) for k in f.read().split()]
            except (OSError, ValueError):
                continue
            if child:
                key = "child process"
            elif int(t) == p:
                key = "main"
            elif nice == -10:
                key = "reader"
            elif nice == -5:
                key = "writer"
            elif name.startswith("Q") or "pool" in name.lower():
                key = name
            else:
                key = f"other (nice {nice})"
            add(key, ns)
            for k in kids:
                walk(k, True)

    walk(pid, False)
    return out


def wait_for(cond, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if cond():
            return
        time.sleep(0.01)
    raise RuntimeError(f"timed out waiting for {what}")


class Display:
    """Xvfb + openbox, or the offscreen platform."""

    def __init__(self, platform):
        self.platform = platform
        self.pids = []
        self.env = dict(os.environ)
        if platform == "offscreen":
            self.env["QT_QPA_PLATFORM"] = "offscreen"
            return
        self.env.pop("QT_QPA_PLATFORM", None)
        for n in range(140, 200):
            if not os.path.exists(f"/tmp/.X11-unix/X{n}") and not os.path.exists(f"/tmp/.X{n}-lock"):
                break
        self.display = f":{n}"
        x = subprocess.Popen(["Xvfb", self.display, "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.pids.append(x)
        self.env["DISPLAY"] = self.display
        wait_for(lambda: subprocess.run(["xdpyinfo"], env=self.env, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL).returncode == 0, 10, "Xvfb")
        wm = subprocess.Popen(["openbox"], env=self.env, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
        self.pids.append(wm)
        time.sleep(0.5)  # openbox has no readiness signal; it only needs to be up before the window maps

    def close(self):
        for p in reversed(self.pids):
            p.terminate()
        for p in reversed(self.pids):
            try:
                p.wait(5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class Program:
    """kescomm (the driven build) in a fresh folder on the given ptys."""

    def __init__(self, exe, display, ports, baud, click, extra_env=None):
        self.dir = tempfile.mkdtemp(prefix="kescomm-linerate-")
        names = "\n".join(f"line{i}={p.path}" for i, p in enumerate(ports))
        with open(os.path.join(self.dir, "kescomm.ini"), "w") as f:
            f.write(f"[SERIAL PORTS]\n{names}\n\n[COMSETTINGS]\nPORT=0\nPORTSECOND={1 if len(ports) > 1 else 0}\n"
                    f"BAUDRATE={BAUD_INDEX[baud]}\nPARITY=0\nDATABITS=4\nSTOPBITS=0\nHANDSHAKING=0\n"
                    f"SOFTHANDSHAKING=0\n\n[DEFAULT]\nFILEDIRECTORY={self.dir}/\n")
        env = dict(display.env)
        env["KESCOMM_BENCH_CLICK"] = click
        env["KESCOMM_BENCH_READY"] = os.path.join(self.dir, "ready")
        env.update(extra_env or {})
        self.env = env
        real = REAL_EXE and display.platform == "xvfb" and not extra_env
        self.proc = subprocess.Popen([REAL_EXE if real else exe], cwd=self.dir, env=env,
                                     stdout=subprocess.DEVNULL,
                                     stderr=open(os.path.join(self.dir, "stderr"), "w"))
        if real:
            self.click_with_xdotool(click)
        wait_for(lambda: os.path.exists(env["KESCOMM_BENCH_READY"]) or self.proc.poll() is not None, 20,
                 "kescomm to start")
        if self.proc.poll() is not None:
            raise RuntimeError("kescomm ended: " + open(os.path.join(self.dir, "stderr")).read())
        with open(env["KESCOMM_BENCH_READY"]) as f:
            if f.read().strip() not in ("ready", "clicked"):
                raise RuntimeError("kescomm did not start the capture")
        time.sleep(0.3)  # the first paint and the port's opening settle

    def click_with_xdotool(self, click):
        """The real program, clicked as a user clicks: the main window as openbox places it
        for a fresh settings file, the buttons at their places in it."""
        wid = None
        for _ in range(200):
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--class", "kescomm"], env=self.env,
                               capture_output=True, text=True)
            if r.stdout.strip():
                wid = r.stdout.split()[0]
                break
            time.sleep(0.05)
        if wid is None:
            raise RuntimeError("no kescomm window to click")
        time.sleep(0.5)  # the first paint
        # Screen positions on the 1600x1000 screen of Display (openbox places a first
        # window the same way every time). The second monitor's Start goes first: the
        # first monitor, once clicked, comes to the front over part of the second.
        spots = {"receive": [(358, 179)], "monitors": [(500, 320), (165, 260)]}[click]
        for x, y in spots:
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"],
                           env=self.env, check=True)
            time.sleep(0.2)
        with open(self.env["KESCOMM_BENCH_READY"], "w") as f:
            f.write("clicked\n")

    def path(self, name):
        return os.path.join(self.dir, name)

    def cpu_ns(self):
        return proc_cpu_ns(self.proc.pid, children=True)

    def stop(self):
        """Ends the program as a user's logout does (SIGTERM: a normal shut-down)."""
        if self.proc.poll() is not None:
            return
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def close(self):
        self.stop()
        shutil.rmtree(self.dir, ignore_errors=True)


class Stream:
    """One direction: written paced (or flat out) into `src`, read from `dst`."""

    def __init__(self, src_fd, dst_fd, data, chunk, rate):
        self.src, self.dst, self.data, self.chunk, self.rate = src_fd, dst_fd, data, chunk, rate
        self.sent = 0
        self.write_times = []  # (time, end offset) per write
        self.got = bytearray()
        self.read_times = []  # (time, end offset) per read

    def due(self, t0):
        if self.sent >= len(self.data):
            return None
        if self.rate is None:
            return 0.0
        return t0 + self.sent / self.rate

    def write(self, now):
        n = self.chunk if self.rate is not None else 65536
        try:
            w = os.write(self.src, self.data[self.sent:self.sent + n])
        except BlockingIOError:
            return False
        self.sent += w
        self.write_times.append((now, self.sent))
        return True

    def read(self, now):
        if self.dst is None:
            return
        try:
            b = os.read(self.dst, 1 << 16)
        except (BlockingIOError, OSError):
            return
        if b:
            self.got += b
            self.read_times.append((now, len(self.got)))

    def delays(self):
        """Per write: time from the write until its last byte came out."""
        ends = [e for _, e in self.read_times]
        out = []
        for t, end in self.write_times:
            i = bisect.bisect_left(ends, end)
            if i < len(ends):
                out.append(self.read_times[i][0] - t)
        return out


THREADS = None  # --threads: per-thread CPU of the program's paced relay runs, printed


def pump(streams, seconds=None, until_done=True, cpu=None, warmup=1.0, timeout=120, threads=None):
    """Runs the streams; returns (elapsed, cpu share) over the steady part. With `threads`
    (a pid), prints the CPU share per kind of thread over the same part."""
    import select
    t0 = time.monotonic()
    th0 = None
    cpu0 = None
    tcpu0 = None
    end = t0 + seconds if seconds else None
    deadline = t0 + timeout
    while True:
        now = time.monotonic()
        if cpu and cpu0 is None and now - t0 >= warmup:
            cpu0, tcpu0 = cpu(), now
            if threads:
                th0 = thread_cpu_ns(threads)
        if end and now >= end:
            break
        if now > deadline:
            raise RuntimeError("stream did not complete")
        if until_done and not end and all(s.sent >= len(s.data) and (s.dst is None or len(s.got) >= len(s.data))
                                          for s in streams):
            break
        wfds = []
        nxt = now + 0.05
        for s in streams:
            d = s.due(t0)
            if d is None:
                continue
            if d <= now:
                if s.rate is None:
                    wfds.append(s.src)
                else:
                    s.write(now)
                    d = s.due(t0)
                    if d is not None:
                        nxt = min(nxt, d)
            else:
                nxt = min(nxt, d)
        rfds = [s.dst for s in streams if s.dst is not None]
        timeout_s = max(0.0, nxt - time.monotonic()) if not wfds else 0.05
        r, w, _ = select.select(rfds, wfds, [], timeout_s)
        now = time.monotonic()
        for s in streams:
            if s.dst in r:
                s.read(now)
            if s.src in w:
                s.write(now)
    t1 = time.monotonic()
    share = None
    if cpu and cpu0 is not None:
        share = (cpu() - cpu0) / 1e9 / (t1 - tcpu0)
        if th0 is not None:
            th1 = thread_cpu_ns(threads)
            log("# threads: " + ", ".join(f"{k} {(v - th0.get(k, 0)) / 1e7 / (t1 - tcpu0):.2f} %"
                                         for k, v in sorted(th1.items())))
    return t1 - t0, share


def drain(streams, quiet=0.3, timeout=10):
    """Reads what is still coming until `quiet` seconds pass without data."""
    import select
    last = time.monotonic()
    deadline = last + timeout
    fds = [s.dst for s in streams if s.dst is not None]
    while fds and time.monotonic() - last < quiet and time.monotonic() < deadline:
        r, _, _ = select.select(fds, [], [], 0.05)
        now = time.monotonic()
        for s in streams:
            if s.dst in r:
                s.read(now)
                last = now


def pct(values, p):
    v = sorted(values)
    if not v:
        return float("nan")
    return v[min(len(v) - 1, int(p / 100.0 * len(v)))]


def report(name, values, unit, fmt=lambda v: f"{v:.3g}"):
    log(f"# {name}: " + ", ".join(fmt(v) for v in values))
    bench(name, statistics.median(values), unit)


def socat_proc(args):
    return subprocess.Popen(["socat"] + args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


# --- the figures -------------------------------------------------------------

def receive_paced(a, display, baud, seconds, chunk):
    """Receive into a shown RS232 Receive window; CPU, and (separately) latency."""
    rate = CHAR_RATE[baud]
    data = gcode(int(rate * (seconds + 2)))
    pty = Pty()
    try:
        prog = Program(a.exe, display, [pty], baud, "receive")
        try:
            s = Stream(pty.master, None, data, chunk, rate)
            _, share = pump([s], seconds=seconds, cpu=prog.cpu_ns,
                            threads=prog.proc.pid if THREADS else None)
        finally:
            prog.close()
    finally:
        pty.close()
    # socat relaying the same stream from one pty to another, in the same run.
    p1, p2 = Pty(), Pty()
    try:
        sp = socat_proc(["-u", f"FILE:{p1.path},raw,echo=0", f"FILE:{p2.path},raw,echo=0"])
        time.sleep(0.3)
        s = Stream(p1.master, p2.master, data, chunk, rate)
        _, ref = pump([s], seconds=seconds, cpu=lambda: proc_cpu_ns(sp.pid))
        sp.terminate()
        sp.wait()
    finally:
        p1.close()
        p2.close()
    return share * 100, ref * 100


def receive_latency(a, display, baud, seconds, chunk):
    """Line visible in the editor / shown by the counter, after its last byte."""
    rate = CHAR_RATE[baud]
    data = gcode(int(rate * (seconds + 2)))
    pty = Pty()
    try:
        prog = Program(a.exe, display, [pty], baud, "receive", {"KESCOMM_BENCH_PROBE": "probe"})
        try:
            s = Stream(pty.master, None, data, chunk, rate)
            pump([s], seconds=seconds)
            time.sleep(1.0)  # what was written last is shown well within this
            with open(prog.path("probe")) as f:
                probe = [tuple(l.split()) for l in f if l.strip()]
        finally:
            prog.close()
    finally:
        pty.close()
    # When each line's last byte (its CR) went out, and its running count.
    cr_offsets = []
    chars = 0
    counts = []
    for i, b in enumerate(data[:s.sent]):
        if b == 13:
            cr_offsets.append(i + 1)
            counts.append(chars)
        elif b > 13:
            chars += 1
    wends = [e for _, e in s.write_times]

    def written(off):
        return s.write_times[bisect.bisect_left(wends, off)][0]

    ptimes = [int(p[0]) / 1e9 for p in probe]
    plines = [int(p[1]) for p in probe]
    pcount = [int(p[2]) if len(p) > 2 and p[2].isdigit() else 0 for p in probe]
    shown, counted = [], []
    for i, off in enumerate(cr_offsets):
        t = written(off)
        # line i+1 is in once the control has i+2 lines (the last one empty)
        j = bisect.bisect_left(plines, i + 2)
        if j < len(plines):
            shown.append(max(0.0, ptimes[j] - t))
        k = bisect.bisect_left(pcount, counts[i])
        if k < len(pcount):
            counted.append(max(0.0, ptimes[k] - t))
    missing = len(cr_offsets) - len(shown)
    return shown, counted, missing


def receive_unpaced(a, display, size):
    data = gcode(size)
    expect = received_model(data)
    chars = sum(1 for b in expect if b != 13)
    pty = Pty()
    try:
        prog = Program(a.exe, display, [pty], 256000, "receive",
                       {"KESCOMM_BENCH_EXPECT": str(chars), "KESCOMM_BENCH_DUMP": "dump",
                        "KESCOMM_BENCH_DONE": "done"})
        try:
            s = Stream(pty.master, None, data, None, None)
            t0 = time.monotonic()
            pump([s], timeout=300)
            wait_for(lambda: os.path.exists(prog.path("done")), 300, "the receive to complete")
            with open(prog.path("done")) as f:
                t1 = int(f.read()) / 1e9
            with open(prog.path("dump"), "rb") as f:
                got = f.read()
        finally:
            prog.close()
    finally:
        pty.close()
    # reference: the same bytes read straight from the pty by cat
    p = Pty()
    try:
        os.set_blocking(p.master, True)
        cat = subprocess.Popen(["cat", p.path], stdout=subprocess.DEVNULL)
        time.sleep(0.2)
        r0 = time.monotonic()
        os.write(p.master, data)
        os.close(p.master)
        cat.wait(60)
        r1 = time.monotonic()
    finally:
        p.close()
    return len(data) / (t1 - t0) / 1e6, got == expect, len(data) / (r1 - r0) / 1e6


def capture_intact(folder, sent):
    """Whether first.bin and second.bin hold exactly what each port received (`sent`
    into the First and the Second port), and the timeline's data records add up to
    them: each record's offset where the one before ended, the counts to the files'
    sizes, the times in order across both directions."""
    ok = True
    bins = []
    for name, want in zip(("first.bin", "second.bin"), sent):
        with open(os.path.join(folder, name), "rb") as f:
            got = f.read()
        bins.append(got)
        ok = ok and got == want
    at = [0, 0]
    last = -1
    with open(os.path.join(folder, "timeline.txt"), "rb") as f:
        for line in f:
            if line.startswith(b"#"):
                continue
            parts = line.split(b" ", 5)
            us = int(parts[0])
            ok = ok and us >= last and line.endswith(b"|\n" if parts[2] == b"data" else b"\n")
            last = us
            if parts[2] != b"data":
                continue
            side = 0 if parts[1] == b"1>2" else 1
            count, offset = int(parts[3]), int(parts[4][1:])
            ok = ok and offset == at[side] and len(parts[5]) == 3 * count + 4
            at[side] += count
    return ok and at == [len(bins[0]), len(bins[1])]


def relay(a, display, baud, seconds, chunk, binary=False, capture=False):
    """Both directions at once; CPU, forwarding delay, integrity. With `capture`,
    Setup > "Capture relay..." is on during the run (its writer process's CPU counts)."""
    rate = CHAR_RATE[baud] if baud else None
    size = int(CHAR_RATE[baud] * (seconds + 2)) if baud else a.bulk_mb * 1000000
    if binary or not baud:
        rng = random.Random(11)
        d1 = rng.randbytes(size)
        d2 = rng.randbytes(size)
    else:
        d1 = gcode(size)
        d2 = gcode(size)[::-1]
    pa, pb = Pty(), Pty()
    result = {}
    try:
        folder = tempfile.mkdtemp(prefix="kescomm-capture-") if capture else None
        prog = Program(a.exe, display, [pa, pb], baud or 256000, "monitors",
                       {"KESCOMM_BENCH_CAPTURE": folder} if capture else None)
        try:
            s1 = Stream(pa.master, pb.master, d1, chunk, rate)
            s2 = Stream(pb.master, pa.master, d2, chunk, rate)
            el, share = pump([s1, s2], seconds=seconds if baud else None, cpu=prog.cpu_ns if baud else None,
                             timeout=300, threads=prog.proc.pid if THREADS and baud else None)
            drain([s1, s2])
            if capture:
                # The program's shut-down ends the capture: files synced and closed.
                prog.stop()
                result["capture_intact"] = capture_intact(folder, [s1.data[:s1.sent], s2.data[:s2.sent]])
        finally:
            prog.close()
            if folder:
                shutil.rmtree(folder, ignore_errors=True)
    finally:
        pa.close()
        pb.close()
    result["cpu"] = share * 100 if share is not None else None
    result["intact"] = all(bytes(s.got) == s.data[:s.sent] for s in (s1, s2))
    result["delays"] = s1.delays() + s2.delays()
    if not baud:
        result["rates"] = [len(s.data) / (s.read_times[-1][0] - s.write_times[0][0]) / 1e6 for s in (s1, s2)]
    # socat relaying the same two pairs, same traffic
    pa, pb = Pty(), Pty()
    try:
        sp = socat_proc(["-b", "65536", f"FILE:{pa.path},raw,echo=0", f"FILE:{pb.path},raw,echo=0"])
        time.sleep(0.3)
        s1 = Stream(pa.master, pb.master, d1, chunk, rate)
        s2 = Stream(pb.master, pa.master, d2, chunk, rate)
        _, ref = pump([s1, s2], seconds=seconds if baud else None,
                      cpu=(lambda: proc_cpu_ns(sp.pid)) if baud else None, timeout=300)
        drain([s1, s2])
        sp.terminate()
        sp.wait()
    finally:
        pa.close()
        pb.close()
    result["socat_cpu"] = ref * 100 if ref is not None else None
    result["socat_delays"] = s1.delays() + s2.delays()
    if not baud:
        result["socat_rates"] = [len(s.data) / (s.read_times[-1][0] - s.write_times[0][0]) / 1e6
                                 for s in (s1, s2)]
    return result


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    ap = argparse.ArgumentParser()
    ap.add_argument("--exe", default=os.path.join(here, "..", "build", "bench", "driven", "kescomm_driven"))
    ap.add_argument("--platform", default="both", choices=["xvfb", "offscreen", "both"])
    ap.add_argument("--runs", type=int, default=5)
    ap.add_argument("--seconds", type=float, default=8)
    ap.add_argument("--unpaced-mb", type=int, default=20)
    ap.add_argument("--bulk-mb", type=int, default=20)
    ap.add_argument("--only", default="")
    ap.add_argument("--real", nargs="?", const=os.path.join(here, "..", "build", "kescomm"), default=None,
                    help="on Xvfb, the CPU runs use this program clicked with xdotool")
    ap.add_argument("--threads", action="store_true", help="print the CPU per kind of thread of paced receive and relay runs")
    a = ap.parse_args()
    global REAL_EXE, THREADS
    THREADS = a.threads
    REAL_EXE = os.path.abspath(a.real) if a.real else None
    a.exe = os.path.abspath(a.exe)
    only = set(x for x in a.only.split(",") if x)

    def want(n):
        return not only or n in only

    platforms = ["xvfb", "offscreen"] if a.platform == "both" else [a.platform]
    log(f"# kescomm: {REAL_EXE + ' clicked with xdotool on Xvfb, else ' if REAL_EXE else ''}{a.exe}; "
        f"load average {os.getloadavg()}")
    for plat in platforms:
        display = Display(plat)
        try:
            sfx = "_" + plat
            for baud in (256000, 9600):
                if want(f"receive_{baud}"):
                    runs = [receive_paced(a, display, baud, a.seconds, 16) for _ in range(a.runs)]
                    report(f"receive_{baud}_cpu{sfx}", [r[0] for r in runs], "%")
                    report(f"socat_receive_{baud}_cpu{sfx}", [r[1] for r in runs], "%")
            for baud, tag in ((256000, ""), (9600, "_9600")):
                # A slow line gets a batch of its own for nearly every line,
                # so it shows the display's spacing whole.
                if want(f"receive_latency{tag}"):
                    runs = [receive_latency(a, display, baud, a.seconds, 16) for _ in range(a.runs)]
                    report(f"receive{tag}_line_shown_p50{sfx}", [pct(r[0], 50) * 1000 for r in runs], "ms")
                    report(f"receive{tag}_line_shown_max{sfx}", [max(r[0]) * 1000 for r in runs], "ms")
                    report(f"receive{tag}_counter_max{sfx}", [max(r[1]) * 1000 for r in runs], "ms")
                    report(f"receive{tag}_lines_never_shown{sfx}", [r[2] for r in runs], "lines")
            if want("receive_unpaced"):
                runs = [receive_unpaced(a, display, a.unpaced_mb * 1000000) for _ in range(a.runs)]
                report(f"receive_unpaced_rate{sfx}", [r[0] for r in runs], "MB/s")
                report(f"receive_unpaced_text_intact{sfx}", [1.0 if r[1] else 0.0 for r in runs], "bool")
                report(f"raw_pty_read_rate{sfx}", [r[2] for r in runs], "MB/s")
            for chunk in (16, 256):
                if want(f"relay_256000_{chunk}"):
                    runs = [relay(a, display, 256000, a.seconds, chunk) for _ in range(a.runs)]
                    report(f"relay_256000_{chunk}b_cpu{sfx}", [r["cpu"] for r in runs], "%")
                    report(f"socat_relay_256000_{chunk}b_cpu{sfx}", [r["socat_cpu"] for r in runs], "%")
                    report(f"relay_256000_{chunk}b_delay_p50{sfx}", [pct(r["delays"], 50) * 1000 for r in runs], "ms")
                    report(f"relay_256000_{chunk}b_delay_p99{sfx}", [pct(r["delays"], 99) * 1000 for r in runs], "ms")
                    report(f"socat_relay_256000_{chunk}b_delay_p50{sfx}",
                           [pct(r["socat_delays"], 50) * 1000 for r in runs], "ms")
                    report(f"relay_256000_{chunk}b_intact{sfx}", [1.0 if r["intact"] else 0.0 for r in runs], "bool")
            for chunk in (16, 256):
                if want(f"relay_capture_256000_{chunk}"):
                    runs = [relay(a, display, 256000, a.seconds, chunk, capture=True) for _ in range(a.runs)]
                    report(f"relay_capture_256000_{chunk}b_cpu{sfx}", [r["cpu"] for r in runs], "%")
                    report(f"socat_relay_256000_{chunk}b_cpu{sfx}", [r["socat_cpu"] for r in runs], "%")
                    report(f"relay_capture_256000_{chunk}b_delay_p50{sfx}",
                           [pct(r["delays"], 50) * 1000 for r in runs], "ms")
                    report(f"relay_capture_256000_{chunk}b_delay_p99{sfx}",
                           [pct(r["delays"], 99) * 1000 for r in runs], "ms")
                    report(f"relay_capture_256000_{chunk}b_intact{sfx}",
                           [1.0 if r["intact"] else 0.0 for r in runs], "bool")
                    report(f"relay_capture_256000_{chunk}b_capture_intact{sfx}",
                           [1.0 if r["capture_intact"] else 0.0 for r in runs], "bool")
            if want("relay_256000_binary"):
                runs = [relay(a, display, 256000, a.seconds, 16, binary=True) for _ in range(a.runs)]
                report(f"relay_256000_16b_binary_cpu{sfx}", [r["cpu"] for r in runs], "%")
                report(f"socat_relay_256000_16b_binary_cpu{sfx}", [r["socat_cpu"] for r in runs], "%")
            if want("relay_unpaced"):
                runs = [relay(a, display, None, None, None) for _ in range(a.runs)]
                report(f"relay_unpaced_rate_min_direction{sfx}", [min(r["rates"]) for r in runs], "MB/s")
                report(f"relay_unpaced_intact{sfx}", [1.0 if r["intact"] else 0.0 for r in runs], "bool")
                report(f"relay_unpaced_delay_p50{sfx}", [pct(r["delays"], 50) * 1000 for r in runs], "ms")
                report(f"relay_unpaced_delay_p99{sfx}", [pct(r["delays"], 99) * 1000 for r in runs], "ms")
                report(f"socat_relay_unpaced_rate_min_direction{sfx}", [min(r["socat_rates"]) for r in runs], "MB/s")
            if want("relay_capture_unpaced"):
                runs = [relay(a, display, None, None, None, capture=True) for _ in range(a.runs)]
                report(f"relay_capture_unpaced_rate_min_direction{sfx}", [min(r["rates"]) for r in runs], "MB/s")
                report(f"relay_capture_unpaced_intact{sfx}", [1.0 if r["intact"] else 0.0 for r in runs], "bool")
                report(f"relay_capture_unpaced_capture_intact{sfx}",
                       [1.0 if r["capture_intact"] else 0.0 for r in runs], "bool")
                report(f"relay_capture_unpaced_delay_p50{sfx}", [pct(r["delays"], 50) * 1000 for r in runs], "ms")
                report(f"relay_capture_unpaced_delay_p99{sfx}", [pct(r["delays"], 99) * 1000 for r in runs], "ms")
                report(f"socat_relay_unpaced_rate_min_direction{sfx}", [min(r["socat_rates"]) for r in runs], "MB/s")
        finally:
            display.close()


if __name__ == "__main__":
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    main()
