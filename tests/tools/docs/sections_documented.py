#!/usr/bin/env python3
"""Fails, naming each one, when a control-file section that the program reads is not described in
docs/control-file.md.

The section names come from the readers themselves:
  - bracketed string literals such as "[snow_model]" or "[abstraction_rule_reservoir_" (a prefix
    that the reader completes with a number: the reference must name the prefix);
  - the names the application gives its sub-models, whose base class brackets them
    (make_unique<...>(..., "snow_model") in app/modapuzr.cpp).
Sections named by the user (one per meteorological variable of "[meteo_names]") have no fixed
name and are not checked here.

Usage: sections_documented.py <source dir> [reference file]
"""
import pathlib
import re
import sys

FOLDERS = ["app", "framework", "tables", "meteo", "evapsnow", "soil", "lateral", "routing"]
LITERAL = re.compile(r'"\[([A-Za-z][A-Za-z0-9_]*)(\]"|"\s*\+)')
SUBMODEL = re.compile(r'make_unique<\w+>\([^;]*?"([A-Za-z][A-Za-z0-9_]*)"', re.S)


def sections_read(source: pathlib.Path) -> dict:
    found = {}
    for folder in FOLDERS:
        for path in sorted((source / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            where = str(path.relative_to(source))
            for match in LITERAL.finditer(text):
                closed = match.group(2) == ']"'
                name = "[" + match.group(1) + ("]" if closed else "")
                found.setdefault(name, where)
    modapuzr = source / "app" / "modapuzr.cpp"
    for match in SUBMODEL.finditer(modapuzr.read_text(encoding="utf-8")):
        found.setdefault("[" + match.group(1) + "]", "app/modapuzr.cpp")
    return found


def main() -> int:
    source = pathlib.Path(sys.argv[1]).resolve()
    reference = (pathlib.Path(sys.argv[2]) if len(sys.argv) > 2
                 else source / "docs" / "control-file.md")
    text = reference.read_text(encoding="utf-8")
    found = sections_read(source)
    if not found:
        print("no section names found under", source)
        return 1
    missing = [(name, where) for name, where in sorted(found.items()) if name not in text]
    for name, where in missing:
        print(f"section {name} (read in {where}) is not described in {reference}")
    if missing:
        return 1
    print(f"{len(found)} sections read by the program, each described in {reference.name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
