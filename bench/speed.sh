#!/usr/bin/env bash
# Cost of converting against Debian zdbsp's node build of the same input:
# wall time, CPU time (user + system) and peak memory.
#
#   bench/speed.sh [runs] [path/to/zev-convert]
#
#   freedoom2.wad whole, default workers and one worker, against zdbsp
#   MAP12 alone against zdbsp -m MAP12; MAP07 alone
#   MAP12 tiled 4 x 4 (UDMF, nodes by zdbsp) against MAP12 tiled 1 x 1
#
# The two commands of a comparison run in turn, `runs` times each (after one
# warm-up each, so that both read from the page cache); each figure is a
# median, and each ratio the median of the ratios of runs made side by side,
# so that a burst of load on a shared machine weighs on both sides alike.
# The tiled inputs are made at run time in a temporary folder (or in
# $SPEED_INPUTS, where they are kept and reused).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-5}
bin=$(realpath "${2:-build/zev-convert}")
wad=/usr/share/games/doom/freedoom2.wad
. bench/common.sh
require /usr/bin/time zdbsp python3 "$bin" "$wad"
inputs=${SPEED_INPUTS:-$work}
mkdir -p "$inputs"
for n in 1 4; do
    if [ ! -e "$inputs/tile$n.wad" ]; then
        python3 bench/tile_map.py "$wad" MAP12 "$n" "$work/raw$n.wad"
        zdbsp -t -o "$inputs/tile$n.wad" "$work/raw$n.wad" >/dev/null 2>&1
        rm -f "$work/raw$n.wad"
    fi
done

# One run under GNU time, appended to file $1 as "wall cpu kilobytes".
once() {
    local into=$1
    shift
    /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>&1 || true
    awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }' "$work/time" >>"$into"
}

# Medians of a file of runs: "wall cpu kilobytes".
medians() {
    awk '{ w[NR] = $1; c[NR] = $2; m[NR] = $3 }
        function median(a, n,    i, j, t) {
            for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        END { printf "%.3f %.3f %d\n", median(w, NR), median(c, NR), median(m, NR) }' "$1"
}

# Median ratio of column $3 (1 wall, 2 cpu, 3 memory) of run files $1 / $2,
# line by line.
ratio_of() {
    paste -d' ' "$1" "$2" | awk -v k="$3" '{ r[NR] = ($(k + 3) > 0 ? $k / $(k + 3) : 0) }
        END {
            for (i = 1; i <= NR; ++i) for (j = i + 1; j <= NR; ++j) if (r[j] < r[i]) { t = r[i]; r[i] = r[j]; r[j] = t }
            printf "%.2f\n", NR % 2 ? r[(NR + 1) / 2] : (r[NR / 2] + r[NR / 2 + 1]) / 2
        }'
}

# Runs two commands in turn: pair <name> <command a ...> -- <command b ...>;
# the runs go to $work/<name>.a and $work/<name>.b.
pair() {
    local name=$1
    shift
    local a=() b=()
    while [ "$1" != -- ]; do
        a+=("$1")
        shift
    done
    shift
    b=("$@")
    : >"$work/$name.a"
    : >"$work/$name.b"
    "${a[@]}" >/dev/null 2>&1 || true
    "${b[@]}" >/dev/null 2>&1 || true
    for ((r = 0; r < runs; ++r)); do
        once "$work/$name.a" "${a[@]}"
        once "$work/$name.b" "${b[@]}"
    done
}

pair whole "$bin" "$wad" "$work/out.sceA" -- zdbsp -o "$work/nodes.wad" "$wad"
pair serial env QV_SERIAL=1 "$bin" "$wad" "$work/out.sceA" -- zdbsp -o "$work/nodes.wad" "$wad"
pair map12 "$bin" "$wad" "$work/out.sceA" MAP12 -- zdbsp -m MAP12 -o "$work/nodes.wad" "$wad"
pair map07 "$bin" "$wad" "$work/out.sceA" MAP07 -- zdbsp -m MAP07 -o "$work/nodes.wad" "$wad"
pair tiles "$bin" "$inputs/tile4.wad" "$work/out.sceA" -- "$bin" "$inputs/tile1.wad" "$work/out.sceA"

row() { # label, file of runs
    read -r w c k < <(medians "$2")
    awk -v l="$1" -v w="$w" -v c="$c" -v k="$k" \
        'BEGIN { printf "%-36s %7.3f s wall %7.3f s CPU %8.1f MiB\n", l, w, c, k / 1024 }'
}
line() { # label, value, target
    printf "  %-42s %6s   (target %s)\n" "$1" "$2" "$3"
}

echo "medians of $runs runs"
row "zev-convert freedoom2.wad" "$work/whole.a"
row "zev-convert freedoom2.wad, 1 worker" "$work/serial.a"
row "zdbsp freedoom2.wad" "$work/whole.b"
row "zev-convert freedoom2.wad MAP12" "$work/map12.a"
row "zdbsp -m MAP12" "$work/map12.b"
row "zev-convert freedoom2.wad MAP07" "$work/map07.a"
row "zev-convert MAP12 tiled 1x1" "$work/tiles.b"
row "zev-convert MAP12 tiled 4x4" "$work/tiles.a"
echo "ratios (medians of side-by-side runs)"
line "freedoom2 CPU / zdbsp CPU" "$(ratio_of "$work/whole.a" "$work/whole.b" 2)" "<= 1.0"
line "freedoom2 wall / zdbsp wall" "$(ratio_of "$work/whole.a" "$work/whole.b" 1)" "<= 0.35"
line "freedoom2 1 worker wall / zdbsp wall" "$(ratio_of "$work/serial.a" "$work/serial.b" 1)" "-"
line "freedoom2 peak MiB" "$(medians "$work/whole.a" | awk '{ printf "%.1f", $3 / 1024 }')" "<= 96"
line "MAP12 wall / zdbsp -m MAP12 wall" "$(ratio_of "$work/map12.a" "$work/map12.b" 1)" "<= 1.0"
line "MAP12 CPU / zdbsp -m MAP12 CPU" "$(ratio_of "$work/map12.a" "$work/map12.b" 2)" "-"
line "MAP07 wall s" "$(medians "$work/map07.a" | awk '{ print $1 }')" "<= 0.05"
line "4x4 tiling CPU / 1x1 CPU" "$(ratio_of "$work/tiles.a" "$work/tiles.b" 2)" "<= 18"
line "4x4 tiling wall / 1x1 wall" "$(ratio_of "$work/tiles.a" "$work/tiles.b" 1)" "-"
