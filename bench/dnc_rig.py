"""kescomm-dnc serving N kescomm-vcnc controls (Haas personality, 9600 baud
on ptys), the machinery of the benchmarks that load the server
(bench/dnc_server.py, bench/status_page.py, bench/dnc_kills.py).

Each control has three programs to ask for and three to punch (or what the
caller writes into its folder); NET of them sit behind ser2net over
RFC 2217, each on a pty of its own. KESCOMM_DNC names another build's
server (a before/after against the same controls); DNC_BENCH_PERF names a
folder for `perf record -g` of the server over a phase. Everything started
here is stopped by its pid, also when the script fails (atexit)."""
import atexit, os, signal, socket, subprocess, sys, tempfile, time

SER2NET = "/usr/sbin/ser2net"


def cpu(pid, threads=None):
    """Every thread's run time so far, in seconds: schedstat's ns, not the
    10 ms ticks of /proc/PID/stat (an idle server uses a fraction of one
    tick a second). With `threads`, only those whose name starts so."""
    total = 0
    for t in os.listdir(f"/proc/{pid}/task"):
        try:
            if threads and not open(f"/proc/{pid}/task/{t}/comm").read().startswith(threads):
                continue
            total += int(open(f"/proc/{pid}/task/{t}/schedstat").read().split()[0])
        except (FileNotFoundError, ProcessLookupError):
            pass
    return total / 1e9


def wait(cond, timeout, what, step=0.05):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return
        time.sleep(step)
    sys.exit(f"timed out waiting for {what}")


def program(number, variant):
    lines = [f"O{number:04d} (BENCH {variant})"]
    lines += [f"N{k * 10} G01 X{k % 97}.5 Y{variant}.25 F900." for k in range(1, 60)]
    return ("%\r\n" + "\r\n".join(lines) + "\r\nM30\r\n%\r\n").encode()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Rig:
    """`ptys` machines on ptys and `net` more through ser2net; `machine`
    is the rest of each [MACHINE] section, `dnc_section` the [DNC] one."""

    def __init__(self, build, ptys, net=0, dnc_section="", machine="DNC=both\n",
                 programs=True, prefix="dnc-bench-"):
        self.vcnc = os.path.join(build, "tools/kescomm-vcnc")
        self.dnc = os.environ.get("KESCOMM_DNC", os.path.join(build, "tools/kescomm-dnc"))
        self.root = tempfile.mkdtemp(prefix=prefix)
        self.ptys, self.net, self.n = ptys, net, ptys + net
        self.dnc_section, self.machine, self.programs = dnc_section, machine, programs
        self.data = f"{self.root}/data"
        self.log = f"{self.root}/dnc.log"
        self.perf_dir = os.environ.get("DNC_BENCH_PERF")
        self.procs = []
        self.server = None
        self.ser2net = None
        atexit.register(self.kill)

    def dir(self, i):
        return f"{self.root}/m{i}"

    def start(self):
        self.start_controls()
        self.start_server()

    def start_controls(self):
        for i in range(self.n):
            d = self.dir(i)
            os.makedirs(f"{d}/nc"); os.makedirs(f"{d}/rx")
            if self.programs:
                for r in range(3):
                    open(f"{d}/nc/O{1000 + r:04d}.nc", "wb").write(program(1000 + r, i))
                for p in range(3):
                    open(f"{d}/punch{p}.nc", "wb").write(program(5000 + p, i * 10 + p))
            with open(f"{d}/events.log", "w") as log:
                self.procs.append(subprocess.Popen(
                    [self.vcnc, "--control", "haas", "--link", f"{d}/line", "--dir", f"{d}/rx",
                     "--commands", f"{d}/cmd", "--name", f"m{i}", "--gap", "0"],
                    stdout=log, stderr=log))
        for i in range(self.n):
            wait(lambda: os.path.exists(f"{self.dir(i)}/line") and os.path.exists(f"{self.dir(i)}/cmd"),
                 10, "vcnc")
        ini = [f"[DNC]\n{self.dnc_section}\n"] if self.dnc_section else []
        yaml = "%YAML 1.1\n---\n"
        for i in range(self.n):
            port = f"{self.dir(i)}/line"
            if i >= self.ptys:
                tcp = free_port()
                yaml += (f"connection: &con{i}\n  accepter: telnet(rfc2217),tcp,127.0.0.1,{tcp}\n"
                         f"  connector: serialdev,{os.path.realpath(port)},9600n81,local\n"
                         f"  options:\n    kickolduser: true\n")
                port = f"rfc2217://127.0.0.1:{tcp}"
            ini.append(f"[MACHINE M{i}]\nPORT={port}\nPRESET=haas\nFOLDER={self.dir(i)}/nc\n{self.machine}")
        if self.net:
            open(f"{self.root}/ser2net.yaml", "w").write(yaml)
            with open(f"{self.root}/ser2net.log", "w") as log:
                self.ser2net = subprocess.Popen([SER2NET, "-n", "-d", "-u", "-c", f"{self.root}/ser2net.yaml"],
                                                stdout=subprocess.DEVNULL, stderr=log)
            time.sleep(0.5)
        open(f"{self.root}/kescomm.ini", "w").write("\n".join(ini))

    def start_server(self, every_machine=True):
        """The server, until it serves every machine (or, with
        every_machine False, until it has started)."""
        with open(self.log, "w") as log:
            self.server = subprocess.Popen(
                [self.dnc, "--settings", f"{self.root}/kescomm.ini", "--data", self.data], stderr=log)
        if every_machine:
            wait(lambda: open(self.log).read().count(": serving ") >= self.n, 20, "serving")
        else:
            wait(lambda: "kescomm-dnc: serving" in open(self.log).read(), 20, "serving", 0.02)

    def kill_server(self):
        self.server.send_signal(signal.SIGKILL)
        self.server.wait()

    def profiled(self, phase):
        """perf record -g of the server over one phase when DNC_BENCH_PERF names a folder."""
        if not self.perf_dir:
            return None
        return subprocess.Popen(["perf", "record", "-g", "-q", "-p", str(self.server.pid), "-o",
                                 f"{self.perf_dir}/{phase}.data"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    @staticmethod
    def unprofiled(rec):
        if rec:
            rec.send_signal(signal.SIGINT)
            rec.wait(30)

    def command(self, i, text):
        with open(f"{self.dir(i)}/cmd", "w") as f:
            f.write(text + "\n")

    def events(self, i):
        return open(f"{self.dir(i)}/events.log").read()

    def received(self, i):
        return sorted(os.listdir(f"{self.dir(i)}/rx"))

    def requests(self, first=1000):
        """Every machine asks for its three programs, all machines at once;
        the next request once the last program is stored, as an operator
        at the control does (the control does not punch while it reads)."""
        base = [self.events(i).count(": stored ") for i in range(self.n)]
        for step in range(3):
            for i in range(self.n):
                self.command(i, f"request {first + step}")
            wait(lambda: all(self.events(i).count(": stored ") >= base[i] + step + 1 for i in range(self.n)),
                 60, f"request {step}")

    def punches(self, first=5000):
        """Every machine punches its three programs; returns once the server
        has stored every one."""
        for step in range(3):
            for i in range(self.n):
                # Stored by an earlier round: gone, so this round's store is seen.
                stored = f"{self.dir(i)}/nc/O{first + step:04d}.nc"
                if os.path.exists(stored):
                    os.unlink(stored)
                self.command(i, f"punch {self.dir(i)}/punch{step}.nc")
            wait(lambda: all(os.path.exists(f"{self.dir(i)}/nc/O{first + step:04d}.nc") for i in range(self.n)),
                 60, f"punch {step}")

    def requests_and_punches(self):
        self.requests()
        self.punches()

    def wrong(self):
        """Programs received or stored that are not byte for byte what was
        sent: every program each control received (its three requests, in
        order, round after round) and the last of its three punches."""
        bad = 0
        for i in range(self.n):
            d = self.dir(i)
            for k, name in enumerate(self.received(i)):
                want = b"".join(l + b"\r\n" for l in program(1000 + k % 3, i).split(b"\r\n") if l and l != b"%")
                if open(f"{d}/rx/{name}", "rb").read() != want:
                    bad += 1
            for p in range(3):
                if open(f"{d}/nc/O{5000 + p:04d}.nc", "rb").read() != program(5000 + p, i * 10 + p):
                    bad += 1
        return bad

    def stop(self):
        """Ends the server, the controls and ser2net by SIGTERM, in that order."""
        if self.server and self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
            self.server.wait(5)
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            p.wait(5)
        if self.ser2net and self.ser2net.poll() is None:
            self.ser2net.send_signal(signal.SIGTERM)
            self.ser2net.wait(5)

    def kill(self):
        """Whatever is still running goes with the script, also when it failed."""
        for p in self.procs + [self.server, self.ser2net]:
            if p is not None and p.poll() is None:
                p.kill()
                p.wait()
