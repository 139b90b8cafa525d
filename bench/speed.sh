#!/usr/bin/env bash
# Cost of converting against Debian zdbsp's node build of the same input, in
# one run: wall time, CPU time (user + system) and peak memory, each the
# median of several runs.
#
#   bench/speed.sh [runs] [path/to/zev-convert]
#
#   freedoom2.wad whole, default workers and one worker, against zdbsp
#   MAP12 alone against zdbsp -m MAP12; MAP07 alone
#   MAP12 tiled 4 x 4 (UDMF, nodes by zdbsp) against MAP12 tiled 1 x 1
#
# The tiled inputs are made at run time in a temporary folder (or in
# $SPEED_INPUTS, where they are kept and reused).
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-3}
bin=$(realpath "${2:-build/zev-convert}")
wad=/usr/share/games/doom/freedoom2.wad
for need in /usr/bin/time zdbsp python3 "$bin" "$wad"; do
    if ! command -v "$need" >/dev/null 2>&1 && [ ! -e "$need" ]; then
        echo "missing: $need" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
inputs=${SPEED_INPUTS:-$work}
mkdir -p "$inputs"
for n in 1 4; do
    if [ ! -e "$inputs/tile$n.wad" ]; then
        python3 bench/tile_map.py "$wad" MAP12 "$n" "$work/raw$n.wad"
        zdbsp -t -o "$inputs/tile$n.wad" "$work/raw$n.wad" >/dev/null 2>&1
        rm -f "$work/raw$n.wad"
    fi
done

# Runs a command `runs` times under GNU time (after one warm-up that brings
# its input into the page cache); prints the medians "wall cpu kilobytes".
measure() {
    "$@" >/dev/null 2>&1 || true
    : >"$work/all"
    for ((r = 0; r < runs; ++r)); do
        /usr/bin/time -f '%e %U %S %M' -o "$work/time" "$@" >/dev/null 2>&1
        cat "$work/time" >>"$work/all"
    done
    awk '{ w[NR] = $1; c[NR] = $2 + $3; m[NR] = $4 }
        function median(a, n,    i, j, t) {
            for (i = 1; i <= n; ++i) for (j = i + 1; j <= n; ++j) if (a[j] < a[i]) { t = a[i]; a[i] = a[j]; a[j] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        END { printf "%.3f %.3f %d\n", median(w, NR), median(c, NR), median(m, NR) }' "$work/all"
}

row() { # label wall cpu kilobytes
    awk -v l="$1" -v w="$2" -v c="$3" -v k="$4" \
        'BEGIN { printf "%-34s %7.3f s wall %7.3f s CPU %8.1f MiB\n", l, w, c, k / 1024 }'
}
ratio() { # label value reference target
    awk -v l="$1" -v v="$2" -v r="$3" -v t="$4" \
        'BEGIN { printf "  %-40s %6.2f   (target %s)\n", l, (r > 0 ? v / r : 0), t }'
}

read -r zw zc zk < <(measure "$bin" "$wad" "$work/out.sceA")
read -r sw sc sk < <(measure env QV_SERIAL=1 "$bin" "$wad" "$work/out.sceA")
read -r dw dc dk < <(measure zdbsp -o "$work/nodes.wad" "$wad")
read -r z12w z12c z12k < <(measure "$bin" "$wad" "$work/out.sceA" MAP12)
read -r d12w d12c d12k < <(measure zdbsp -m MAP12 -o "$work/nodes.wad" "$wad")
read -r z07w z07c z07k < <(measure "$bin" "$wad" "$work/out.sceA" MAP07)
read -r t1w t1c t1k < <(measure "$bin" "$inputs/tile1.wad" "$work/out.sceA")
read -r t4w t4c t4k < <(measure "$bin" "$inputs/tile4.wad" "$work/out.sceA")

echo "median of $runs runs"
row "zev-convert freedoom2.wad" "$zw" "$zc" "$zk"
row "zev-convert freedoom2.wad, 1 worker" "$sw" "$sc" "$sk"
row "zdbsp freedoom2.wad" "$dw" "$dc" "$dk"
row "zev-convert MAP12" "$z12w" "$z12c" "$z12k"
row "zdbsp -m MAP12" "$d12w" "$d12c" "$d12k"
row "zev-convert MAP07" "$z07w" "$z07c" "$z07k"
row "zev-convert MAP12 tiled 1x1" "$t1w" "$t1c" "$t1k"
row "zev-convert MAP12 tiled 4x4" "$t4w" "$t4c" "$t4k"
echo "ratios"
ratio "freedoom2 CPU / zdbsp CPU" "$zc" "$dc" "<= 1.0"
ratio "freedoom2 wall / zdbsp wall" "$zw" "$dw" "<= 0.35"
ratio "freedoom2 1 worker wall / zdbsp wall" "$sw" "$dw" "-"
ratio "freedoom2 peak / zdbsp peak" "$zk" "$dk" "-"
awk -v k="$zk" 'BEGIN { printf "  %-40s %6.1f   (target <= 96 MiB)\n", "freedoom2 peak MiB", k / 1024 }'
ratio "MAP12 wall / zdbsp -m MAP12 wall" "$z12w" "$d12w" "<= 1.0"
ratio "MAP12 CPU / zdbsp -m MAP12 CPU" "$z12c" "$d12c" "-"
awk -v w="$z07w" 'BEGIN { printf "  %-40s %6.3f   (target <= 0.05 s)\n", "MAP07 wall s", w }'
ratio "4x4 tiling CPU / 1x1 CPU" "$t4c" "$t1c" "<= 18"
ratio "4x4 tiling wall / 1x1 wall" "$t4w" "$t1w" "-"
