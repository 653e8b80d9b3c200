#!/bin/sh
# The Debian packages on a clean Debian 12, in a chroot (as root; not part of ./build.sh test, as
# it downloads several hundred MB):
#   tests/debian/clean_root_check.sh ROOT OLD NEW
# ROOT: a fresh Debian 12 root (debootstrap --variant=minbase bookworm ROOT), left untouched: the
# check works in a copy beside it (ROOT.check). OLD and NEW: folders of packages of two builds,
# OLD older. In order:
#   1. apt installs OLD on the fresh root (apt works out the dependencies), then NEW over it
#      (and refuses OLD again over NEW without being asked);
#   2. with the tools to check installed: rimo and rimo-convert on the samples, `man rimo`, the
#      file type, gdk-pixbuf (Python's GdkPixbuf and the thumbnailer), Qt 5 and Qt 6 (PyQt),
#      Python's rimo_pi, a C program built against librimo-pi both ways;
#   3. purges every package of ours: no file of ours is left, and every other file (the caches
#      the triggers write too) is as it was before our packages came.
set -eu
root=$(realpath "$1")
old=$(realpath "$2")
new=$(realpath "$3")
source=$(realpath "$(dirname "$0")/../..")
work="$root.check"
ours="rimo librimo-pi0 librimo-pi-dev gdk-pixbuf-loader-pi qt5-image-format-pi"
ours="$ours qt6-image-format-pi python3-rimo-pi"

leave() {
  umount "$work/dev/pts" 2>/dev/null || true
  umount "$work/proc" 2>/dev/null || true
}
trap leave EXIT
in_root() {
  chroot "$work" /usr/bin/env -i HOME=/root LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "$@"
}
step() { printf '\n### %s\n' "$*"; }

leave
rm -rf --one-file-system "$work"
cp -a "$root" "$work"
mount -t proc proc "$work/proc"
mount -t devpts devpts "$work/dev/pts"
cp /etc/resolv.conf "$work/etc/resolv.conf"
mkdir -p "$work/debs/old" "$work/debs/new" "$work/check"
cp "$old"/*.deb "$work/debs/old/"
cp "$new"/*.deb "$work/debs/new/"
cp "$source"/samples/*.pi "$source"/tests/desktop/library_check.c "$work/check/"
in_root apt-get update -qq

step "1. apt install ./debs/old/*.deb on a fresh Debian 12, then the newer build over it"
in_root sh -c 'apt-get install -y -q ./debs/old/*.deb 2>&1 |
  grep -E "newly installed|^Setting up (rimo|librimo|gdk-pixbuf-loader-pi|qt.-image|python3-rimo)"'
in_root dpkg-query -W $ours
in_root sh -c 'apt-get install -y -q ./debs/new/*.deb 2>&1 |
  grep -E "^(Unpacking|Setting up|Processing)"'
in_root dpkg-query -W $ours
in_root dpkg --audit
echo "the older build again, over the newer one:"
in_root sh -c 'apt-get install -y -q ./debs/old/*.deb 2>&1 | grep -E "^E:"' || true

step "2. What the packages give"
in_root apt-get install -y -q man-db g++ pkg-config python3-gi gir1.2-gdkpixbuf-2.0 \
  python3-pyqt5 python3-pyqt6 libglib2.0-bin desktop-file-utils hicolor-icon-theme \
  gtk-update-icon-cache >/dev/null
in_root sh -ec '
  cd /check
  rimo --version
  RIMO_DISPLAY=headless RIMO_SCREEN=/check/screen.png rimo testcard >/dev/null
  echo "rimo testcard: shown, exit status $?, screen file $(wc -c < /check/screen.png) bytes"
  rimo-convert -o /check/testcard.png testcard.pi
  ldd /usr/lib/rimo/librimo-window.so | grep "not found" ||
    echo "window module: every library found"
  man -P cat rimo 2>/dev/null | head -n 4
  gio info -a standard::content-type /check/testcard.pi | tail -n 1
  cp testcard.pi renamed.bin
  gio info -a standard::content-type /check/renamed.bin | tail -n 1
  grep -l "rimo.desktop" /usr/share/applications/mimeinfo.cache
  ls /usr/share/icons/hicolor/icon-theme.cache
  python3 -c "
import gi
gi.require_version(\"GdkPixbuf\", \"2.0\")
from gi.repository import GdkPixbuf
p = GdkPixbuf.Pixbuf.new_from_file(\"/check/testcard.pi\")
print(\"GdkPixbuf:\", p.get_width(), \"x\", p.get_height(), p.get_option(\"comment\"))"
  gdk-pixbuf-thumbnailer -s 128 /check/wide.pi /check/thumb.png
  python3 -c "
from PIL import Image
im = Image.open(\"/check/thumb.png\"); print(\"thumbnail:\", im.size)"
  for qt in PyQt5 PyQt6; do
    QT_QPA_PLATFORM=offscreen python3 -c "
from $qt.QtGui import QImage, QImageReader, QGuiApplication
app = QGuiApplication([])
image = QImage(\"/check/testcard.pi\")
formats = [bytes(f) for f in QImageReader.supportedImageFormats()]
print(\"$qt:\", image.width(), \"x\", image.height(), \"pi in the formats:\", b\"pi\" in formats)"
  done
  python3 -c "
import rimo_pi
from PIL import Image
im = Image.open(\"/check/tall.pi\"); im.load()
print(\"rimo_pi:\", im.format, im.mode, im.size, repr(im.info.get(\"comment\")))
im.save(\"/check/again.pi\", comment=\"again\")
print(\"saved:\", Image.open(\"/check/again.pi\").size)"
  gcc -o check_shared library_check.c $(pkg-config --cflags --libs rimo-pi)
  gcc -o check_static library_check.c $(pkg-config --cflags rimo-pi) -l:librimo-pi.a \
    $(pkg-config --static --libs-only-l rimo-pi | sed "s/-lrimo-pi //")
  ldd check_shared | grep rimo-pi
  ldd check_static | grep rimo-pi || echo "check_static: no librimo-pi.so loaded"
  for c in ./check_shared ./check_static; do
    $c version
    $c testcard.pi /check/out && echo "$c: testcard.pi decoded and encoded back"
  done
'

step "3. apt remove --purge of every package leaves no file of ours"
# Every file of the root but dpkg's and apt's own records and logs: regular files with their
# MD5 sums (the caches the triggers write are compared by content), links and others by name.
cat > "$work/check/files.sh" <<'LIST'
find / -xdev \( -path /proc -o -path /dev -o -path /check -o -path /debs -o -path /tmp \
  -o -path /var/lib/dpkg -o -path /var/lib/apt -o -path /var/cache/apt -o -path /var/cache/debconf \
  -o -path /var/log \) -prune -o -type f -exec md5sum {} + -o ! -type d -print | sort
LIST
# The paths of ours (dpkg -L) still there after a purge (folders only when no other package
# holds them).
left=0
left_behind() {
  while read -r path; do
    case "$path" in ""|/.) continue ;; esac
    if [ -e "$work$path" ] || [ -L "$work$path" ]; then
      if [ ! -d "$work$path" ] || [ -z "$(in_root dpkg -S "$path" 2>/dev/null)" ]; then
        echo "left behind: $path"
        left=1
      fi
    fi
  done < "$1"
  [ "$left" = 0 ] && echo "of the $(wc -l < "$1") paths our packages held, none is left"
  echo "packages of ours still known to dpkg: $(in_root dpkg-query -W $ours 2>/dev/null | wc -l)"
}
# The upgraded packages, purged.
in_root sh -c "dpkg -L $ours" | sort -u > "$work.ours"
in_root apt-get remove --purge -y -q $ours 2>&1 | grep -E "^(Removing|Purging)"
left_behind "$work.ours"
# Installed and purged once more, the root compared with the one before.
in_root sh /check/files.sh > "$work.without"
in_root sh -c 'apt-get install -y -q ./debs/new/*.deb >/dev/null 2>&1'
in_root sh -c "dpkg -L $ours" | sort -u > "$work.ours"
in_root apt-get remove --purge -y -q $ours 2>&1 | grep -E "^Processing"
in_root sh /check/files.sh > "$work.purged"
left_behind "$work.ours"
echo "files that differ from the root before the install (caches included):"
if diff "$work.without" "$work.purged"; then echo "none"; else left=1; fi
grep -q pixbufloader-pi "$work/usr/lib/x86_64-linux-gnu/gdk-pixbuf-2.0/2.10.0/loaders.cache" ||
  echo "gdk-pixbuf's loader cache names no Pi loader"
grep -q "image/x-pi:" "$work/usr/share/mime/globs2" || echo "the MIME database knows no image/x-pi"
[ "$left" = 0 ]
