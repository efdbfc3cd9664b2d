#!/usr/bin/env python3
"""Every state the program writes starts a run: each case below runs as its control file says,
writing the soil model's state grids and stacks (and the soil temperatures where heat runs) at its
end, in ASCII, together with the model-state file; then its last step runs once more, started warm
from that state. The warm start must pass the checks of the state as input (exit 0, no FATAL):
frozen layers, layers the Richards column and evaporation dried, saturated ones and a water table
at the surface, read back from six digits; the day's sunshine of daily Penman-Monteith and
WENDLING, which every day of their runs leaves in one daylight episode. Each case runs in a copy
of its folder under the work folder; the cases themselves are left as they are.

The example's control file (examples/sitter), which the documents offer as a template, runs as it
stands over its first three days and starts warm from what it wrote with every start flag set
(soil, snow, interception, surface routing): it must write every grid its own warm start reads.

usage: run_end_states.py --program P --mpiexec M --ranks K --cases DIR --example DIR --work DIR
"""

import argparse
import os
import re
import shutil
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import instances  # noqa: E402

# (case folder, control file, what its end state holds that a start must take). "frozen": a soil
# temperature below 0 degC somewhere in the state, checked from the written stack.
CASES = [
    ("winter", "winter.ctl", "frozen"),  # heat method 11, frost then thaw
    ("winter", "winter_m12.ctl", "frozen"),  # heat method 12
    ("winter", "winter_prespinup.ctl", "frozen"),  # after the temperature pre-SpinUp
    ("winter", "winter_m12_prespinup.ctl", "frozen"),
    ("soil_hourly", "soil_hourly.ctl", ""),  # June, Penman-Monteith: the strongest evaporation
    ("soil_hourly", "macropores.ctl", ""),
    ("soil_hourly", "lakes1.ctl", ""),  # ponds, lake cells saturated to the surface
    ("soil_hourly", "lakes2.ctl", ""),
    ("soil_hourly", "tracers.ctl", ""),
    ("siltingup", "siltingup.ctl", ""),
    ("siltingup", "formulas.ctl", ""),
    ("irrigation", "irrigation.ctl", ""),
    ("routing", "routing.ctl", ""),
    ("groundwater", "gw.ctl", ""),
    ("groundwater", "rivers_exfiltration.ctl", ""),  # river cells draining the soil
    ("surface_routing", "surface_routing.ctl", ""),
    ("surface_routing", "implicit.ctl", ""),
    ("basin", "basin.ctl", ""),
    ("basin", "glacier.ctl", ""),
    ("glacier", "glacier.ctl", ""),
    ("etp_warm_start", "penman_daily.ctl", ""),  # daily steps, one daylight episode
    ("etp_warm_start", "wendling.ctl", ""),
    ("sitter", "sitter.ctl", "template"),  # as it stands, from examples/sitter
]
# The template's period: its first three days.
TEMPLATE_END = "3 end day\n1 end month\n1990 end year"

# Grids of the soil model's output list (lines 26 to 73, a name and a write code each) that hold
# its state: water content, hydraulic and geodetic heads, table depth, content at the table, table
# layer, baseflow, ponding.
STATE_GRIDS = (4, 5, 6, 8, 9, 11, 17, 20)
READ_CONTROL_LINE = 88
AT_THE_END = "3"


def section_start(lines, name):
    """Index of the line of section [name]; its line n is at that index + n."""
    for at, line in enumerate(lines):
        if line.strip().lower() == f"[{name.lower()}]":
            return at
    return None


def set_value(lines, at, value):
    """The value of the line at index at replaced, its comment kept."""
    words = lines[at].split(None, 1)
    lines[at] = value + (" " + words[1] if len(words) > 1 else "")


def set_key(lines, key, value):
    """A key line of [output_interval], replaced or added after the section's fourth line."""
    start = section_start(lines, "output_interval")
    end = start + 1
    while end < len(lines) and lines[end].strip():
        end += 1
    for at in range(start + 1, end):
        if lines[at].split("=")[0].strip() == key:
            lines[at] = f"{key} = {value}"
            return
    lines.insert(end, f"{key} = {value}")


def end_state_control(text, output):
    """The case's control with its soil state written at the end into output, in ASCII."""
    lines = text.split("\n")
    soil = section_start(lines, "unsatzon_model")
    for grid in STATE_GRIDS:
        set_value(lines, soil + 27 + 2 * (grid - 1), AT_THE_END)
    heat = section_start(lines, "heat_transfer")
    if heat is not None and lines[heat + 1].split()[0] == "1":
        at = heat + 1
        while at < len(lines) and lines[at].strip() and not lines[at].startswith("["):
            if lines[at].split()[0].endswith(".stk"):  # the soil temperature stack
                set_value(lines, at + 1, AT_THE_END)
            at += 1
    tracers = section_start(lines, "substance_transport")
    if tracers is not None:
        for at in range(tracers + 2, tracers + 2 + int(lines[tracers + 1].split()[0])):
            lines[at] = re.sub(r"gridcode = \d+", "gridcode = " + AT_THE_END, lines[at])
    set_key(lines, "WriteAsciiGrids", "1")
    set_key(lines, "WriteDoubleGrids", "0")
    set_key(lines, "DefaultOutputDirectory", output + "/")
    return "\n".join(lines)


def template_control(text, output):
    """The template as it stands over its first three days, into output."""
    lines = text.split("\n")
    time = section_start(lines, "model_time")
    for k, value in zip(range(6, 9), TEMPLATE_END.split("\n")):
        lines[time + k] = value
    set_key(lines, "DefaultOutputDirectory", output + "/")
    return "\n".join(lines)


def section_end(lines, name):
    """Index of the last line of section [name] (before the empty line that ends it)."""
    at = section_start(lines, name) + 1
    while at < len(lines) and lines[at].strip() and not lines[at].startswith("["):
        at += 1
    return at - 1


def warm_control(text, state, output, every_flag=False):
    """The end-state control started warm from state, over the last step of its period; with
    every_flag the snow, the interception and the surface routing start warm as well."""
    lines = text.split("\n")
    time = section_start(lines, "model_time")
    for k in range(1, 5):
        set_value(lines, time + k, lines[time + 4 + k].split()[0])
    soil = section_start(lines, "unsatzon_model")
    set_value(lines, soil + READ_CONTROL_LINE, "1")
    if every_flag:
        for name in ("snow_model", "interception_model"):
            set_value(lines, section_end(lines, name), "1")
        routing = section_start(lines, "SurfaceRoutingModel")
        read = next(at for at in range(routing, len(lines)) if "read grids" in lines[at])
        set_value(lines, read, "1")
    set_key(lines, "InitialStateDirectory", state + "/")
    set_key(lines, "DefaultOutputDirectory", output + "/")
    return "\n".join(lines)


def read_stack_values(path):
    """The values of an ASCII stack or grid, its header (words first) passed over."""
    values = []
    with open(path) as f:
        for line in f:
            try:
                values.extend(float(w) for w in line.split())
            except ValueError:
                continue
    return values


def minimum_temperature(folder):
    """The lowest soil temperature of the state's stack in folder (the heat model's .stk file)."""
    lowest = None
    for name in os.listdir(folder):
        if name.startswith("temper") and name.endswith(".stk"):
            values = [v for v in read_stack_values(os.path.join(folder, name)) if v != -9999.0]
            lowest = min(values) if lowest is None else min(lowest, min(values))
    return lowest


def run_case(args, case, control, holds):
    """The failures of one case: its end state written, then read by a warm start."""
    name = f"{case}.{os.path.splitext(control)[0]}"
    work = os.path.join(args.work, name)
    template = holds == "template"
    shutil.copytree(args.example if template else os.path.join(args.cases, case), work,
                    ignore=shutil.ignore_patterns("expected", "*.py", "README.md", "tools"))
    with open(os.path.join(work, control)) as f:
        text = f.read()
    text = template_control(text, "end_state") if template else end_state_control(
        text, "end_state")
    with open(os.path.join(work, "end_state.ctl"), "w") as f:
        f.write(text)
    env = instances.environment()
    first = instances.run(args.mpiexec, args.ranks, [args.program, "end_state.ctl"], work, env,
                          300)
    if first.returncode != 0:
        return [f"{name}: the run that writes the state ended {first.returncode}:\n"
                + first.text()[-1500:]]
    # Grid names are read behind the initial-state directory: the state's files and the case's own
    # folders side by side in "state" (the run's output holds a folder of derived grids in place of
    # the input's).
    written = os.path.join(work, "end_state")
    state = os.path.join(work, "state")
    os.makedirs(state)
    for entry in os.listdir(written):
        if os.path.isfile(os.path.join(written, entry)):
            os.symlink(os.path.join("..", "end_state", entry), os.path.join(state, entry))
    for entry in os.listdir(work):
        if os.path.isdir(os.path.join(work, entry)) and entry not in ("end_state", "state"):
            os.symlink(os.path.join("..", entry), os.path.join(state, entry))
    failures = []
    if holds == "frozen":
        lowest = minimum_temperature(state)
        if lowest is None or not lowest < 0.0:
            failures.append(f"{name}: the end state holds no frozen layer (lowest soil "
                            f"temperature {lowest})")
        else:
            print(f"{name}: lowest soil temperature of the end state {lowest} degC")
    with open(os.path.join(work, "warm.ctl"), "w") as f:
        f.write(warm_control(text, "state", "warm", template))
    warm = instances.run(args.mpiexec, args.ranks, [args.program, "warm.ctl"], work, env, 300)
    if warm.returncode != 0 or warm.holds("FATAL"):
        failures.append(f"{name}: the warm start from its end state ended {warm.returncode}:\n"
                        + warm.text()[-1500:])
    elif not warm.holds("reading state/theta.stk for unsatzon_model"):
        failures.append(f"{name}: the warm start did not read the water contents of the state")
    elif template and not all(warm.holds(f"reading state/{grid} for {module}") for grid, module in
                              (("snow_days.asc", "snow_model"), ("temper.stk", "unsatzon_model"),
                               ("interception_storage.asc", "interception_model"))):
        failures.append(f"{name}: the warm start did not read the snow, the soil temperatures "
                        "and the interception storage of the state")
    return failures


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--mpiexec", required=True)
    parser.add_argument("--ranks", type=int, required=True)
    parser.add_argument("--cases", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()

    shutil.rmtree(args.work, ignore_errors=True)
    os.makedirs(args.work)
    failures = []
    for case, control, holds in CASES:
        failures.extend(run_case(args, case, control, holds))
    if failures:
        print("\n\n".join(failures))
        print(f"FAILED: {len(failures)} end state(s) refused or not written")
        return 1
    print(f"PASSED: {len(CASES)} end states started warm")
    return 0


if __name__ == "__main__":
    sys.exit(main())
