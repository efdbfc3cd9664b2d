#!/usr/bin/env python3
"""Every store and the rain start at one concentration of each tracer (chloride 5 mg/l, which
does not evaporate, and an isotope 2 mg/l, which evaporates with the water): no water the run
hands on may carry less chloride than that, since evaporation can only leave it behind and
nothing dilutes it, and every water carries the isotope at exactly its concentration. Checked in
every tracer statistic of water on its way (the soil model's and the surface routing's runoff,
the routed discharge, the silting-up runoff, the rain with the irrigation, the groundwater
layers) wherever its water is above 0, in the lakes' files, and in the snow's and the canopy's
statistics of the isotope, whose stores hold it as a concentration. Then the chloride's mass
closes (../tracerbalance.py) within the tolerance given.

usage: check_tracers.py CONTROL [--tolerance REL] [--uniform-only]
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import basinbalance as bb  # noqa: E402
import casecheck as cc  # noqa: E402
import tracerbalance as tb  # noqa: E402

PRINTED = 5e-6  # half a unit of the sixth significant digit, relative


def statistic(path):
    """{(date, zone code): value} of a zone statistic."""
    codes, _, rows = cc.read_statistic(path)
    return {(date, code): value for date, values in rows for code, value in zip(codes, values)}


def lake_rows(path, name):
    """(date, V, concentration) of a lake's file for the tracer's column."""
    with open(path) as f:
        lines = f.read().split("\n")
    header = lines[0].split("\t")
    rows = []
    for line in lines[2:]:
        fields = line.split("\t")
        if len(fields) == len(header) and fields[0].strip().isdigit():
            rows.append((fields[:4], float(fields[header.index("V[m3]")]),
                         float(fields[header.index(name)])))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("control")
    parser.add_argument("--tolerance", type=float, default=1e-5)
    parser.add_argument("--uniform-only", action="store_true")
    args = parser.parse_args()
    control = bb.read_control(args.control)
    out = bb.output_directory(control)
    basin = bb.Basin(control)
    routed = bb.section(control, "routing_model")[3].split()[0]
    # Tracer statistic (the module's five letters) and the water it weighs, per sub-model.
    flows = [("unsatzon_model", "unsat", "qg.stat"), ("routing_model", "routi", routed),
             ("SurfaceRoutingModel", "Surfa", "qgsr.stat"),
             ("SiltingUpModel", "Silti", "qdsu.stat"), ("irrigation", "irrig", None)]
    layers = bb.groundwater(control)
    failures = []
    checked = 0
    for tracer in tb.tracers(control):
        c = tb.input_concentration(control, basin, tracer["number"])[basin.cells[0]]
        evaporating = tracer["evaporating"]

        def wrong(value):
            if evaporating:
                return abs(value - c) > PRINTED * c
            return value < c * (1.0 - PRINTED)

        sources = [(section, f"{tracer['name']}{module}.{tracer['statext']}", water)
                   for section, module, water in flows]
        for k in range(1, len(layers["layers"]) + 1 if layers else 1):
            sources.append(("groundwater_flow", f"{tracer['name']}grou{k}.{tracer['statext']}",
                            "always"))
        if evaporating:
            # The snow on a glacier keeps no tracer: its statistic mixes that in.
            snow = "snow_model" if bb.glacier_shares(control) is None else "no glacier"
            sources += [(snow, f"{tracer['name']}snow_.{tracer['statext']}",
                         "snow_storage.stat"),
                        ("interception_model", f"{tracer['name']}inter.{tracer['statext']}",
                         "interception_storage.stat")]
        for section, name, water in sources:
            if not bb.switched_on(control, section):
                continue
            path = os.path.join(out, name)
            if not os.path.exists(path):
                cc.fail(f"{path} is missing")
            weights = (statistic(os.path.join(out, water))
                       if water not in (None, "always") else None)
            for key, value in statistic(path).items():
                # Without water a statistic of concentrations holds 0; without its water
                # statistic, a 0 is taken for no water.
                if weights is not None and not weights.get(key, 0.0) > 0.0:
                    continue
                if water is None and value == 0.0:
                    continue
                checked += 1
                if wrong(value):
                    failures.append(f"{name} {key}: {value} of a tracer at {c:g} everywhere")
        if bb.switched_on(control, "routing_model"):
            for lake in sorted({line.split()[4] for line in bb.section(control, "routing_model")
                                if line.startswith("SP ")}):
                for date, volume, value in lake_rows(os.path.join(out, lake), tracer["name"]):
                    checked += 1
                    if volume > 0.0 and wrong(value):
                        failures.append(f"{lake} {date}: {value} of a tracer at {c:g}")
    if failures:
        cc.fail(f"{len(failures)} of {checked} concentrations: " + "; ".join(failures[:10]))
    print(f"{checked} concentrations: none below the start's chloride, the isotope's kept")
    if not args.uniform_only:
        failures = tb.closing_failures([args.control], args.tolerance)
        if failures:
            cc.fail("; ".join(failures))
    cc.done("the tracers keep their concentration" +
            ("" if args.uniform_only else " and the chloride its mass"))


if __name__ == "__main__":
    main()
