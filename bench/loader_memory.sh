#!/usr/bin/env bash
# Peak memory of the pixbuf loader, side by side for each loader given (the first is the default
# build's), on inputs made to take much:
#   junk  a Pi header of a 2 x 1 picture followed by 300 MB of junk
#   tall  a 1280 x 65535 picture of noise rows (about 55 MB as Pi)
# and, for what a load costs whatever the file (the loader's code, gdk-pixbuf's own work):
#   tiny  a whole 2 x 1 picture
# each loaded the ways programs load pictures: the whole file (gdk_pixbuf_new_from_file), in
# 64 KiB pieces (a GdkPixbufLoader), at a scale (new_from_file_at_scale, 256 x 256), and by
# gdk-pixbuf-thumbnailer -s 256. The figure is the peak resident memory of the process beyond
# what it held before the load, against the picture's RGBA size plus the largest file of its size.
# Needs Debian's python3 with GdkPixbuf (python3-gi), a rimo-convert (for the tall picture) and GNU time.
#   bench/loader_memory.sh [LOADER ...]     (RIMO_CONVERT=... to choose the converter)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
loaders=("$@")
[ ${#loaders[@]} -gt 0 ] || loaders=("$here/build/release/desktop/libpixbufloader-pi.so")
convert=${RIMO_CONVERT:-$here/build/release/rimo-convert}
query=$(pkg-config --variable=gdk_pixbuf_query_loaders gdk-pixbuf-2.0)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work" <<'PY'
import os, random, struct, sys, zlib
work = sys.argv[1]
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
header = (b'Pi\x1a\x00' + bytes([0, 0, 0, 4]) + b'PC98' + struct.pack('>HHH', 0, 2, 1) +
          bytes(48))
random.seed(1)
block = bytes(random.getrandbits(8) for _ in range(1 << 20))
with open(f'{work}/junk.pi', 'wb') as f:
    f.write(header)
    for _ in range(300):
        f.write(block)
w, h = 1280, 65535
rows = [b'\0' + bytes(random.getrandbits(8) for _ in range(w // 2)) for _ in range(97)]
deflate = zlib.compressobj(6)
data = b''.join(deflate.compress(rows[y % 97]) for y in range(h)) + deflate.flush()
palette = bytes(c * 17 for c in range(16) for _ in range(3))
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', w, h, 4, 3, 0, 0, 0)) +
       chunk(b'PLTE', palette) + chunk(b'IDAT', data) + chunk(b'IEND', b''))
open(f'{work}/tall.png', 'wb').write(png)
tiny = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 2, 1, 4, 3, 0, 0, 0)) +
        chunk(b'PLTE', palette) + chunk(b'IDAT', zlib.compress(b'\0\x12')) + chunk(b'IEND', b''))
open(f'{work}/tiny.png', 'wb').write(tiny)
PY
"$convert" -o "$work/" "$work/tall.png" "$work/tiny.png" 2>/dev/null

cat > "$work/load.py" <<'PY'
import resource, sys
import gi
gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf, GLib
how, path = sys.argv[1], sys.argv[2]
before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
result = "loaded"
try:
    if how == "file":
        GdkPixbuf.Pixbuf.new_from_file(path)
    elif how == "at_scale":
        GdkPixbuf.Pixbuf.new_from_file_at_scale(path, 256, 256, True)
    else:
        loader = GdkPixbuf.PixbufLoader.new_with_type("pi")
        try:
            with open(path, "rb") as f:
                while True:
                    piece = f.read(65536)
                    if not piece:
                        break
                    loader.write(piece)
        finally:
            loader.close()
        loader.get_pixbuf()
except GLib.Error as error:
    result = "refused: " + error.message
after = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
print("%d %s" % (after - before, result))
PY

# The file type, for the loads by name (gdk-pixbuf picks the loader by the type it guesses).
mkdir -p "$work/data/mime/packages"
cp "$here/desktop/rimo.xml" "$work/data/mime/packages/"
update-mime-database "$work/data/mime" >/dev/null 2>&1
export XDG_DATA_HOME=$work/data XDG_DATA_DIRS=/usr/share

declare -A caches
for i in "${!loaders[@]}"; do
  echo "loader $((i + 1)): ${loaders[$i]}"
  mkdir -p "$work/cache$i"
  "$query" "${loaders[$i]}" > "$work/cache$i/loaders.cache"
  caches[$i]=$work/cache$i/loaders.cache
done

for input in tiny junk tall; do
  file=$work/$input.pi
  size=$(stat -c %s "$file")
  if [ "$input" = tall ]; then pixels=$((1280 * 65535)); else pixels=2; fi
  budget=$(( (4 * pixels + 65536 + pixels + 65536) / 1024 ))
  echo "$input.pi: $size bytes; RGBA plus the largest file of its size: $budget KB"
  for how in file pieces at_scale thumbnailer; do
    for i in "${!loaders[@]}"; do
      export GDK_PIXBUF_MODULE_FILE=${caches[$i]}
      if [ "$how" = thumbnailer ]; then
        /usr/bin/time -o "$work/time" -f '%M' gdk-pixbuf-thumbnailer -s 256 "$file" \
          "$work/t.png" 2>/dev/null && made=made || made=refused
        line="$(tail -1 "$work/time") KB peak of the whole process, $made"
      else
        line=$(/usr/bin/python3 "$work/load.py" "$how" "$file")
        line="${line%% *} KB beyond the start, ${line#* }"
      fi
      printf '  %-11s loader %d: %s\n' "$how" "$((i + 1))" "$line"
    done
  done
done
