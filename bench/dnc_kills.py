#!/usr/bin/env python3
"""kescomm-dnc killed (SIGKILL) at random moments while virtual machine
tools punch programs to it, COUNT times. After every kill the server is
started again and, once it serves, the folders are checked:

  - every program file in a machine's folder is, byte for byte, one of the
    programs punched (a complete earlier punch), and no temporary file is left;
  - every file in failed/ is a beginning of one of them (an interrupted punch);
  - every line of audit.jsonl is whole JSON.

A punch the kill interrupted is either in failed/ after the next start (the
server's spool of what came in) or absent, when none of its bytes had reached
the server. Prints the counts.

  bench/dnc_kills.py BUILD_DIR [COUNT] [MACHINES]
"""
import json, os, random, sys, time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from dnc_rig import Rig, wait  # noqa: E402

build = sys.argv[1]
count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
n = int(sys.argv[3]) if len(sys.argv) > 3 else 4
rng = random.Random(int(os.environ.get("DNC_KILLS_SEED", "1")))


def program(machine, variant):
    lines = [f"O5000 (KILLS {machine} {variant})"]
    lines += [f"N{k * 10} G01 X{k % 97}.5 Y{variant}.25 F900." for k in range(1, 16)]
    return ("%\r\n" + "\r\n".join(lines) + "\r\nM30\r\n%\r\n").encode()


variants = 8
# KESCOMM_DNC (dnc_rig.py): a server binary of its own, while the build goes on.
rig = Rig(build, n, machine="DNC=receive\nBACKUPS=3\n", programs=False, prefix="dnc-kills-")
root, data = rig.root, rig.data
punched = []
for i in range(n):
    os.makedirs(f"{root}/m{i}")
    for v in range(variants):
        open(f"{root}/m{i}/punch{v}.nc", "wb").write(program(i, v))
    punched.append({program(i, v) for v in range(variants)})


def check():
    bad = []
    for i in range(n):
        d = f"{root}/m{i}/nc"
        for name in os.listdir(d):
            path = f"{d}/{name}"
            if name == "failed":
                for f in os.listdir(path):
                    b = open(f"{path}/{f}", "rb").read()
                    if not any(p.startswith(b) or p.replace(b"\r\n", b"\n").startswith(b.replace(b"\r\n", b"\n"))
                               for p in punched[i]):
                        bad.append(f"failed/{f} of m{i} is no beginning of a punch")
                continue
            if name.startswith("."):
                bad.append(f"{name} left in m{i}'s folder")
            elif open(path, "rb").read() not in punched[i]:
                bad.append(f"{name} of m{i} is no complete punch")
    lines = 0
    for line in open(f"{data}/audit.jsonl", "rb").read().split(b"\n"):
        if line:
            lines += 1
            try:
                json.loads(line)
            except ValueError:
                bad.append(f"audit line {lines} is not whole JSON: {line[:60]!r}")
    return bad, lines


def events(i):
    return rig.events(i)


def failed_count():
    return sum(len(os.listdir(f"{root}/m{i}/nc/failed")) for i in range(n)
               if os.path.isdir(f"{root}/m{i}/nc/failed"))


def stored_count():
    total = 0
    for line in open(f"{data}/audit.jsonl", "rb").read().split(b"\n"):
        if line and b'"event":"stored"' in line.replace(b" ", b""):
            total += 1
    return total


rig.start_controls()
rig.start_server(every_machine=False)
problems, kills, began = [], 0, 0
t0 = time.time()
for k in range(count):
    for i in range(n):
        with open(f"{root}/m{i}/cmd", "w") as f:
            f.write(f"punch {root}/m{i}/punch{rng.randrange(variants)}.nc\n")
    began += n
    # A punch of ~600 bytes at 9600 baud takes about 0.7 s.
    time.sleep(rng.uniform(0.0, 0.9))
    rig.kill_server()
    kills += 1
    # The controls finish what they were punching into the void. On a
    # serial line those bytes are gone with nobody listening; a pty keeps
    # them for the next opening, so they are read off here, as the line
    # would have lost them. Then the server comes back and takes what its
    # spool kept.
    wait(lambda: all(events(i).count(" sent punch") >= k + 1 for i in range(n)), 30, "punches")
    for i in range(n):
        fd = os.open(f"{root}/m{i}/line", os.O_RDONLY | os.O_NONBLOCK | os.O_NOCTTY)
        try:
            while os.read(fd, 4096):
                pass
        except BlockingIOError:
            pass
        os.close(fd)
    rig.start_server(every_machine=False)
    bad, lines = check()
    if bad:
        problems += [f"after kill {kills}: {b}" for b in bad]
        break
    if kills % 100 == 0:
        print(f"# {kills} kills, {time.time() - t0:.0f} s, {failed_count()} in failed/", flush=True)
rig.stop()
bad, lines = check()
problems += bad
stored, failed = stored_count(), failed_count()
print(f"kills {kills} in {time.time() - t0:.0f} s, {n} machines, {began} punches begun: "
      f"{stored} stored whole, {failed} interrupted kept in failed/, "
      f"{began - stored - failed} absent (or stored and killed before its audit line); "
      f"{lines} audit lines, all whole JSON: {'yes' if not any('audit' in p for p in problems) else 'no'}; "
      f"problems {len(problems)}")
for p in problems[:20]:
    print("  " + p)
sys.exit(1 if problems else 0)
