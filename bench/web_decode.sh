#!/usr/bin/env bash
# bench/web_decode.sh [ROUNDS]: the web module's decode against the native one on the same
# machine, side by side: the samples and the shared corpus's PNGs (as Pi files) decoded by
# bench/web_decode.cpp built natively (g++ -O2 against build/release's librimo-pi.a) and for the
# web (build/web-cmake, under node: plain, and with Asyncify as the page's module is), ROUNDS
# times in turn (default 3). Prints each picture's median microseconds and the ratios of speed
# (native time / web time: 1.0 is as fast as native), then their median.
# Needs ./build.sh (or the release preset) and the web preset built.
set -euo pipefail
cd "$(dirname "$0")/.."
rounds=${1:-3}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp samples/*.pi "$work/"
if [ -d ../shared/corpus ]; then
  for png in ../shared/corpus/*.png; do
    build/release/rimo-convert -f -o "$work" "$png" >/dev/null
  done
fi
g++ -std=c++20 -O2 -I. bench/web_decode.cpp build/release/lib/librimo-pi.a -o "$work/native"
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
for ((r = 0; r < rounds; ++r)); do
  "$work/native" "$work"/*.pi >>"$work/native.txt"
  node --no-experimental-fetch build/web-cmake/rimo-web-decode-bench-plain.js "$work"/*.pi >>"$work/plain.txt"
  node --no-experimental-fetch build/web-cmake/rimo-web-decode-bench-asyncify.js "$work"/*.pi >>"$work/asyncify.txt"
done
python3 - "$work" <<'PY'
import statistics, sys, collections
work = sys.argv[1]
def read(name):
    times = collections.defaultdict(list)
    for line in open(f'{work}/{name}.txt'):
        picture, us = line.split()
        times[picture].append(float(us))
    return {k: statistics.median(v) for k, v in times.items()}
native, plain, asyncify = read('native'), read('plain'), read('asyncify')
print(f"{'picture':28} {'native us':>10} {'web us':>10} {'ratio':>6} {'asyncify us':>12} {'ratio':>6}")
ratios, aratios = [], []
for picture in sorted(native):
    ratios.append(native[picture] / plain[picture])
    aratios.append(native[picture] / asyncify[picture])
    print(f"{picture:28} {native[picture]:10.1f} {plain[picture]:10.1f} {ratios[-1]:6.2f} "
          f"{asyncify[picture]:12.1f} {aratios[-1]:6.2f}")
print(f"median speed against native: {statistics.median(ratios):.2f}x plain, "
      f"{statistics.median(aratios):.2f}x with Asyncify")
PY
