#!/usr/bin/env python3
"""Fails, naming each one, when a grid that a sub-model looks up by name is not named in the table
"Grids the sub-models look up" of docs/control-file.md.

The names come from the readers themselves: the string literals passed to Required(...),
Optional(...) and FindGrid(...). A literal ending in "_" is a prefix that the code completes with a
layer number (the table must name the prefix); a name ending in a digit may stand in the table as
its prefix followed by k ("gw_k_x_1" as "gw_k_x_"k).

Usage: grids_documented.py <source dir> [reference file]
"""
import pathlib
import re
import sys

FOLDERS = ["app", "framework", "tables", "meteo", "evapsnow", "soil", "lateral", "routing"]
LOOKUP = re.compile(r'\b(?:Required|Optional|FindGrid)\("([^"]+)"')
TABLE_START = "| identifier | who looks it up | given by | what, unit |"


def grids_looked_up(source: pathlib.Path) -> dict:
    found = {}
    for folder in FOLDERS:
        for path in sorted((source / folder).rglob("*")):
            if path.suffix not in (".cpp", ".h"):
                continue
            text = path.read_text(encoding="utf-8", errors="replace")
            for match in LOOKUP.finditer(text):
                found.setdefault(match.group(1), str(path.relative_to(source)))
    return found


def grid_table(reference: pathlib.Path) -> str:
    lines = reference.read_text(encoding="utf-8").splitlines()
    try:
        start = lines.index(TABLE_START)
    except ValueError:
        return ""
    table = []
    for line in lines[start:]:
        if not line.startswith("|"):
            break
        table.append(line)
    return "\n".join(table)


def documented(name: str, table: str) -> bool:
    if f'"{name}"' in table:
        return True
    # A layer's grid, named by its prefix and k.
    numbered = re.fullmatch(r"(.*?)(\d+)", name)
    return numbered is not None and f'"{numbered.group(1)}"k' in table


def main() -> int:
    source = pathlib.Path(sys.argv[1]).resolve()
    reference = (pathlib.Path(sys.argv[2]) if len(sys.argv) > 2
                 else source / "docs" / "control-file.md")
    table = grid_table(reference)
    if not table:
        print(f"no table starting with {TABLE_START!r} in {reference}")
        return 1
    found = grids_looked_up(source)
    if not found:
        print("no grid look-ups found under", source)
        return 1
    missing = [(name, where) for name, where in sorted(found.items())
               if not documented(name, table)]
    for name, where in missing:
        print(f'grid "{name}" (looked up in {where}) is not named in the grid table of {reference}')
    if missing:
        return 1
    print(f"{len(found)} grids looked up by the sub-models, each named in {reference.name}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
