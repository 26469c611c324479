#!/usr/bin/env bash
# Sets up a Debian 12 machine for KavrinVideo, builds it, and starts it or runs
# every test, or builds its Debian package.
#   ./dev.sh start  |  ./dev.sh test [ctest args...]  |  ./dev.sh build  |  ./dev.sh package
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(
  build-essential cmake pkg-config git
  libwebkit2gtk-4.1-dev nlohmann-json3-dev libbrotli-dev libgtest-dev
  ffmpeg espeak-ng fonts-dejavu-core curl python3 python3-pytest python3-pil
  chromium xvfb xauth webkit2gtk-driver xdotool dbus
  gstreamer1.0-libav gstreamer1.0-plugins-good fonts-noto-color-emoji fonts-symbola fonts-droid-fallback
  desktop-file-utils appstream dpkg-dev file x11-utils xclip
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

install_packages() {
  local wanted=("${PACKAGES[@]}") missing=()
  command -v node >/dev/null 2>&1 || wanted+=(nodejs)
  command -v npm >/dev/null 2>&1 || wanted+=(npm)
  for p in "${wanted[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    as_root apt-get update -qq
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
  fi
  if [ ! -f node_modules/.package-lock.json ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    # No package's own scripts run: the lock file pins and checks what is
    # unpacked, and nothing else is fetched or built by npm.
    npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
  fi
}

build() {
  cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
  cmake --build build -j"$(nproc)"
}

case "${1:-start}" in
  start)
    install_packages
    build
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      echo "KavrinVideo needs a graphical display; on a machine without one, start it under Xvfb: xvfb-run -a ./build/kavrinvideo" >&2
      exit 1
    fi
    exec ./build/kavrinvideo
    ;;
  test)
    shift
    install_packages
    build
    exec ctest --test-dir build --output-on-failure "$@"
    ;;
  build)
    install_packages
    build
    ;;
  package)
    install_packages
    build
    # An older version's package left beside it would be installed with it by
    # `apt install ./build/kavrinvideo_*.deb`.
    rm -f build/kavrinvideo_*.deb
    cpack --config build/CPackConfig.cmake -B build
    echo "Package: $(ls build/kavrinvideo_*.deb)"
    ;;
  *)
    echo "usage: ./dev.sh start | test [ctest args] | build | package" >&2
    exit 2
    ;;
esac
