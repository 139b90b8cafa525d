#!/usr/bin/env bash
# Converts the Freedoom IWADs and the fixture PK3s with the current build and
# with an earlier commit, and compares the outputs byte for byte: the map
# files, the --list lines and the progress lines (sorted, since workers print
# in the order maps finish).
#
#   bench/compare_outputs.sh <earlier-commit> [path/to/zev-convert]
#
# The earlier commit is built once into a cache folder (ZEV_COMPARE_CACHE,
# default a folder under the system's temporary folder) and reused while that
# commit stays the same. Exit status 0 when everything matches, 1 otherwise.
set -euo pipefail
cd "$(dirname "$0")/.."

if [ $# -lt 1 ]; then
    echo "usage: bench/compare_outputs.sh <earlier-commit> [path/to/zev-convert]" >&2
    exit 2
fi
base=$(git rev-parse --verify "$1^{commit}")
bin=$(realpath "${2:-build/zev-convert}")
if [ ! -x "$bin" ]; then
    echo "missing: $bin" >&2
    exit 1
fi

inputs=()
for f in /usr/share/games/doom/freedoom1.wad /usr/share/games/doom/freedoom2.wad \
         /usr/share/games/doom/freedm.wad ../shared/fixtures/*.pk3; do
    [ -f "$f" ] && inputs+=("$(realpath "$f")")
done
if [ ${#inputs[@]} -eq 0 ]; then
    echo "missing: the Freedoom IWADs (Debian package freedoom) and ../shared/fixtures" >&2
    exit 1
fi

cache=${ZEV_COMPARE_CACHE:-${TMPDIR:-/tmp}/zev-compare-$(id -u)}
ref="$cache/$base"
if [ ! -x "$ref/build/zev-convert" ]; then
    rm -rf "$ref"
    mkdir -p "$cache"
    mkdir -p "$ref"
    git archive "$base" | tar -x -C "$ref"
    cmake -S "$ref" -B "$ref/build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$ref/build" -j6 --target zev-convert >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs one binary over every input into folder $2; each run also once with
# a scale that the fit limit lowers on big maps.
outputs() {
    local exe=$1 dir=$2
    mkdir -p "$dir"
    for f in "${inputs[@]}"; do
        local n
        n=$(basename "$f")
        n=${n%.*}
        for variant in plain scale64; do
            local args=()
            [ "$variant" = scale64 ] && args=(--scale 64)
            local rc=0
            (cd "$dir" && "$exe" "$f" "$n.$variant.sceA" "${args[@]}" >"$n.$variant.out" 2>"$n.$variant.err") || rc=$?
            echo "exit $rc" >>"$dir/$n.$variant.out"
            sort -o "$dir/$n.$variant.out" "$dir/$n.$variant.out"
            sort -o "$dir/$n.$variant.err" "$dir/$n.$variant.err"
        done
        "$exe" --list "$f" >"$dir/$n.list" 2>&1 || echo "exit $?" >>"$dir/$n.list"
    done
}

outputs "$ref/build/zev-convert" "$work/before"
outputs "$bin" "$work/after"

status=0
for f in $(cd "$work/before" && ls); do
    if [ ! -e "$work/after/$f" ]; then
        echo "differs: $f (missing now)"
        status=1
    elif ! cmp -s "$work/before/$f" "$work/after/$f"; then
        echo "differs: $f"
        status=1
    fi
done
for f in $(cd "$work/after" && ls); do
    if [ ! -e "$work/before/$f" ]; then
        echo "differs: $f (new now)"
        status=1
    fi
done
if [ $status -eq 0 ]; then
    echo "same bytes: $(cd "$work/after" && ls | wc -l) files from ${#inputs[@]} inputs against ${base:0:12}"
fi
exit $status
