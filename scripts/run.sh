#!/usr/bin/env bash
# Installs what is missing, builds, and runs the demonstration. Arguments go to the
# program (try -help). With no display it starts a virtual X server and writes a
# screenshot instead of showing a window nobody can see.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target main
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/app/main "$@"
fi
echo "run: no display; running under Xvfb for 300 frames and writing build/screenshot.png" >&2
exec xvfb-run -a -s "-screen 0 1280x1024x24" ./build/app/main -noerrormsgboxes -quitafterframe:300 \
  -screenshot:build/screenshot.png "$@"
