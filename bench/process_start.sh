#!/usr/bin/env bash
# A whole run's cost from outside: a headless `rimo testcard` (screen file read and written) and
# `rimo /s out` (screen file read, Pi written), each run alternately with /bin/true and, when a
# second program is given, with that one; medians of N pairs, minor page faults beside them. The
# screen file and the pictures live in a folder on /dev/shm (tmpfs) where there is one.
#   bench/process_start.sh [RIMO] [OTHER_RIMO] [N]
set -euo pipefail
rimo=$(realpath "${1:-build/release/rimo}")
other=${2:+$(realpath "$2")}
pairs=${3:-30}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
base=/dev/shm
[ -d "$base" ] && [ -w "$base" ] || base=${TMPDIR:-/tmp}
work=$(mktemp -d "$base/rimo-start-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$source_dir/samples/testcard.pi" "$work/"
python3 - "$work" "$pairs" "$rimo" "$other" <<'PY'
import os, statistics, sys, time
work, pairs, rimo, other = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
os.chdir(work)
env = {"RIMO_SCREEN": work + "/screen.png", "RIMO_DISPLAY": "headless", "USER": "u",
       "LANG": "C", "RIMO_CONSOLE": "raw", "RIMO_KEYS": ""}
null = os.open(os.devnull, os.O_RDWR)
def run(argv):
    start = time.perf_counter()
    pid = os.posix_spawn(argv[0], argv, env, file_actions=[
        (os.POSIX_SPAWN_DUP2, null, 0), (os.POSIX_SPAWN_DUP2, null, 1)])
    _, status, usage = os.wait4(pid, 0)
    if status != 0:
        sys.exit(f"{' '.join(argv)} failed ({status})")
    return time.perf_counter() - start, usage.ru_minflt
run([rimo, "testcard.pi"])  # the screen file exists from here on
for name, args in (("rimo testcard", ["testcard.pi"]), ("rimo /s out", ["/s", "out"])):
    for yardstick in (["/bin/true"], [other] + args) if other else (["/bin/true"],):
        a, b = [], []
        for _ in range(pairs):
            a.append(run(yardstick))
            b.append(run([rimo] + args))
        ta, tb = statistics.median(t for t, _ in a), statistics.median(t for t, _ in b)
        fa, fb = statistics.median(f for _, f in a), statistics.median(f for _, f in b)
        label = "/bin/true" if yardstick == ["/bin/true"] else "the other rimo"
        print(f"{name:14} {tb * 1e3:6.3f} ms, {fb:4.0f} faults; {label}: {ta * 1e3:6.3f} ms, "
              f"{fa:4.0f} faults; ratio {tb / ta:.2f}")
PY
