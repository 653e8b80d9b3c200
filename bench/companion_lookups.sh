#!/usr/bin/env bash
# Times the viewer headless over N copies of one picture in one folder: a plain view, with /r (a
# new .rgb beside each picture) and with /d (each .doc looked for and missing), so the cost of the
# companions' case-folded look-ups can be set against the plain view's.
#   bench/companion_lookups.sh [RIMO_BINARY] [N]
set -euo pipefail
rimo=$(realpath "${1:-build/release/rimo}")
count=${2:-20000}
picture=$(dirname "$0")/../samples/testcard.pi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/p"
for ((i = 0; i < count; ++i)); do printf -v name 'P%05d.PI' "$i"; cp "$picture" "$work/p/$name"; done
export RIMO_DISPLAY=headless RIMO_CONSOLE=raw RIMO_SCREEN=$work/screen.png RIMO_KEYS=
for options in "" "/w1/r" "/w1/d"; do
  start=${EPOCHREALTIME/./}
  # shellcheck disable=SC2086
  (cd "$work" && "$rimo" $options 'p/*' > /dev/null) || true
  end=${EPOCHREALTIME/./}
  printf '%-6s %6d pictures %8d ms\n' "${options:-plain}" "$count" $(((end - start) / 1000))
  rm -f "$work"/p/*.rgb "$work"/p/*.RGB
done
