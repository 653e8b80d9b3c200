#!/usr/bin/env bash
# Peak memory of rimo-convert over inputs made to take much:
#   - 30 PNG files of 489 KB that each decode to a 1280 x 65535 interlaced 16-bit picture, at the
#     default job count;
#   - four sparse 900 MB Pi files at -j4;
#   - a batch of 1,970 files at -j 15: the 30 PNG bombs, 30 small Pi files and 30 small palette
#     PNGs of 1280 x 65535 (each converts, and takes its whole picture while it does), and 1,880
#     pictures of 640 x 400 (half Pi, half PNG) among them;
#   - standard input: endless zero bytes, and a 1280 x 65535 PNG header followed by 900 MB of
#     zero bytes.
# Each converter given runs each scenario in turn, RUNS times over (default 1), so that the
# figures of two builds are measured side by side. OPTIONS (such as --memory 256M) go to every
# run. Needs python3 and GNU time (/usr/bin/time).
#   bench/convert_memory.sh [RIMO_CONVERT...] [--] [OPTIONS...]
set -euo pipefail
converters=()
while [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; do converters+=("$(realpath "$1")"); shift; done
[ "${1:-}" = "--" ] && shift
[ ${#converters[@]} -eq 0 ] && converters=("$(realpath build/release/rimo-convert)")
runs="${RUNS:-1}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/bombs" "$work/sparse" "$work/batch"
python3 - "$work" <<'PY'
import random, struct, sys, zlib
work = sys.argv[1]
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
def png(w, h, depth, colour, interlace, idat, extra=b''):
    return (b'\x89PNG\r\n\x1a\n' +
            chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, depth, colour, 0, 0, interlace)) +
            extra + chunk(b'IDAT', idat) + chunk(b'IEND', b''))
w, h = 1280, 65535
deflate = zlib.compressobj(9)
parts = []
for x0, y0, dx, dy in [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                       (1, 0, 2, 2), (0, 1, 1, 2)]:
    pw, ph = (w - x0 + dx - 1) // dx, (h - y0 + dy - 1) // dy
    row = bytes(1 + pw * 6)
    parts += [deflate.compress(row) for _ in range(ph)]
parts.append(deflate.flush())
bomb = png(w, h, 16, 2, 1, b''.join(parts))
for i in range(30):
    open(f'{work}/bombs/bomb{i:02}.png', 'wb').write(bomb)
    open(f'{work}/batch/bomb{i:02}.png', 'wb').write(bomb)
# The header alone, for standard input.
open(f'{work}/bomb-header', 'wb').write(bomb[:33])
header = (b'Pi\x1a\x00' + bytes([0, 0, 0, 4]) + b'PC98' + struct.pack('>HHH', 0, w, h) +
          bytes(48))
for i in range(4):
    with open(f'{work}/sparse/sparse{i}.pi', 'wb') as f:
        f.write(header)
        f.truncate(900 * 1024 * 1024)
# 16 colours, 4 bits a pixel.
palette = chunk(b'PLTE', bytes(sum(([i * 16, 255 - i * 16, (i * 40) % 256] for i in range(16)), [])))
tall = zlib.compress((b'\x00' + bytes([0x12]) * (w // 2)) * h, 9)
for i in range(30):
    open(f'{work}/batch/tall{i:02}.png', 'wb').write(png(w, h, 4, 3, 0, tall, palette))
random.seed(1)
for i in range(940):
    rows = b''.join(b'\x00' + bytes(((x // 8 + y // (4 + i % 5)) * 17 + i) % 256
                                    for x in range(320)) for y in range(400))
    open(f'{work}/batch/picture{i:03}.png', 'wb').write(png(640, 400, 4, 3, 0,
                                                          zlib.compress(rows, 6), palette))
PY
# The Pi files of the batch, made from PNGs by the first converter: the tall one once, copied.
mkdir "$work/pi" "$work/tall"
cp "$work/batch/tall00.png" "$work/tall/"
"${converters[0]}" --memory 1G -o "$work/tall" "$work/tall/tall00.png" 2> /dev/null
for i in $(seq -w 0 29); do cp "$work/tall/tall00.pi" "$work/batch/talls$i.pi"; done
"${converters[0]}" -j8 -o "$work/pi" "$work"/batch/picture*.png 2> /dev/null
for f in "$work"/pi/*.pi; do mv "$f" "$work/batch/$(basename "$f" .pi)-pi.pi"; done
echo "$(ls "$work/batch" | wc -l) files in the batch; options: ${*:-none}"

measure() {  # label, then the command; prints the label and the peak
  local label=$1
  shift
  /usr/bin/time -f "%M KB %e s" -o "$work/time" "$@" > /dev/null 2> "$work/err" || true
  printf '  %-46s peak %8s KB, %6s s  (%s)\n' "$label" $(cat "$work/time" | tail -1 | cut -d' ' -f1,3) \
    "$(tail -1 "$work/err" | cut -c1-70)"
}

for run in $(seq "$runs"); do
  for convert in "${converters[@]}"; do
    echo "$convert (run $run)"
    rm -rf "$work/out" && mkdir "$work/out"
    measure "30 PNG bombs, default jobs" "$convert" "$@" -o "$work/out" "$work"/bombs/*.png
    rm -rf "$work/out" && mkdir "$work/out"
    measure "4 sparse 900 MB Pi files, -j4" "$convert" "$@" -j4 -o "$work/out" "$work"/sparse/*.pi
    rm -rf "$work/out" && mkdir "$work/out"
    measure "1,970 files with 90 of 1280 x 65535, -j 15" \
      "$convert" -j 15 "$@" -o "$work/out" "$work"/batch/*
    measure "standard input: endless zero bytes" \
      sh -c 'exec "$0" "$@" - < /dev/zero' "$convert" "$@" -o "$work/out/zero.png"
    measure "standard input: a PNG header, 900 MB of zeros" \
      env HEADER="$work/bomb-header" \
      sh -c 'head -c 943718400 /dev/zero | cat "$HEADER" - | "$0" "$@" -' \
      "$convert" "$@" -o "$work/out/piped.pi"
  done
done
