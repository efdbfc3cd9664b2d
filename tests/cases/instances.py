"""Runs the program under mpiexec for the case runners, each instance's standard output and error
in files of their own (run.<instance>.log and .err in the working directory, instances counted from
0): a text the runner checks must stand whole in one instance's output, which a console shared by
the instances does not promise (another instance's lines have been seen to cut one in two)."""
import os
import subprocess


def environment(**extra):
    """The environment of a run: the threads per instance that ctest gives the test (2 outside
    ctest), idle threads asleep."""
    env = dict(os.environ, OMP_WAIT_POLICY="passive")
    env.setdefault("OMP_NUM_THREADS", "2")
    env.update(extra)
    return env


class Run:
    def __init__(self, returncode, launcher, outputs):
        self.returncode = returncode
        self.launcher = launcher  # what mpiexec itself wrote
        self.outputs = outputs    # per instance, standard output then standard error

    def holds(self, text):
        return any(text in output for output in [self.launcher] + self.outputs)

    def text(self):
        """Everything, the launcher's lines first, then instance after instance."""
        return self.launcher + "".join(self.outputs)


def command(mpiexec, ranks, program):
    """The launcher's command for program (the program and its arguments) with ranks instances."""
    return [mpiexec, "-n", str(ranks), "-outfile-pattern", "run.%r.log", "-errfile-pattern",
            "run.%r.err"] + list(program)


def outputs(cwd, ranks):
    """What each instance wrote, its standard output then its standard error."""
    texts = []
    for instance in range(ranks):
        text = ""
        for suffix in ("log", "err"):
            try:
                with open(os.path.join(cwd, f"run.{instance}.{suffix}"), errors="replace") as f:
                    text += f.read()
            except OSError:
                pass
        texts.append(text)
    return texts


def run(mpiexec, ranks, program, cwd, env, timeout, preexec_fn=None, equal_speeds=True):
    """Runs program (the program and its arguments) with ranks instances, standard input empty;
    raises subprocess.TimeoutExpired. preexec_fn runs in the launcher's process before it starts
    (limits set there hold for every instance). equal_speeds gives every instance the same speed
    measure in "MpiSpeedFactor.dat" unless the folder has one: the run then skips measuring its
    instances' speeds, which costs each start about 0.7 s, and 2 s with 3 instances on 2 cores.
    The measured division is what a few cases of their own keep (tests/cases/CMakeLists.txt)."""
    if equal_speeds and not os.path.exists(os.path.join(cwd, "MpiSpeedFactor.dat")):
        with open(os.path.join(cwd, "MpiSpeedFactor.dat"), "w") as f:
            f.write("1\n")
    for name in os.listdir(cwd):
        if name.startswith("run.") and name.endswith((".log", ".err")):
            os.remove(os.path.join(cwd, name))
    completed = subprocess.run(command(mpiexec, ranks, program), cwd=cwd, env=env,
                               stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, timeout=timeout, preexec_fn=preexec_fn)
    return Run(completed.returncode, completed.stdout.decode(errors="replace"),
               outputs(cwd, ranks))


# The launcher's processes, for the runners that signal one instance: its descendants by command
# name, and the instance number that MPICH's launcher gave each (-1 where it cannot be read).
def descendants(root):
    """Process ids below root, with their command names."""
    children = {}
    for entry in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.index("(") + 1: stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), name))
    found, todo = [], [root]
    while todo:
        for pid, name in children.get(todo.pop(), []):
            found.append((pid, name))
            todo.append(pid)
    return found


def rank_of(pid):
    try:
        with open(f"/proc/{pid}/environ", "rb") as f:
            for item in f.read().split(b"\0"):
                if item.startswith(b"PMI_RANK="):
                    return int(item.split(b"=", 1)[1])
    except OSError:
        pass
    return -1
