#!/usr/bin/env bash
# Rewrites expected/ of a case from a run with one instance: the only way expected/ changes.
# usage: tests/cases/update_expected.sh <build directory> <case>[.<variant>] <file>...
# The files are those the case compares (tests/cases/CMakeLists.txt); say in the commit why the
# numbers moved. The variants of a case share its expected/.
set -euo pipefail
if [[ $# -lt 3 ]]; then
    echo "usage: $0 <build directory> <case>[.<variant>] <file>..." >&2
    exit 2
fi
build=$(cd "$1" && pwd)
case_name=$2
case_dir=${case_name%%.*}
shift 2
root=$(cd "$(dirname "$0")/../.." && pwd)
# The run fails its comparison while expected/ is out of date; its outputs stay in place.
(cd "$build" && ctest -R "^case\.${case_name}\.np1$" --output-on-failure >/dev/null) || true
work="$build/tests/cases/${case_name//.//}/np1"
mkdir -p "$root/tests/cases/$case_dir/expected"
for file in "$@"; do
    if [[ ! -f "$work/$file" ]]; then
        echo "$work/$file was not written" >&2
        exit 1
    fi
    mkdir -p "$(dirname "$root/tests/cases/$case_dir/expected/$file")"
    cp "$work/$file" "$root/tests/cases/$case_dir/expected/$file"
done
