#!/usr/bin/env python3
"""Ctrl-C end to end: starts tarnu on an hourly run on a terminal of its own, presses Ctrl-C (on
the terminal, which the launcher passes on to every instance, or as SIGINT to the last instance
alone) once the time loop has begun, during the set-up or while the instances start, answers the
menu on the terminal and checks the exit status, the console, the diagnostics file and the
statistic the run wrote.

The instances write their output to files of their own (run.<instance>.log), not through the
launcher: MPICH's launcher, interrupted by a press at the terminal while it writes the instances'
output there, has been seen to give up ("write error (Interrupted system call)") before any menu.

usage: run_ctrlc.py --program P --mpiexec M --ranks K --answer A --source DIR --work DIR
                    [--press terminal|instance|start|twice] [--setup] [--control FILE]
                    [--forbid TEXT]
"""

import argparse
import datetime
import os
import pty
import select
import shutil
import signal
import sys
import threading
import time
import xml.etree.ElementTree as ElementTree

# The shared environment of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
from instances import descendants, environment, outputs, rank_of  # noqa: E402

# Exit status and a text the output must hold, per answer.
EXPECTED = {
    "0": (0, "exitcode 0"),
    "1": (99, "exitcode 99"),
    "2": (98, "program manually killed by pressing Ctrl-C and selecting 2!"),
    "3": (0, "exitcode 0"),
}
SET_UP_END = (98, "program manually killed by pressing Ctrl-C during the set-up!")
# A second press at the terminal before the answer: the launcher ends every instance at once.
TWICE_END = 255
MENU = "choose one of the above options"
PRESSED = "Cntr-C pressed! please wait..."
SET_UP = "end of initialization reached"
FIRST_DAY = "1.1.2000 24. h"
FLUSHED = "write temperature.stat"
# What the launcher says when an instance dies of a signal.
KILLED = ("signal", "Segmentation fault", "KILLED", "BAD TERMINATION")
TIMEOUT = 240  # s
# Days of the run per instance count. The press goes out after the first day; answers 0 and 3 run
# the rest, which is what the case costs on a slow machine. Before the press the run goes on while
# the first day's line makes its way through the launcher, which on a busy machine has been seen to
# take a third of a second: on a fast machine, where a step takes about 20 us at 1 instance and
# 80 us at 3, the days outlast that two (3 instances) to five times (1 instance, whose run is
# cheap on a slow machine too).
DAYS = {1: 3660, 3: 360}
# Cells per side of the grid of a set-up press: reading and deriving a million cells takes the
# set-up about a second, in which the press lands.
SET_UP_CELLS = 1000
# Station coordinates inside the grid (x from 2740000, y from 1230000, 500 m cells, 10 x 6).
STATIONS_X = (2741000, 2742500, 2744000)
STATIONS_Y = (1231000, 1232500, 1231500)


def station_value(index):
    """Temperature of every station at the index-th hourly record (degC); all stations alike, so
    that every cell and the basin mean take it exactly."""
    return (index * 5) % 23 - 11


def write_station_file(path, days):
    """Hourly temperatures of three stations for the given number of days from 1.1.2000."""
    with open(path, "w") as f:
        f.write("temperature in degC, generated for the Ctrl-C case\n")
        f.write("YY MM DD HH 500 600 700\n")
        f.write("YY MM DD HH " + " ".join(str(x) for x in STATIONS_X) + "\n")
        f.write("YY MM DD HH " + " ".join(str(y) for y in STATIONS_Y) + "\n")
        f.write("YY MM DD HH s1 s2 s3\n")
        date = datetime.date(2000, 1, 1)
        index = 0
        for _ in range(days):
            for hour in range(1, 25):
                v = station_value(index)
                f.write(f"{date.year} {date.month} {date.day} {hour} {v} {v} {v}\n")
                index += 1
            date += datetime.timedelta(days=1)


def write_large_grids(folder, cells):
    """Zone and elevation grids of cells x cells over the same corner as the case's own."""
    cellsize = 6000 / cells
    header = (f"ncols {cells}\nnrows {cells}\nxllcorner 2740000\nyllcorner 1230000\n"
              f"cellsize {cellsize}\nNODATA_value -9999\n")
    zones = " ".join("1" if c < cells // 2 else "2" for c in range(cells)) + "\n"
    with open(os.path.join(folder, "zones.asc"), "w") as f:
        f.write(header + zones * cells)
    with open(os.path.join(folder, "dem.asc"), "w") as f:
        f.write(header)
        for r in range(cells):
            f.write(" ".join(str(800 + r // 4 + c // 4) for c in range(cells)) + "\n")


def statistic_values(path):
    """The (date, value) rows of the temperature statistic; the three header lines skipped."""
    rows = []
    if not os.path.exists(path):
        return rows
    with open(path) as f:
        for number, line in enumerate(f, start=1):
            if number <= 3:
                continue
            fields = line.split()
            if len(fields) != 5:
                raise ValueError(f"{path}:{number}: {line!r}")
            rows.append((tuple(int(x) for x in fields[:4]), float(fields[4])))
    return rows


def check_statistic(path, days, complete, least):
    """The statistic holds the hours from 1.1.2000 1 h on, in order, each with the stations'
    value: all of them when complete, else a beginning of them, at least least. Returns a fault
    or None."""
    rows = statistic_values(path)
    date = datetime.datetime(2000, 1, 1, 1)
    for index, (when, value) in enumerate(rows):
        stamp = date + datetime.timedelta(hours=index)
        # Hour 24 belongs to the day before.
        day = stamp - datetime.timedelta(days=1) if stamp.hour == 0 else stamp
        expected = (day.year, day.month, day.day, stamp.hour or 24)
        if when != expected:
            return f"{path}: row {index + 1} dated {when}, expected {expected}"
        if abs(value - station_value(index)) > 5e-4:
            return f"{path}: row {index + 1} holds {value}, expected {station_value(index)}"
    if complete and len(rows) != days * 24:
        return f"{path}: {len(rows)} rows, expected {days * 24}"
    if not complete and len(rows) >= days * 24:
        return f"{path}: the whole period was written"
    if len(rows) < least:
        return f"{path}: {len(rows)} rows, expected at least {least}"
    return None


def handles_sigint(pid):
    """Whether the process has a handler of its own for SIGINT (neither the default action nor
    ignored)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return int(line.split()[1], 16) & (1 << (signal.SIGINT - 1)) != 0
    except OSError:
        pass
    return False


def waits_for_launcher(pid):
    """Whether the process sleeps reading a local socket: an instance held in MPI's start-up
    waits there for the launcher's answer."""
    try:
        with open(f"/proc/{pid}/wchan") as f:
            return f.read().startswith("unix_stream_read")
    except OSError:
        return False


def running(pid):
    """Whether the process exists and has not ended (a zombie waits only for its reaping)."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


class Terminal:
    """The launcher on a terminal of its own: what a user at a console sees and types. Standard
    input is no pipe, whose end the launcher has been seen to report as a hang-up in place of the
    status of an abort."""

    def __init__(self, command, cwd, env, ranks):
        self.cwd, self.ranks = cwd, ranks
        self.pid, self.fd = pty.fork()
        if self.pid == 0:
            try:
                os.chdir(cwd)
                os.execvpe(command[0], command, env)
            finally:
                os._exit(127)
        self.text = ""
        self.status = None
        self.seen = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        while True:
            try:
                ready, _, _ = select.select([self.fd], [], [], 0.1)
                data = os.read(self.fd, 65536) if ready else b""
            except OSError:
                break
            if ready and not data:
                break
            with self.seen:
                self.text += data.decode(errors="replace").replace("\r\n", "\n")
                self.seen.notify_all()
        with self.seen:
            self.seen.notify_all()

    def poll(self):
        if self.status is None:
            pid, status = os.waitpid(self.pid, os.WNOHANG)
            if pid == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
        return self.status

    def wait(self, timeout):
        deadline = time.monotonic() + timeout
        while self.poll() is None:
            if time.monotonic() > deadline:
                return None
            time.sleep(0.05)
        # The rest of the output after the launcher's end.
        time.sleep(0.2)
        return self.status

    def output(self):
        """What the launcher wrote on the terminal, then each instance's output."""
        with self.seen:
            text = self.text
        return text + "".join(outputs(self.cwd, self.ranks))

    def wait_for(self, text, timeout=TIMEOUT):
        deadline = time.monotonic() + timeout
        while text not in self.output():
            if self.poll() is not None:
                time.sleep(0.3)
                return text in self.output()
            if time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        return True

    def type(self, text):
        os.write(self.fd, text.encode())

    def kill(self):
        if self.poll() is None:
            os.kill(self.pid, signal.SIGKILL)
            self.wait(10)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mpiexec", required=True)
    parser.add_argument("--ranks", type=int, required=True)
    parser.add_argument("--answer", required=True, choices=sorted(EXPECTED))
    parser.add_argument("--source", required=True)
    parser.add_argument("--work", required=True)
    # terminal: Ctrl-C typed on the launcher's terminal; instance: SIGINT to the last instance;
    # launcher: no press; during the set-up (with --setup) the launcher's process that started the
    # instances is killed, then the first instance: no other may go on, waiting for ever in its
    # next collective for the first one. start: SIGINT to every instance but the last while they
    # start, the last held back until then, so that the others wait in MPI's start-up. twice: at
    # the terminal, and again once the menu asks.
    parser.add_argument("--press", choices=("terminal", "instance", "launcher", "start", "twice"),
                        default="instance")
    # The press goes out during the set-up, on a large grid.
    parser.add_argument("--setup", action="store_true")
    # Length of the station file in days, and so of the run (default: see DAYS).
    parser.add_argument("--days", type=int, default=None)
    parser.add_argument("--control", default="ctrlc.ctl")
    # A SpinUp pass that must not begin after the answer.
    parser.add_argument("--forbid", default=None)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    shutil.copytree(args.source, args.work, ignore=shutil.ignore_patterns("*.py", "README.md"))
    os.makedirs(os.path.join(args.work, "out"), exist_ok=True)
    days = args.days if args.days is not None else DAYS.get(args.ranks, DAYS[3])
    write_station_file(os.path.join(args.work, "input", "temperature.dat"), days)
    if args.setup:
        write_large_grids(os.path.join(args.work, "input"), SET_UP_CELLS)

    env = environment()
    files = ["-outfile-pattern", "run.%r.log", "-errfile-pattern", "run.%r.err"]
    release = os.path.join(args.work, "release")
    if args.press == "start":
        if args.ranks < 2:
            sys.exit("--press start needs an instance to hold back")
        hold = os.path.join(os.path.dirname(os.path.abspath(__file__)), "hold.py")
        command = ([args.mpiexec] + files +
                   ["-n", str(args.ranks - 1), args.program, args.control, ":", "-n", "1",
                    sys.executable, hold, release, args.program, args.control])
    else:
        command = [args.mpiexec] + files + ["-n", str(args.ranks), args.program, args.control]
    terminal = Terminal(command, args.work, env, args.ranks)

    def fail(message):
        terminal.kill()
        print(terminal.text[-6000:])
        print(f"FAILED: {message}")
        sys.exit(1)

    # The instances, found while they start (the one held back is not one yet).
    started = args.ranks - 1 if args.press == "start" else args.ranks
    deadline = time.monotonic() + TIMEOUT
    instances = []
    while len(instances) < started and terminal.poll() is None and time.monotonic() < deadline:
        time.sleep(0.01)
        instances = [pid for pid, name in descendants(terminal.pid) if name == "tarnu"]
    if len(instances) != started:
        fail(f"found {len(instances)} instances, expected {started}")
    # The press to one instance goes to the last: the first one shows the menu all the same.
    target = max(instances, key=lambda pid: max(rank_of(pid), 0))

    def press():
        if args.press in ("terminal", "twice"):
            terminal.type("\x03")
        else:
            os.kill(target, signal.SIGINT)

    if args.press == "launcher":
        # In the set-up the other instances wait silently for the first one reading the large
        # grids: an instance that writes to its closed output would end of that alone.
        deadline = time.monotonic() + TIMEOUT
        while not all(handles_sigint(pid) for pid in instances):
            if terminal.poll() is not None or time.monotonic() > deadline:
                fail("the instances did not start")
            time.sleep(0.005)
        if SET_UP in terminal.text:
            fail("the set-up ended before the launcher")
        proxies = [pid for pid, name in descendants(terminal.pid) if name == "hydra_pmi_proxy"]
        if not proxies:
            fail("no launcher process between the launcher and the instances")
        for pid in proxies:
            os.kill(pid, signal.SIGKILL)
        # The first instance ends too, as one that aborts: the others would wait for it for ever.
        first = min(instances, key=lambda pid: max(rank_of(pid), 0))
        if running(first):
            os.kill(first, signal.SIGKILL)
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            left = [pid for pid in instances if running(pid)]
            if not left:
                terminal.kill()
                print(f"all {args.ranks} instances ended with their launcher")
                return
            time.sleep(0.05)
        for pid in left:
            os.kill(pid, signal.SIGKILL)
        fail(f"{len(left)} instance(s) still running 30 s after their launcher ended")

    if args.press == "start":
        # The started instances cannot end MPI's start-up before the last one starts: a press
        # now comes before their first line. It goes out once each waits for the launcher's answer
        # in MPI's start-up.
        deadline = time.monotonic() + TIMEOUT
        while not all(waits_for_launcher(pid) for pid in instances):
            if terminal.poll() is not None or time.monotonic() > deadline:
                fail("the instances did not reach MPI's start-up")
            time.sleep(0.005)
        for pid in instances:
            os.kill(pid, signal.SIGINT)
        if "Tarnu-Qov" in terminal.output():
            fail("the instances went on before the last one started")
        with open(release, "w"):
            pass
        if not terminal.wait_for(PRESSED):
            fail("no press was taken")
    elif args.setup:
        # Every instance keeps a press from its start on; the set-up of the large grid lasts.
        deadline = time.monotonic() + TIMEOUT
        while not all(handles_sigint(pid) for pid in instances):
            if terminal.poll() is not None or time.monotonic() > deadline:
                fail("the instances did not take SIGINT in hand")
            time.sleep(0.005)
        if SET_UP in terminal.text:
            fail("the set-up ended before the press")
        press()
        if not terminal.wait_for(PRESSED):
            fail("no press was taken")
    else:
        # A press before an instance's time loop would end the run. The first instance reports
        # the end of the first day only after every instance has joined the first steps' polls:
        # from then on a press is taken, unless the target is writing a file (a press is ignored
        # then by design, so that no file is left half-written). A press to the instance goes out
        # when its handler is installed, and again should it not be taken. A second press at the
        # terminal would make the launcher kill the run: the one press goes out once.
        if not terminal.wait_for(SET_UP) or not terminal.wait_for(FIRST_DAY):
            fail("the run did not reach its time loop")
        taken = False
        deadline = time.monotonic() + TIMEOUT
        while not taken and terminal.poll() is None and time.monotonic() < deadline:
            if args.press == "instance" and not handles_sigint(target):
                taken = terminal.wait_for(PRESSED, 0.001)
                continue
            press()
            taken = terminal.wait_for(PRESSED, 0.5 if args.press == "instance" else TIMEOUT)
        if not taken:
            fail("no press was taken")
        if not terminal.wait_for(MENU):
            fail("no Ctrl-C menu")
        if args.press == "twice":
            terminal.type("\x03")
        else:
            terminal.type(args.answer + "\n")

    status = terminal.wait(TIMEOUT)
    if status is None:
        fail("the run did not end")
    output = terminal.output()
    before_loop = args.setup or args.press == "start"
    expected_status, expected_text = SET_UP_END if before_loop else EXPECTED[args.answer]
    if args.press == "twice":
        expected_status, expected_text = TWICE_END, MENU
    if status != expected_status:
        fail(f"exit status {status}, expected {expected_status}")
    if expected_text not in output:
        fail(f"the output lacks '{expected_text}'")
    if output.count(MENU) != (0 if before_loop else 1):
        fail("more than one menu" if not before_loop else "a menu in the set-up")
    # One press at the terminal reaches every instance; one to an instance that one only.
    presses = output.count(PRESSED)
    most = args.ranks if args.press in ("terminal", "start") else 1
    if args.press == "twice":
        # The flush before the menu re-arms the handler, as every writer does: the second press
        # may reach the instances before the launcher ends them.
        most = 2 * args.ranks
    if presses < 1 or presses > most:
        fail(f"{presses} presses taken")
    if args.forbid is not None and args.forbid in output:
        fail(f"the output holds '{args.forbid}'")
    if "exitcode" in output and (before_loop or args.answer == "2" or args.press == "twice"):
        fail("the run went on to a normal end")
    if before_loop and SET_UP in output:
        fail("the set-up went on to its end")
    for text in KILLED:
        if text in output:
            fail(f"the launcher reports '{text}'")
    if not before_loop and args.control == "ctrlc.ctl":
        # The statistic's lines kept so far go to the file before the menu asks: a second press,
        # or answer 2, loses none of them.
        first = outputs(args.work, 1)[0]
        if FLUSHED not in first[first.index(FIRST_DAY):first.index(MENU)]:
            fail("nothing flushed before the menu")
    # Every answer and a press during the set-up free the output directory (here the working
    # directory); not after the launcher killed the instances, which the next run takes over.
    if args.press not in ("twice", "launcher") and os.path.exists(
            os.path.join(args.work, "tarnu_run.lock")):
        fail("the output directory's lock is left behind")
    # The diagnostics file is closed whole, however the run ended; not after the launcher killed
    # the instances.
    if args.press != "twice":
        try:
            ElementTree.parse(os.path.join(args.work, "Tarnu_Diag_0.xml"))
        except (OSError, ElementTree.ParseError) as error:
            fail(f"diagnostics file: {error}")
    if args.control == "ctrlc.ctl":
        complete = not before_loop and args.press != "twice" and args.answer in ("0", "3")
        # A press after the first day finds at least that day's hours in the file.
        fault = check_statistic(os.path.join(args.work, "temperature.stat"), days, complete,
                                0 if before_loop else 24)
        if fault is not None:
            fail(fault)
    print(output[-3000:])
    print("PASSED")
    return 0


if __name__ == "__main__":
    sys.exit(main())
