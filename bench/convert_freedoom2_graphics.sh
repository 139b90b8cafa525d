#!/usr/bin/env bash
# Converts the whole of freedoom2.wad plainly, with --custom-textures, with
# --mod-sprites and with both (the game graphics from the WAD itself, no IWAD
# search), and prints the wall time and peak memory of each and its time
# ratio to the plain conversion; the target is a ratio of at most 3.
#
#   bench/convert_freedoom2_graphics.sh [path/to/zev-convert] [path/to/freedoom2.wad] [runs]
#
# Each figure is the best of `runs` runs (3 by default), so that page cache
# and machine load weigh the same on all of them.
set -euo pipefail
cd "$(dirname "$0")/.."

bin=${1:-build/zev-convert}
wad=${2:-/usr/share/games/doom/freedoom2.wad}
runs=${3:-3}
. bench/common.sh
require /usr/bin/time "$bin" "$wad"

# Runs a command under GNU time; prints "seconds kilobytes".
measure() {
    /usr/bin/time -f '%e %M' -o "$work/time" "$@" >/dev/null 2>&1
    cat "$work/time"
}

best() {
    local s kb best_s="" best_kb=""
    for ((k = 0; k < runs; ++k)); do
        read -r s kb < <(measure "$@")
        if [ -z "$best_s" ] || awk -v a="$s" -v b="$best_s" 'BEGIN { exit !(a < b) }'; then
            best_s=$s
            best_kb=$kb
        fi
    done
    echo "$best_s $best_kb"
}

read -r plain_s plain_kb < <(best "$bin" "$wad" "$work/plain.sceA")
report() {
    awk -v name="$1" -v s="$2" -v kb="$3" -v ps="$plain_s" 'BEGIN {
        printf "%-34s %6.2f s  %7.1f MiB", name, s, kb / 1024
        if (name != "plain") printf "  ratio %5.2f (target <= 3.0)", (ps > 0 ? s / ps : 0)
        printf "\n"
    }'
}
report plain "$plain_s" "$plain_kb"
for flags in "--custom-textures" "--mod-sprites" "--custom-textures --mod-sprites"; do
    # shellcheck disable=SC2086
    read -r s kb < <(best "$bin" "$wad" "$work/out.sceA" $flags --no-iwad-search)
    report "$flags" "$s" "$kb"
done
