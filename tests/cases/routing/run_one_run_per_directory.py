#!/usr/bin/env python3
"""One run at a time per output prefix, on the routing case (routing.ctl, into out/):

- a run that finds out/ held by a live process ends at set-up with 26 naming the directory and
  that process, and writes nothing there; a lock from another host is never taken over; a lock of
  a process that has ended, or whose number a later process took, also one with CR LF and blanks
  around its values, is taken over with a WARNING and the run goes on; a lock name that is a
  directory or a dangling symbolic link ends the run with 26 naming it;
- runs started beside a running one (held still once it holds its lock): with its prefix, with a
  prefix that begins it ("out/" beside "out/a_"), or beside a run in a process namespace of its
  own (a container with the host's name), they end with 26 naming the first; with prefixes apart
  ("out/a_", "out/b_") both run, and each one's outputs pass check.py;
- SIGTERM during the set-up, to the launcher or to the last instance, and during the set-up of a
  second control file ends the run with 98 (the launcher's 0 after passing it on to one
  instance) at the set-up's next stage; the set-up is held writing out/MPIRegions_0, made a
  FIFO, until the signal is taken;
- a DefaultOutputDirectory of "out", "out//" or "out#1/" writes beside out/, as the program reads
  it, and says so in a WARNING naming the outputs' real place;
- every run that went on leaves no lock behind, also one that ends with a FATAL or a SIGTERM
  after taking it, and its outputs pass check.py (the reservoir's balance and the head subbasins
  by hand).

usage: run_one_run_per_directory.py --program P --mpiexec M --ranks K --source DIR --work DIR
"""

import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

# The shared launcher of the runners, one folder up; no compiled files in the source tree.
sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
import instances  # noqa: E402

LOCK = "out/tarnu_run.lock"
TIMEOUT = 300
SET_UP_TERMINATED = "SIGTERM received during the set-up: the run ends before its first step"
HANDLER = "SIGTERM received:"


def process_start(pid):
    """Field 22 of /proc/<pid>/stat: the process's start in clock ticks after the boot."""
    with open(f"/proc/{pid}/stat") as f:
        text = f.read()
    return text[text.rindex(")") + 2:].split()[19]


def lock_text(host, pid, start, eol="\n", pad=""):
    """A lock as an earlier run writes it; pad goes around every value."""
    values = [("host", host), ("process", pid), ("process_start", start),
              ("since", "2026-01-01 00:00:00 UTC"), ("control_file", "other.ctl")]
    return "".join(f"{key} {pad}{value}{pad}{eol}" for key, value in values)


def ended_process():
    """The number of a process of this host that has ended."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def wchan(pid):
    try:
        with open(f"/proc/{pid}/wchan") as f:
            return f.read()
    except OSError:
        return ""


def prepare(source, work):
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    shutil.copy(os.path.join(source, "routing.ctl"), work)
    shutil.copytree(os.path.join(source, "input"), os.path.join(work, "input"))


def control_text(source, grids, prefix):
    with open(os.path.join(source, "routing.ctl")) as f:
        control = f.read()
    for old, new in (("$set $grids = input/", f"$set $grids = {grids}"),
                     ("DefaultOutputDirectory = out/", f"DefaultOutputDirectory = {prefix}")):
        if old not in control:
            raise SystemExit(f"routing.ctl lacks \"{old}\"")
        control = control.replace(old, new)
    return control


def run(args, cwd, controls=("routing.ctl",)):
    return instances.run(args.mpiexec, int(args.ranks), [args.program] + list(controls), cwd,
                         instances.environment(), TIMEOUT)


def check(args, cwd):
    """The outputs against the numbers check.py computes without the program."""
    done = subprocess.run([sys.executable, os.path.join(args.source, "check.py")], cwd=cwd,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    return done.returncode == 0, done.stdout.decode(errors="replace")


def check_prefixed(args, work, prefix, cwd):
    """check.py on the outputs of the run started in cwd that wrote them as <prefix><name>
    (prefix relative to work): in a folder of their own, under the names routing.ctl gives them,
    beside the run's log. The derived grids' folders are left out: check.py reads none of them."""
    directory, base = os.path.split(prefix)
    if not base:
        return check(args, work)
    view = os.path.join(work, "check_" + base)
    shutil.rmtree(view, ignore_errors=True)
    os.makedirs(os.path.join(view, "out"))
    shutil.copy(os.path.join(args.source, "routing.ctl"), view)
    os.symlink(os.path.join(work, "input"), os.path.join(view, "input"))
    shutil.copy(os.path.join(cwd, "modell_0.log"), view)
    for name in os.listdir(os.path.join(work, directory)):
        source = os.path.join(work, directory, name)
        if name.startswith(base) and os.path.isfile(source):
            shutil.copy(source, os.path.join(view, "out", name[len(base):]))
    return check(args, view)


def lock_state(path):
    """What stands at the lock's name, to see that a refused run left it alone."""
    if os.path.islink(path):
        return ("link", os.readlink(path))
    if os.path.isdir(path):
        return ("directory",)
    with open(path) as f:
        return ("file", f.read())


def held_locks(args, failures):
    """Locks left in out/ by a live run, another host, an ended run or none of this program."""
    host = socket.gethostname()
    sleeper = subprocess.Popen(["sleep", "600"])
    try:
        live = (sleeper.pid, process_start(sleeper.pid))
        gone = ended_process()

        def text(content):
            def make(path):
                with open(path, "w", newline="") as f:
                    f.write(content)
            return make

        # name, what is made at the lock's name, whether the run goes on, text of its message
        cases = [
            ("held by a live process", text(lock_text(host, *live)), False,
             f"the output directory out is held by another run: process {live[0]} on host "
             f"{host}"),
            ("held from another host", text(lock_text("another-node", gone, "1")), False,
             "a lock from another host is never taken over"),
            ("left by an ended process", text(lock_text(host, gone, "1")), True,
             f"was held by process {gone} on host {host}"),
            ("its number taken by a later process", text(lock_text(host, live[0], "1")), True,
             f"was held by process {live[0]} on host {host}"),
            ("CR LF and blanks around its values",
             text(lock_text(host, gone, "1", eol="\r\n", pad="  ")), True,
             f"was held by process {gone} on host {host}, since"),
            ("a directory", os.makedirs, False,
             f"{LOCK} is a directory, not a lock file; remove it"),
            ("a dangling symbolic link", lambda path: os.symlink("nowhere.lock", path), False,
             f"{LOCK} is a symbolic link to nowhere.lock, which leads nowhere, not a lock file"),
        ]
        for name, make, goes_on, message in cases:
            work = os.path.join(args.work, name.replace(" ", "_"))
            prepare(args.source, work)
            os.makedirs(os.path.join(work, "out"))
            make(os.path.join(work, LOCK))
            before = lock_state(os.path.join(work, LOCK))
            result = run(args, work)
            expected = 0 if goes_on else 26
            if result.returncode != expected:
                print(result.text()[-3000:])
                failures.append(f"{name}: status {result.returncode}, not {expected}")
            if not result.holds(message):
                print(result.text()[-3000:])
                failures.append(f"{name}: no message \"{message}\"")
            if goes_on:
                if os.path.lexists(os.path.join(work, LOCK)):
                    failures.append(f"{name}: the lock is left behind")
                passed, report = check(args, work)
                if not passed:
                    failures.append(f"{name}: check.py: {report}")
            else:
                if lock_state(os.path.join(work, LOCK)) != before:
                    failures.append(f"{name}: what stood at the lock's name was changed")
                written = sorted(set(os.listdir(os.path.join(work, "out"))) - {"tarnu_run.lock"})
                if written:
                    failures.append(f"{name}: wrote into the held directory: {written}")
    finally:
        sleeper.kill()
        sleeper.wait()


def two_runs(args, failures):
    """Runs beside a running one: each second starts once the first holds its prefix."""
    host = socket.gethostname()
    # the first's prefix, whether it runs in a process namespace of its own, and the runs started
    # beside it (each from a folder of its own below the first's): prefix, status, message (with
    # the first's process number for {holder})
    cases = [
        ("out/a_", False, [
            ("out/a_", 26,
             "the output prefix ../out/a_ is held by another run: process {holder} on host " +
             host),
            ("out/", 26,
             "the output directory ../out may write the same files as another run, whose prefix "
             "out/a_ (its lock ../out/a_tarnu_run.lock) begins it or is begun by it: process "
             "{holder}"),
            ("out/b_", 0, None)]),
        ("out/", True, [
            ("out/", 26,
             "the output directory ../out is held by another run: process {holder} on host " +
             host + " (in another process namespace")]),
    ]
    for first_prefix, contained, seconds in cases:
        name = first_prefix + (" in a process namespace of its own" if contained else "")
        work = os.path.join(args.work, "beside_" + name.replace(" ", "_").replace("/", ""))
        prepare(args.source, work)
        with open(os.path.join(work, "routing.ctl"), "w") as f:
            f.write(control_text(args.source, "input/", first_prefix))
        lock = os.path.join(work, first_prefix + "tarnu_run.lock")
        command = instances.command(args.mpiexec, int(args.ranks), [args.program, "routing.ctl"])
        if contained:
            command = ["unshare", "--pid", "--fork", "--mount-proc"] + command
        # The first is held still (SIGSTOP to its launcher, proxies and instances) once it holds
        # the prefix, so that the others start while it runs whatever the machine's speed.
        first = subprocess.Popen(command, cwd=work, env=instances.environment(),
                                 stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                 stderr=subprocess.STDOUT, start_new_session=True)
        deadline = time.time() + TIMEOUT
        while not os.path.exists(lock) and first.poll() is None and time.time() < deadline:
            time.sleep(0.001)
        held = first.poll() is None
        if held:
            os.killpg(first.pid, signal.SIGSTOP)
        try:
            with open(lock) as f:
                holder = dict(line.split(" ", 1) for line in f.read().splitlines())["process"]
        except (OSError, KeyError, ValueError):
            holder = None
        checked = [(first_prefix, work)]
        for number, (prefix, status, message) in enumerate(seconds if holder else []):
            second = os.path.join(work, f"second_{number}")
            os.makedirs(second)
            with open(os.path.join(second, "routing.ctl"), "w") as f:
                f.write(control_text(args.source, "../input/", "../" + prefix))
            later = run(args, second)
            if later.returncode != status or (message is not None and
                                              not later.holds(message.format(holder=holder))):
                print(later.text()[-3000:])
                failures.append(f"{prefix} beside {name}: status {later.returncode}, not {status}" +
                                (" naming the first" if message else ""))
            if status == 0:
                checked.append((prefix, second))
        if held:
            os.killpg(first.pid, signal.SIGCONT)
        launcher = first.communicate(timeout=TIMEOUT)[0].decode(errors="replace")
        if first.returncode != 0:
            print(launcher[-3000:])
            failures.append(f"{name}: the first ended with {first.returncode}")
        if holder is None:
            failures.append(f"{name}: the first run took no lock")
            continue
        for prefix in {first_prefix} | {prefix for prefix, _, _ in seconds}:
            if os.path.lexists(os.path.join(work, prefix + "tarnu_run.lock")):
                failures.append(f"{name}: the lock of {prefix} is left behind")
        for prefix, cwd in checked:
            passed, report = check_prefixed(args, work, prefix, cwd)
            if not passed:
                failures.append(f"{name}: check.py on the outputs of {prefix}: {report}")


def prefixes_beside_their_folder(args, failures):
    """A DefaultOutputDirectory that names out/ without its "/", or lost it to the control file's
    "//" or "#": the run goes on with the prefix it reads, says where every output goes, and
    leaves out/ empty; its outputs, beside out/, pass check.py."""
    # name, the value written, the prefix read
    cases = [("a directory without its slash", "out", "out"),
             ("a doubled slash", "out//", "out"),
             ("a hash in the name", "out#1/", "ou")]
    for name, written, prefix in cases:
        work = os.path.join(args.work, name.replace(" ", "_"))
        prepare(args.source, work)
        os.makedirs(os.path.join(work, "out"))
        with open(os.path.join(work, "routing.ctl"), "w") as f:
            f.write(control_text(args.source, "input/", written))
        result = run(args, work)
        message = (f"DefaultOutputDirectory \"{written}\" ") + (
            "names the directory out" if written == prefix else f"is read as \"{prefix}\"") + (
            f" but does not end with \"/\"" if written == prefix else "")
        where = (f"every output goes into the working directory as \"{prefix}<name>\" (etp.stat "
                 f"becomes {prefix}etp.stat)")
        if result.returncode != 0 or not result.holds(message) or not result.holds(where):
            print(result.text()[-3000:])
            failures.append(f"{name}: status {result.returncode}, or no WARNING \"{message}\" "
                            f"... \"{where}\"")
        if os.listdir(os.path.join(work, "out")):
            failures.append(f"{name}: out/ holds {sorted(os.listdir(os.path.join(work, 'out')))}")
        if os.path.lexists(os.path.join(work, prefix + "tarnu_run.lock")):
            failures.append(f"{name}: the lock is left behind")
        passed, report = check_prefixed(args, work, prefix, work)
        if not passed:
            failures.append(f"{name}: check.py on the outputs beside out/: {report}")


def after_a_fatal(args, failures):
    """A FATAL after the lock was taken (a station file missing) leaves no lock; the next run
    finds the directory free and takes it without a WARNING."""
    work = os.path.join(args.work, "after_a_fatal")
    prepare(args.source, work)
    os.rename(os.path.join(work, "input", "wind_speed.dat"),
              os.path.join(work, "input", "wind_speed.away"))
    failed = run(args, work)
    if failed.returncode == 0 or not failed.holds("FATAL"):
        print(failed.text()[-3000:])
        failures.append(f"after a FATAL: status {failed.returncode}")
    if os.path.exists(os.path.join(work, LOCK)):
        failures.append("after a FATAL: the lock is left behind")
    os.rename(os.path.join(work, "input", "wind_speed.away"),
              os.path.join(work, "input", "wind_speed.dat"))
    again = run(args, work)
    if again.returncode != 0 or again.holds("takes the directory over"):
        print(again.text()[-3000:])
        failures.append(f"after a FATAL: the next run ended {again.returncode} or took a lock over")


def terminated_set_ups(args, failures):
    """SIGTERM while the first instance's set-up waits writing out/MPIRegions_0 (a FIFO, which
    nobody reads until the signal is taken), as a batch scheduler's time limit."""
    ranks = int(args.ranks)
    # name, control files, whom the signal reaches, the FIFO the set-up waits at
    cases = [
        ("during the set-up, to the launcher", ["routing.ctl"], "launcher", "out/MPIRegions_0"),
        ("during the set-up, to the last instance", ["routing.ctl"], "instance",
         "out/MPIRegions_0"),
        ("during the set-up of a second control file, to the last instance",
         ["routing.ctl", "second.ctl"], "instance", "out2/MPIRegions_0"),
    ]
    for name, controls, target, fifo in cases:
        work = os.path.join(args.work, "sigterm_" + name.replace(" ", "_").replace(",", ""))
        prepare(args.source, work)
        with open(os.path.join(work, "second.ctl"), "w") as f:
            f.write(control_text(args.source, "input/", "out2/"))
        os.makedirs(os.path.join(work, os.path.dirname(fifo)))
        os.mkfifo(os.path.join(work, fifo))
        with open(os.path.join(work, "MpiSpeedFactor.dat"), "w") as f:
            f.write("1\n")
        launcher = subprocess.Popen(instances.command(args.mpiexec, ranks,
                                                      [args.program] + controls),
                                    cwd=work, env=instances.environment(),
                                    stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                    stderr=subprocess.STDOUT)
        # Blocked opening the FIFO, the first instance is past every instance's start.
        deadline = time.monotonic() + TIMEOUT
        tarnus = []
        while launcher.poll() is None and time.monotonic() < deadline:
            tarnus = sorted((instances.rank_of(pid), pid) for pid, n in instances.descendants(launcher.pid)
                            if n == "tarnu")
            if len(tarnus) == ranks and wchan(tarnus[0][1]) == "wait_for_partner":
                break
            time.sleep(0.005)
        else:
            launcher.kill()
            failures.append(f"{name}: the set-up never waited at {fifo}")
            continue
        os.kill(launcher.pid if target == "launcher" else tarnus[-1][1], signal.SIGTERM)
        # The set-up goes on once the signal is taken: by every instance from the launcher.
        takers = range(ranks) if target == "launcher" else [ranks - 1]
        while launcher.poll() is None and time.monotonic() < deadline and not all(
                HANDLER in text for text in
                [instances.outputs(work, ranks)[k] for k in takers]):
            time.sleep(0.005)
        threading.Thread(target=lambda: open(os.path.join(work, fifo), "rb").read(),
                         daemon=True).start()
        output = launcher.communicate(timeout=TIMEOUT)[0].decode(errors="replace")
        text = output + "".join(instances.outputs(work, ranks))
        # MPICH's launcher that passed a signal on to a single instance reports 0 in place of its
        # status (as after Ctrl-C).
        status = 0 if target == "launcher" and ranks == 1 else 98
        if launcher.returncode != status or SET_UP_TERMINATED not in text:
            print(text[-3000:])
            failures.append(f"{name}: status {launcher.returncode}, not {status} with "
                            f"\"{SET_UP_TERMINATED}\"")
        for lock in (LOCK, "out2/tarnu_run.lock"):
            if os.path.lexists(os.path.join(work, lock)):
                failures.append(f"{name}: {lock} is left behind")
        if len(controls) > 1:
            passed, report = check(args, work)
            if not passed:
                failures.append(f"{name}: check.py on the first control file's run: {report}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--program", "--mpiexec", "--ranks", "--source", "--work"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    failures = []
    held_locks(args, failures)
    two_runs(args, failures)
    prefixes_beside_their_folder(args, failures)
    after_a_fatal(args, failures)
    terminated_set_ups(args, failures)
    for failure in failures:
        print("FAILED:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
