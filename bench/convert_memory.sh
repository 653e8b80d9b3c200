#!/usr/bin/env bash
# Peak memory of rimo-convert over inputs made to take much: 30 PNG files of 489 KB that each
# decode to a 1280 x 65535 interlaced 16-bit picture, at the default job count, and four sparse
# 900 MB Pi files at -j4. Needs python3 and GNU time (/usr/bin/time).
#   bench/convert_memory.sh [RIMO_CONVERT] [--memory SIZE]
set -euo pipefail
convert=$(realpath "${1:-build/release/rimo-convert}")
shift || true
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" <<'PY'
import struct, sys, zlib
work = sys.argv[1]
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
w, h = 1280, 65535
deflate = zlib.compressobj(9)
parts = []
for x0, y0, dx, dy in [(0, 0, 8, 8), (4, 0, 8, 8), (0, 4, 4, 8), (2, 0, 4, 4), (0, 2, 2, 4),
                       (1, 0, 2, 2), (0, 1, 1, 2)]:
    pw, ph = (w - x0 + dx - 1) // dx, (h - y0 + dy - 1) // dy
    row = bytes(1 + pw * 6)
    parts += [deflate.compress(row) for _ in range(ph)]
parts.append(deflate.flush())
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 16, 2, 0, 0, 1)) +
       chunk(b'IDAT', b''.join(parts)) + chunk(b'IEND', b''))
for i in range(30):
    open(f'{work}/bomb{i:02}.png', 'wb').write(png)
header = (b'Pi\x1a\x00' + bytes([0, 0, 0, 4]) + b'PC98' + struct.pack('>HHH', 0, w, h) +
          bytes(48))
for i in range(4):
    with open(f'{work}/sparse{i}.pi', 'wb') as f:
        f.write(header)
        f.truncate(900 * 1024 * 1024)
PY
mkdir "$work/out"
/usr/bin/time -f '30 PNG bombs, default jobs: peak %M KB, %e s' \
  "$convert" "$@" -o "$work/out" "$work"/bomb*.png > /dev/null || true
rm -f "$work"/out/*
/usr/bin/time -f '4 sparse 900 MB Pi files, -j4: peak %M KB, %e s' \
  "$convert" "$@" -j4 -o "$work/out" "$work"/sparse*.pi > /dev/null || true
