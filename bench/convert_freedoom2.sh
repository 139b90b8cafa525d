#!/usr/bin/env bash
# Converts the whole of freedoom2.wad and compares wall time and peak memory
# with Debian zdbsp's node build of the same WAD, in one run.
#
#   bench/convert_freedoom2.sh [path/to/zev-convert] [path/to/freedoom2.wad]
#
# Prints one line per tool and the ratios; the targets are a time ratio of at
# most 1.0 and a peak of at most 256 MiB.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${1:-build/zev-convert}
wad=${2:-/usr/share/games/doom/freedoom2.wad}
for need in /usr/bin/time zdbsp "$bin" "$wad"; do
    if ! command -v "$need" >/dev/null 2>&1 && [ ! -e "$need" ]; then
        echo "missing: $need" >&2
        exit 1
    fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs a command under GNU time; prints "seconds kilobytes".
measure() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
    cat "$work/time"
}

# One warm-up of each, so that both read the WAD from the page cache.
measure "$bin" "$wad" "$work/warm.sceA" >/dev/null
measure zdbsp -o "$work/warm.wad" "$wad" >/dev/null

read -r zev_s zev_kb < <(measure "$bin" "$wad" "$work/out.sceA")
read -r zdbsp_s zdbsp_kb < <(measure zdbsp -o "$work/nodes.wad" "$wad")

awk -v zs="$zev_s" -v zk="$zev_kb" -v ds="$zdbsp_s" -v dk="$zdbsp_kb" 'BEGIN {
    printf "zev-convert  %6.2f s  %7.1f MiB\n", zs, zk / 1024
    printf "zdbsp        %6.2f s  %7.1f MiB\n", ds, dk / 1024
    printf "time ratio   %6.2f (target <= 1.0)\n", (ds > 0 ? zs / ds : 0)
    printf "peak memory  %6.1f MiB (target <= 256)\n", zk / 1024
}'
