#!/usr/bin/env bash
# Sets up, builds and runs Rimo on Debian 12.
#   ./build.sh        install what is missing, build, and show the bundled samples
#   ./build.sh test   install what is missing, build, and run every test (release, then the
#                     sanitizer build, then a short fuzzing run)
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ make pkg-config libsdl2-dev libspng-dev libgtest-dev libgmock-dev
  libbenchmark-dev clang-14 libclang-rt-14-dev xvfb xauth xdotool unifont)

install_missing() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed' || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  echo "Installing: ${missing[*]}"
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)

build() {
  local preset=$1
  shift
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs" "$@"
}

install_missing
case "${1:-run}" in
  run)
    build release --target rimo
    cd samples
    if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ "${RIMO_DISPLAY:-window}" != headless ]; then
      # In the window: a key shows the next picture, the arrows scroll the large ones.
      exec ../build/release/rimo /k '*.pi'
    fi
    # Headless: every sample in turn onto the emulated screen, which stays in the screen file.
    RIMO_DISPLAY=headless ../build/release/rimo '*.pi'
    echo "The last picture is on the emulated screen: ${RIMO_SCREEN:-${XDG_STATE_HOME:-$HOME/.local/state}/rimo/screen.png}"
    ;;
  test)
    build release
    ctest --preset release -j "$jobs"
    build debug
    ctest --preset debug -j "$jobs"
    if [ -x fuzz/run.sh ]; then fuzz/run.sh "${RIMO_FUZZ_SECONDS:-60}"; fi
    ;;
  *)
    echo "usage: ./build.sh [run|test]" >&2
    exit 2
    ;;
esac
