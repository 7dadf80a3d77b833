"""kescomm-dnc serving N kescomm-vcnc controls (Haas personality, 9600 baud
on ptys), for the benchmarks that load the server: each control has three
programs to ask for and three to punch, and everything started here is
stopped by its pid."""
import os, signal, subprocess, tempfile, time

hz = os.sysconf("SC_CLK_TCK")


def cpu(pid):
    """The process's user + system time so far, in seconds."""
    f = open(f"/proc/{pid}/stat").read().rsplit(")", 1)[1].split()
    return (int(f[11]) + int(f[12])) / hz


def wait(cond, timeout, what):
    end = time.time() + timeout
    while time.time() < end:
        if cond():
            return
        time.sleep(0.05)
    raise SystemExit(f"timed out waiting for {what}")


def program(number, variant):
    lines = [f"O{number:04d} (BENCH {variant})"]
    lines += [f"N{k * 10} G01 X{k % 97}.5 Y{variant}.25 F900." for k in range(1, 60)]
    return ("%\r\n" + "\r\n".join(lines) + "\r\nM30\r\n%\r\n").encode()


class Rig:
    def __init__(self, build, n, dnc_section=""):
        self.vcnc = os.path.join(build, "tools/kescomm-vcnc")
        self.dnc = os.path.join(build, "tools/kescomm-dnc")
        self.root = tempfile.mkdtemp(prefix="dnc-bench-")
        self.n = n
        self.dnc_section = dnc_section
        self.procs = []
        self.server = None

    def dir(self, i):
        return f"{self.root}/m{i}"

    def start(self):
        ini = [f"[DNC]\n{self.dnc_section}\n"] if self.dnc_section else []
        for i in range(self.n):
            d = self.dir(i)
            os.makedirs(f"{d}/nc"); os.makedirs(f"{d}/rx")
            for r in range(3):
                open(f"{d}/nc/O{1000 + r:04d}.nc", "wb").write(program(1000 + r, i))
            for p in range(3):
                open(f"{d}/punch{p}.nc", "wb").write(program(5000 + p, i * 10 + p))
            with open(f"{d}/events.log", "w") as log:
                self.procs.append(subprocess.Popen(
                    [self.vcnc, "--control", "haas", "--link", f"{d}/line", "--dir", f"{d}/rx",
                     "--commands", f"{d}/cmd", "--name", f"m{i}", "--gap", "0"],
                    stdout=log, stderr=log))
            ini.append(f"[MACHINE M{i}]\nPORT={d}/line\nPRESET=haas\nFOLDER={d}/nc\nDNC=both\n")
        for i in range(self.n):
            wait(lambda: os.path.exists(f"{self.dir(i)}/line") and os.path.exists(f"{self.dir(i)}/cmd"),
                 10, "vcnc")
        open(f"{self.root}/kescomm.ini", "w").write("\n".join(ini))
        with open(f"{self.root}/dnc.log", "w") as log:
            self.server = subprocess.Popen(
                [self.dnc, "--settings", f"{self.root}/kescomm.ini", "--data", f"{self.root}/data"],
                stderr=log)
        wait(lambda: open(f"{self.root}/dnc.log").read().count(": serving ") >= self.n, 20, "serving")

    def command(self, i, text):
        with open(f"{self.dir(i)}/cmd", "w") as f:
            f.write(text + "\n")

    def events(self, i):
        return open(f"{self.dir(i)}/events.log").read()

    def received(self, i):
        return sorted(os.listdir(f"{self.dir(i)}/rx"))

    def requests_and_punches(self, first_request=1000, first_punch=5000):
        """Every machine asks for its three programs, one after the other
        and all machines at once, then punches its three; returns when every
        control has them and the server has stored every punch."""
        base = [len(self.received(i)) for i in range(self.n)]
        for step in range(3):
            for i in range(self.n):
                self.command(i, f"request {first_request + step}")
            wait(lambda: all(len(self.received(i)) >= base[i] + step + 1 for i in range(self.n)), 60,
                 f"request {step}")
        for step in range(3):
            for i in range(self.n):
                # Stored by an earlier round: gone, so this round's store is seen.
                stored = f"{self.dir(i)}/nc/O{first_punch + step:04d}.nc"
                if os.path.exists(stored):
                    os.unlink(stored)
                self.command(i, f"punch {self.dir(i)}/punch{step}.nc")
            wait(lambda: all(os.path.exists(f"{self.dir(i)}/nc/O{first_punch + step:04d}.nc")
                             for i in range(self.n)), 60, f"punch {step}")

    def stop(self):
        if self.server and self.server.poll() is None:
            self.server.send_signal(signal.SIGTERM)
            self.server.wait(5)
        for p in self.procs:
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
        for p in self.procs:
            p.wait(5)
