#!/usr/bin/env bash
# Instructions per frame of our own code, outside the GL driver, under callgrind.
#
# Runs the program and the floor each twice under valgrind --tool=callgrind, collecting
# only inside their frame functions (dxut_core::RenderFrame, FloorRenderFrame: frame
# move, drawing, Present), for SHORT and LONG frames with -constantframetime. The
# per-object difference LONG - SHORT over (LONG - SHORT) frames is one steady frame:
# shader variants that llvmpipe compiles in the first frames cancel out.
# Objects: "ours" is the executable itself (the application and the platform layer
# are linked in statically); "runtime" libc, libstdc++, libm, libgcc (called by ours
# and by the driver alike); "driver" Mesa, LLVM, GL/EGL/GLX and JIT code without an
# object; "other" the rest (SDL, X11, libepoxy, FreeType).
# With a fifth argument "all" it also counts every thread from start to exit (the
# rasteriser's threads included; valgrind runs them one at a time), so that the
# difference is the whole work of one frame, driver and all.
# Both run under a private Xvfb (-displayfd, stopped by its pid).
# Use: bench/callgrind.sh [BUILD_DIR] [SHORT] [LONG] [WIDTHxHEIGHT] [all]
#      defaults: build, 10, 30, 640x480. Needs valgrind, callgrind_annotate, Xvfb.
set -euo pipefail
export LC_ALL=C

root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
short="${2:-10}"
long="${3:-30}"
size="${4:-640x480}"
all_threads="${5:-}"
width="${size%x*}"
height="${size#*x}"
main_exe="$build/app/main"
floor_exe="$build/bench/floor"
glsl="$build/bench/glsl"
out="$(mktemp -d)"
xvfb_pid=""

cleanup() {
  if [ -n "$xvfb_pid" ]; then kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true; fi
  rm -rf "$out"
}
trap cleanup EXIT
trap 'exit 1' INT TERM

for f in "$main_exe" "$floor_exe"; do
  [ -x "$f" ] || { echo "callgrind.sh: $f is not built" >&2; exit 1; }
done
floor_glsl=()
[ -f "$glsl/ShadowMap.0.frag" ] && floor_glsl=("-glsl:$glsl")

exec 3> "$out/display"
Xvfb -displayfd 3 -screen 0 "$((width + 64))x$((height + 64))x24" -nolisten tcp 2>/dev/null &
xvfb_pid=$!
exec 3>&-
for _ in $(seq 100); do [ -s "$out/display" ] && break; sleep 0.1; done
[ -s "$out/display" ] || { echo "callgrind.sh: Xvfb did not start" >&2; exit 1; }
display=":$(head -n1 "$out/display")"

# run NAME EXE SYMBOL FRAMES [ARGS...]; SYMBOL "" collects everything.
run() {
  local name="$1" exe="$2" symbol="$3" frames="$4"
  shift 4
  local toggle=()
  [ -n "$symbol" ] && toggle=("--toggle-collect=$symbol")
  # One file per process (a helper the program forks writes its own); the program's
  # is the largest.
  DISPLAY="$display" LP_NUM_THREADS=4 timeout 1800 valgrind --tool=callgrind \
    --callgrind-out-file="$out/$name.%p.part" "${toggle[@]}" "$exe" -width:"$width" -height:"$height" \
    -quitafterframe:"$frames" -constantframetime -noerrormsgboxes "$@" > "$out/$name.log" 2>&1 ||
    { echo "callgrind.sh: $name failed:" >&2; tail -5 "$out/$name.log" >&2; return 1; }
  mv "$(ls -S "$out/$name".*.part | head -n1)" "$out/$name.cg"
}

# One plain run first, so that the effect's shader cache is warm: a compile inside one
# of the short/long pair would land in the difference.
DISPLAY="$display" "$main_exe" -width:"$width" -height:"$height" -quitafterframe:2 -constantframetime \
  -noerrormsgboxes > /dev/null 2>&1 || true

ours_symbol='dxut_core::RenderFrame()'
floor_symbol='*FloorRenderFrame*'
run ours_short "$main_exe" "$ours_symbol" "$short" &
p1=$!
run ours_long "$main_exe" "$ours_symbol" "$long" &
p2=$!
run floor_short "$floor_exe" "$floor_symbol" "$short" "${floor_glsl[@]}" &
p3=$!
run floor_long "$floor_exe" "$floor_symbol" "$long" "${floor_glsl[@]}" &
p4=$!
pids=("$p1" "$p2" "$p3" "$p4")
if [ "$all_threads" = all ]; then
  run ours_all_short "$main_exe" "" "$short" &
  pids+=($!)
  run ours_all_long "$main_exe" "" "$long" &
  pids+=($!)
  run floor_all_short "$floor_exe" "" "$short" "${floor_glsl[@]}" &
  pids+=($!)
  run floor_all_long "$floor_exe" "" "$long" "${floor_glsl[@]}" &
  pids+=($!)
fi
status=0
for p in "${pids[@]}"; do wait "$p" || status=1; done
[ "$status" -eq 0 ] || exit 1

# Exclusive Ir by object class: "ours runtime driver other".
by_object() {
  local exe="$1" file="$2"
  callgrind_annotate --inclusive=no --threshold=100 "$file" 2>/dev/null | awk -v exe="$exe" '
    /^ *[0-9,]+ \(/ && !/PROGRAM TOTALS/ {
      n = $1; gsub(",", "", n)
      obj = ""; if (match($0, /\[[^]]*\]$/)) obj = substr($0, RSTART + 1, RLENGTH - 2)
      name = $0; sub(/^ *[0-9,]+ +\([^)]*\) +/, "", name)
      if (obj == exe) ours += n
      else if (obj ~ /lib(c|stdc\+\+|m|gcc_s)\.so/ || obj ~ /ld-linux/ || (obj == "" && name ~ /^\.\//)) runtime += n
      else if (obj == "" || obj == "???" || obj ~ /(dri|LLVM|libGL|libEGL|libgallium|libglapi|libGLdispatch)/)
        driver += n
      else other += n
    }
    END { printf "%.0f %.0f %.0f %.0f\n", ours, runtime, driver, other }'
}

# Our functions by exclusive Ir per frame, the largest first.
top_functions() {
  local exe="$1" short_file="$2" long_file="$3" frames="$4"
  join -t $'\t' -j 1 <(fn_costs "$exe" "$long_file") <(fn_costs "$exe" "$short_file") |
    awk -F'\t' -v f="$frames" '{ d = ($2 - $3) / f; if (d > 0) printf "%12.0f  %s\n", d, $1 }' | sort -rn | head -12
}
fn_costs() {
  callgrind_annotate --inclusive=no --threshold=100 "$2" 2>/dev/null | awk -v exe="$1" '
    /^ *[0-9,]+ / && index($0, "[" exe "]") {
      n = $1; gsub(",", "", n)
      name = $0; sub(/^ *[0-9,]+ +\([^)]*\) +/, "", name); sub(/ \[[^]]*\]$/, "", name)
      printf "%s\t%s\n", name, n
    }' | sort -t $'\t' -k1,1
}

frames=$((long - short))
read -r os_ours os_rt os_drv os_oth < <(by_object "$main_exe" "$out/ours_short.cg")
read -r ol_ours ol_rt ol_drv ol_oth < <(by_object "$main_exe" "$out/ours_long.cg")
read -r fs_ours fs_rt fs_drv fs_oth < <(by_object "$floor_exe" "$out/floor_short.cg")
read -r fl_ours fl_rt fl_drv fl_oth < <(by_object "$floor_exe" "$out/floor_long.cg")

echo "callgrind: Ir per frame over frames $short..$long at ${width}x${height} (exclusive, by object)"
printf "%-8s %14s %14s %14s %14s\n" who ours runtime driver other
per() { echo $(( ($2 - $1) / frames )); }
printf "%-8s %14d %14d %14d %14d\n" ours "$(per "$os_ours" "$ol_ours")" "$(per "$os_rt" "$ol_rt")" \
  "$(per "$os_drv" "$ol_drv")" "$(per "$os_oth" "$ol_oth")"
printf "%-8s %14d %14d %14d %14d\n" floor "$(per "$fs_ours" "$fl_ours")" "$(per "$fs_rt" "$fl_rt")" \
  "$(per "$fs_drv" "$fl_drv")" "$(per "$fs_oth" "$fl_oth")"
echo "our own code per frame: $(per "$os_ours" "$ol_ours") Ir (floor's own code: $(per "$fs_ours" "$fl_ours") Ir)"
echo "largest functions of ours, Ir per frame:"
top_functions "$main_exe" "$out/ours_short.cg" "$out/ours_long.cg" "$frames"
if [ "$all_threads" = all ]; then
  total() { callgrind_annotate "$1" 2>/dev/null | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'; }
  ours_total=$(( ($(total "$out/ours_all_long.cg") - $(total "$out/ours_all_short.cg")) / frames ))
  floor_total=$(( ($(total "$out/floor_all_long.cg") - $(total "$out/floor_all_short.cg")) / frames ))
  echo "all threads, Ir per frame: ours $ours_total, floor $floor_total," \
    "ratio $(awk -v a="$ours_total" -v b="$floor_total" 'BEGIN { printf "%.4f", a / b }')"
fi
