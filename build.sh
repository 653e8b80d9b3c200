#!/usr/bin/env bash
# Sets up, builds, installs and runs Rimo on Debian 12.
#   ./build.sh                  install the packages that are missing (those to build and run),
#                               build rimo, rimo-convert, the library, the pixbuf loader and the
#                               Qt plug-ins, and show the bundled samples
#   ./build.sh test             also the test-only packages; build and run every test (release,
#                               then the sanitizer build, then a short fuzzing run)
#   ./build.sh install [PREFIX] build as above and install into PREFIX (default /usr/local)
#   ./build.sh uninstall [PREFIX]  take out what the install put there, refresh the caches again
#   ./build.sh web              the web page with Debian's emscripten: the site in build/web
#                               (serve it with `python3 -m http.server -d build/web`)
#   ./build.sh deb              build the Debian packages into build/deb from the release build
# The package list is the file `packages` (shared with .ci/run).
set -euo pipefail
cd "$(dirname "$0")"

mode=${1:-run}
case "$mode" in
  run|test|install|uninstall|web|deb) ;;
  *)
    echo "usage: ./build.sh [run|test|install [PREFIX]|uninstall [PREFIX]|web|deb]" >&2
    exit 2
    ;;
esac

# The packages of a set: "build", "test" (which holds the build set too), or "web" (the build set
# and the compiler of the test set's that the web page needs).
packages_for() {
  local wanted=$1
  while read -r when name; do
    case "$when" in
      build) echo "$name" ;;
      test)
        if [ "$wanted" = test ] || { [ "$wanted" = web ] && [ "$name" = emscripten ]; }; then
          echo "$name"
        fi
        ;;
    esac
  done < packages
}

# The packages of a set, and any named after it, that are not installed yet.
install_missing() {
  local missing=()
  local p
  for p in $(packages_for "$1") "${@:2}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  if [ "$(id -u)" -ne 0 ]; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "Rimo needs these Debian packages, which are not installed: ${missing[*]}" >&2
      echo "Install them as root, then run ./build.sh again:" >&2
      echo "  apt-get install ${missing[*]}" >&2
      exit 1
    fi
    sudo=(sudo)
  fi
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)

# The name of an install's kept manifest: the prefix's absolute path, hashed.
manifest_key() { printf '%s' "$(realpath -m "$1")" | md5sum | cut -c1-32; }

# Puts sudo before the command in the array named $1 when PREFIX ($2) is not writable and we are
# not root; without sudo, says what to run as root and exits.
as_needed() {
  local -n command=$1
  if [ "$(id -u)" -ne 0 ] && ! { mkdir -p "$2" 2>/dev/null && [ -w "$2" ]; }; then
    if ! command -v sudo >/dev/null 2>&1; then
      echo "$2 is not writable; run as root: ${command[*]}" >&2
      exit 1
    fi
    command=(sudo "${command[@]}")
  fi
}

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

# The release build of what a user runs; the tests and benchmarks too when their packages are
# there.
build_release() {
  local tests=OFF bench=OFF
  installed libgtest-dev && installed libgmock-dev && tests=ON
  installed libbenchmark-dev && bench=ON
  cmake --preset release -DRIMO_BUILD_TESTS=$tests -DRIMO_BUILD_BENCH=$bench >/dev/null
  cmake --build --preset release -j "$jobs" "$@"
}

# A preset's build: its configure step with the given cache settings, then all of it.
build() {
  local preset=$1
  shift
  cmake --preset "$preset" "$@" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
}

# The Debian packages (debian/), made from the release build into build/deb, the packaging's
# own files in debian/ removed again.
make_debs() {
  rm -rf build/deb
  mkdir -p build/deb
  RIMO_DEB_DIR="$PWD/build/deb" dpkg-buildpackage -us -uc -b -j"$jobs" \
    --buildinfo-option=-ubuild/deb --buildinfo-file=build/deb/rimo.buildinfo \
    --changes-option=-ubuild/deb --changes-file=build/deb/rimo.changes
  dh_clean
  echo "The packages are in build/deb: apt install ./build/deb/*.deb"
}

case "$mode" in
  run)
    install_missing build
    build_release --target rimo rimo-convert pixbufloader-pi rimo_icons rimo_pi rimo_pi_static \
      rimo_qt_plugins
    cd samples
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${RIMO_DISPLAY:-window}" != headless ]; then
      # In the window: a key shows the next picture, the arrows scroll the large ones.
      exec ../build/release/rimo /k '*.pi'
    fi
    # Headless: every sample in turn onto the emulated screen, which stays in the screen file.
    RIMO_DISPLAY=headless ../build/release/rimo '*.pi'
    echo "The last picture is on the emulated screen: ${RIMO_SCREEN:-${XDG_STATE_HOME:-$HOME/.local/state}/rimo/screen.png}"
    ;;
  install)
    prefix=${2:-/usr/local}
    install_missing build
    build_release --target rimo rimo-convert pixbufloader-pi rimo_icons rimo_pi rimo_pi_static \
      rimo_qt_plugins
    install_command=(cmake --install build/release --prefix "$prefix")
    as_needed install_command "$prefix"
    "${install_command[@]}"
    # CMake's manifest of this install, kept for its uninstall (the next install replaces the
    # build's own).
    mkdir -p build/release/installs
    cp build/release/install_manifest.txt "build/release/installs/$(manifest_key "$prefix").txt"
    ;;
  uninstall)
    prefix=${2:-/usr/local}
    [ -f build/release/uninstall.cmake ] || { echo "Nothing is built in build/release" >&2; exit 1; }
    manifest="build/release/installs/$(manifest_key "$prefix").txt"
    [ -f "$manifest" ] || manifest=build/release/install_manifest.txt
    uninstall_command=(cmake -DPREFIX="$prefix" -DMANIFEST="$manifest" -P build/release/uninstall.cmake)
    as_needed uninstall_command "$prefix"
    "${uninstall_command[@]}"
    rm -f "build/release/installs/$(manifest_key "$prefix").txt"
    ;;
  deb)
    install_missing build debhelper dh-python
    build_release --target rimo rimo-convert pixbufloader-pi rimo_icons rimo_pi rimo_pi_static \
      rimo_qt_plugins
    make_debs
    ;;
  test)
    install_missing test
    # The Qt plug-ins and KDE's thumbnail test are part of the tests: no Qt is an error.
    build release -DRIMO_BUILD_TESTS=ON -DRIMO_BUILD_BENCH=ON -DRIMO_REQUIRE_QT=ON
    ctest --preset release -j "$jobs"
    # The Debian packages from the same build: their files, dependencies and lintian's verdict.
    make_debs
    /usr/bin/python3 tests/debian/package_test.py build/deb
    build debug -DRIMO_REQUIRE_QT=ON
    ctest --preset debug -j "$jobs"
    if [ -x fuzz/run.sh ]; then fuzz/run.sh "${RIMO_FUZZ_SECONDS:-60}"; fi
    # The web page: the codec's tests under node, then the page in headless Chromium against
    # the native programs of the release build.
    build web -DRIMO_BUILD_TESTS=ON
    ctest --preset web
    python3 tests/web/run_page_tests.py build/web build/release
    ;;
  web)
    install_missing web
    build web
    echo "The site is in build/web: python3 -m http.server -d build/web, then open http://localhost:8000/"
    ;;
esac
