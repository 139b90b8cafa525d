#!/usr/bin/env bash
# Converts the Freedoom IWADs and the fixture PK3s with the current build and
# with an earlier commit, and compares the outputs byte for byte: the map
# files, the --list lines and the progress lines (sorted, since workers print
# in the order maps finish).
#
#   bench/compare_outputs.sh <earlier-commit> [path/to/zev-convert]
#
# With zdbsp and python3 at hand, made inputs join them: MAP12 of
# freedoom2.wad tiled 1x1 to 4x4 (bench/tile_map.py, UDMF, nodes by zdbsp)
# and the UDMF maps of light.pk3 with nodes by zdbsp; freedoom2.wad is also
# converted with the BSP floor pieces (QV_BSP_PIECES=1).
#
# The earlier commit is built once into a cache folder (ZEV_COMPARE_CACHE,
# default a folder under the system's temporary folder) and reused while that
# commit stays the same; so are the made inputs. Exit status 0 when
# everything matches, 1 otherwise.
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

made="$cache/inputs"
doom2=$(realpath /usr/share/games/doom/freedoom2.wad 2>/dev/null || true)
if command -v zdbsp >/dev/null && command -v python3 >/dev/null && [ -f "$doom2" ]; then
    mkdir -p "$made"
    for n in 1 2 3 4; do
        if [ ! -e "$made/tile$n.wad" ]; then
            python3 bench/tile_map.py "$doom2" MAP12 "$n" "$made/raw.wad"
            zdbsp -t -o "$made/tile$n.wad" "$made/raw.wad" >/dev/null 2>&1
            rm -f "$made/raw.wad"
        fi
        inputs+=("$made/tile$n.wad")
    done
    if [ -f ../shared/fixtures/light.pk3 ]; then
        if ! ls "$made"/light-*.wad >/dev/null 2>&1; then
            python3 - ../shared/fixtures/light.pk3 "$made" <<'EOF'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    if i.filename.startswith("maps/") and i.filename.endswith(".wad"):
        open("%s/raw-%s" % (sys.argv[2], i.filename[5:]), "wb").write(z.read(i))
EOF
            for raw in "$made"/raw-*.wad; do
                zdbsp -t -o "$made/light-${raw##*/raw-}" "$raw" >/dev/null 2>&1
                rm -f "$raw"
            done
        fi
        inputs+=("$made"/light-*.wad)
    fi
else
    echo "note: no zdbsp or python3: the made inputs are left out" >&2
fi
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
        local variants=(plain scale64)
        [ "$f" = "$doom2" ] && variants+=(bsp)
        for variant in "${variants[@]}"; do
            local args=() env=()
            [ "$variant" = scale64 ] && args=(--scale 64)
            [ "$variant" = bsp ] && env=(QV_BSP_PIECES=1)
            local rc=0
            (cd "$dir" && env "${env[@]}" "$exe" "$f" "$n.$variant.sceA" "${args[@]}" >"$n.$variant.out" 2>"$n.$variant.err") || rc=$?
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
