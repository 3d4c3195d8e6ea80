"""bench/install/run's measuring half.

  measure.py launch COMMAND...   runs COMMAND and prints "<wall ns> <start ns> <cpu ns> <main ns>
                                 <exit code>": its wall time, its own CPU time (user and system of
                                 all its threads, without the children it waited for; clock
                                 ticks of 10 ms) and its main thread's time on a CPU (schedstat,
                                 nanoseconds), both read from /proc before the process is reaped.
  measure.py summary ROUNDS.TSV  the figures of bench/install/README.md from the rounds' lines.
"""
import datetime
import os
import re
import statistics
import subprocess
import sys
import time


def launch(command):
    start = time.time_ns()
    child = subprocess.Popen(command)
    os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
    wall = time.time_ns() - start
    fields = open(f"/proc/{child.pid}/stat").read().rsplit(")", 1)[1].split()
    ticks = int(fields[11]) + int(fields[12])
    cpu = ticks * 1_000_000_000 // os.sysconf("SC_CLK_TCK")
    main = int(open(f"/proc/{child.pid}/schedstat").read().split()[0])
    child.wait()
    print(wall, start, cpu, main, child.returncode)


def stamp(line):
    m = re.match(r"\[(\d+-\d+-\d+ \d+:\d+:\d+\.\d+)\]", line)
    if not m:
        return None
    return datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()


def spans(start, wall, log):
    """Where one install's wall time went, from its log's millisecond stamps."""
    events = [(stamp(line), line) for line in open(log, encoding="utf-8", errors="replace")]
    events = [(t, line) for t, line in events if t is not None]

    def at(text):
        return next(t for t, line in events if text in line)

    first, on_install, win7 = events[0][0], at("firing KNTSE_OnInstall"), at("log:Win7")
    created, exited, ends = at("helper process created"), at("helper exited"), at("silent run ends")
    return exited - created, {
        "start to the first log line": first - start,
        "first log line to KNTSE_OnInstall (WebView2 bootstrapper)": on_install - first,
        "KNTSE_OnInstall to log:Win7 (1 s pause, extraction)": win7 - on_install,
        "log:Win7 to the helper's start (registry, shortcuts, helper write)": created - win7,
        "the helper's exit to the run's end (shortcut, firewall, report)": ends - exited,
        "the run's end to the process's exit": start + wall - ends,
    }


def summary(path):
    installs, tars = [], []
    for line in open(path):
        kind, *rest = line.split()
        numbers = [int(x) / 1e9 for x in rest[:4]]
        if kind == "install":
            installs.append((numbers, rest[4]))
        else:
            tars.append(numbers)
    fixed, fixed_cpu, walls, helpers, cpus, mains, parts = [], [], [], [], [], [], {}
    for ((wall, start, cpu, main), log), (tar_wall, _, tar_cpu, _) in zip(installs, tars):
        helper, where = spans(start, wall, log)
        walls.append(wall)
        helpers.append(helper)
        cpus.append(cpu)
        mains.append(main)
        fixed.append(wall - helper - tar_wall - 1.0)
        fixed_cpu.append(cpu - tar_cpu)
        for name, seconds in where.items():
            parts.setdefault(name, []).append(seconds)
    tar_walls = [t[0] for t in tars]
    tar_cpus = [t[2] for t in tars]
    ms = lambda s: f"{s * 1000:.0f} ms"
    med = statistics.median
    print(f"KNTInstaller: wall median {ms(med(walls))}, the helper's run in it {ms(med(helpers))}; "
          f"its own CPU median {ms(med(cpus))} (main thread {ms(med(mains))})")
    print(f"bsdtar -xf APP.7z: wall median {ms(med(tar_walls))}, CPU median {ms(med(tar_cpus))}")
    print(f"fixed cost, wall (install - helper - bsdtar - 1 s) per round: median "
          f"{ms(med(fixed))}, min {ms(min(fixed))}, max {ms(max(fixed))}")
    print(f"fixed cost, CPU (the installer's own - bsdtar's) per round: median "
          f"{ms(med(fixed_cpu))}, min {ms(min(fixed_cpu))}, max {ms(max(fixed_cpu))}")
    print("where the wall time goes (medians):")
    for name, values in parts.items():
        print(f"  {name}: {ms(med(values))}")


if __name__ == "__main__":
    if len(sys.argv) > 2 and sys.argv[1] == "launch":
        launch(sys.argv[2:])
    elif len(sys.argv) == 3 and sys.argv[1] == "summary":
        summary(sys.argv[2])
    else:
        sys.exit(__doc__)
