#!/usr/bin/env bash
# Converts the whole of freedoom2.wad with --mod-sprites (monster collections
# for every level) and without, and prints both wall times, peak memory and
# their ratio; the target is a ratio of at most 3.
#
#   bench/convert_freedoom2_sprites.sh [path/to/zev-convert] [path/to/freedoom2.wad]
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${1:-build/zev-convert}
wad=${2:-/usr/share/games/doom/freedoom2.wad}
for need in /usr/bin/time "$bin" "$wad"; do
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

# The best of three runs of each, so that page cache and machine load weigh
# the same on both.
best() {
    local s kb best_s="" best_kb=""
    for _ in 1 2 3; do
        read -r s kb < <(measure "$@")
        if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
            best_s=$s
            best_kb=$kb
        fi
    done
    echo "$best_s $best_kb"
}

read -r plain_s plain_kb < <(best "$bin" "$wad" "$work/plain.sceA")
read -r spr_s spr_kb < <(best "$bin" "$wad" "$work/sprites.sceA" --mod-sprites --no-iwad-search)

awk -v ps="$plain_s" -v pk="$plain_kb" -v ss="$spr_s" -v sk="$spr_kb" 'BEGIN {
    printf "plain          %6.2f s  %7.1f MiB\n", ps, pk / 1024
    printf "--mod-sprites  %6.2f s  %7.1f MiB\n", ss, sk / 1024
    printf "time ratio     %6.2f (target <= 3.0)\n", (ps > 0 ? ss / ps : 0)
}'
