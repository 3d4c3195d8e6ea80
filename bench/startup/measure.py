"""bench/startup/run's measuring half: measure.py WORK RUNS NAME=BUILD_DIR...

Prints, per build, the median, lowest and highest time from process start to the first log line
over RUNS paired rounds, and the number of libraries the loader maps before main."""
import datetime
import glob
import os
import re
import statistics
import subprocess
import sys
import time


def machine(work, name, build):
    root = os.path.join(work, name)
    env = dict(os.environ, PLATFORM_ROOT=root, KNT_STANDINS_DIR=os.path.join(build, "bin", "standins"))
    subprocess.run([os.path.join(build, "bin", "platformctl"), "init", root], env=env, check=True,
                   stdout=subprocess.DEVNULL)
    env.pop("DISPLAY", None)
    log_dir = subprocess.run([os.path.join(build, "bin", "platformctl"), "path",
                              "C:\\Users\\User\\AppData\\Local\\Temp"], env=env, check=True,
                             capture_output=True, text=True).stdout.strip()
    return env, log_dir


def first_stamp(log_dir):
    for log in glob.glob(os.path.join(log_dir, "Install_*.log")):
        with open(log, encoding="utf-8", errors="replace") as f:
            m = re.match(r"\[(\d+-\d+-\d+ \d+:\d+:\d+\.\d+)\]", f.readline())
        os.remove(log)
        if m:
            return datetime.datetime.strptime(m.group(1), "%Y-%m-%d %H:%M:%S.%f").timestamp()
    raise SystemExit(f"measure.py: no install log in {log_dir}")


def start_up(program, env, log_dir):
    start = time.time_ns() / 1e9
    subprocess.run([program], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)
    return first_stamp(log_dir) - start


def libraries(program, env):
    report = subprocess.run([program], env=dict(env, LD_DEBUG="libs"), stdin=subprocess.DEVNULL,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True).stderr
    at_start = report.split("transferring control", 1)[0]  # before main: the loader's own work
    return len(set(re.findall(r"find library=(\S+)", at_start)))


def main(work, runs, builds):
    setups = {name: machine(work, name, build) for name, build in builds}
    programs = {name: os.path.join(build, "bin", "KNTInstaller") for name, build in builds}
    times = {name: [] for name, _ in builds}
    for name, _ in builds:  # one unmeasured run each: the page cache
        start_up(programs[name], *setups[name])
    for round_ in range(runs):
        order = builds if round_ % 2 == 0 else builds[::-1]
        for name, _ in order:
            times[name].append(start_up(programs[name], *setups[name]))
    for name, build in builds:
        t = sorted(times[name])
        print(f"{name:10} start to first log line: median {statistics.median(t) * 1e3:6.1f} ms "
              f"(lowest {t[0] * 1e3:.1f}, highest {t[-1] * 1e3:.1f}; {runs} runs); "
              f"libraries mapped before main: {libraries(programs[name], setups[name][0])}  [{build}]")
    base, cand = (statistics.median(times[n]) for n, _ in builds)
    print(f"candidate / baseline: {cand / base:.2f}")


if __name__ == "__main__":
    main(sys.argv[1], int(sys.argv[2]), [tuple(a.split("=", 1)) for a in sys.argv[3:]])
