#!/usr/bin/env bash
# Converts a fixed set of inputs and keeps the map files and summary lines, or
# compares them byte for byte with ones kept before: the check that a speed
# change leaves every output as it was.
#
#   bench/same_output.sh make  <dir> [path/to/zev-convert]   keep outputs in <dir>
#   bench/same_output.sh check <dir> [path/to/zev-convert]   compare with <dir>
#
# Inputs: the Freedoom IWADs (also with another scale and with the BSP floor
# pieces), the fixture PK3s, the UDMF maps of light.pk3 with nodes by zdbsp,
# and MAP12 of freedoom2.wad tiled 1x1 to 4x4 (UDMF, nodes by zdbsp). The
# made inputs are kept in <dir>/inputs and reused.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:?usage: same_output.sh make|check <dir> [zev-convert]}
dir=${2:?usage: same_output.sh make|check <dir> [zev-convert]}
bin=$(realpath "${3:-build/zev-convert}")
doom=/usr/share/games/doom
fixtures=../shared/fixtures
for need in zdbsp python3 "$bin" "$doom/freedoom2.wad"; do
    if ! command -v "$need" >/dev/null 2>&1 && [ ! -e "$need" ]; then
        echo "missing: $need" >&2
        exit 1
    fi
done

mkdir -p "$dir/inputs"
inputs=$(realpath "$dir/inputs")
for n in 1 2 3 4; do
    if [ ! -e "$inputs/tile$n.wad" ]; then
        python3 bench/tile_map.py "$doom/freedoom2.wad" MAP12 "$n" "$inputs/raw$n.wad"
        zdbsp -t -o "$inputs/tile$n.wad" "$inputs/raw$n.wad" >/dev/null 2>&1
        rm -f "$inputs/raw$n.wad"
    fi
done
if [ -e "$fixtures/light.pk3" ] && [ ! -e "$inputs/light-map01.wad" ]; then
    python3 - "$fixtures/light.pk3" "$inputs" <<'EOF'
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1])
for i in z.infolist():
    if i.filename.startswith("maps/") and i.filename.endswith(".wad"):
        name = i.filename[5:-4]
        open("%s/raw-light-%s.wad" % (sys.argv[2], name), "wb").write(z.read(i))
EOF
    for raw in "$inputs"/raw-light-*.wad; do
        zdbsp -t -o "$inputs/${raw##*/raw-}" "$raw" >/dev/null 2>&1
        rm -f "$raw"
    done
fi

# name, then the arguments and environment of one conversion.
jobs=()
for w in freedoom1 freedoom2 freedm; do
    [ -e "$doom/$w.wad" ] && jobs+=("$w|$doom/$w.wad|")
done
jobs+=("freedoom2-scale|$doom/freedoom2.wad|--scale 5.5")
jobs+=("freedoom2-bsp|$doom/freedoom2.wad|QV_BSP_PIECES=1")
for p in "$fixtures"/*.pk3; do
    jobs+=("$(basename "$p" .pk3)|$p|")
done
for w in "$inputs"/light-*.wad "$inputs"/tile*.wad; do
    [ -e "$w" ] && jobs+=("$(basename "$w" .wad)|$w|")
done

out=$dir
if [ "$mode" = check ]; then
    out=$(mktemp -d)
    trap 'rm -rf "$out"' EXIT
fi
failed=0
for j in "${jobs[@]}"; do
    IFS='|' read -r name input extra <<<"$j"
    env=() args=()
    case "$extra" in
        QV_*) env=("$extra") ;;
        "") ;;
        *) read -ra args <<<"$extra" ;;
    esac
    set +e
    env "${env[@]}" "$bin" "$input" "$out/$name.sceA" "${args[@]}" >"$out/$name.raw" 2>/dev/null
    echo "exit $?" >>"$out/$name.raw"
    set -e
    # Maps finish in any order on several workers.
    sed "s|$out/||g" "$out/$name.raw" | sort >"$out/$name.log"
    rm "$out/$name.raw"
    if [ "$mode" = check ]; then
        for f in "$name.sceA" "$name.log"; do
            if [ -e "$dir/$f" ] || [ -e "$out/$f" ]; then
                if ! cmp -s "$dir/$f" "$out/$f"; then
                    echo "DIFFERS: $f"
                    failed=1
                fi
            fi
        done
    fi
done
if [ "$mode" = check ]; then
    [ $failed -eq 0 ] && echo "same output: ${#jobs[@]} conversions"
    exit $failed
fi
echo "kept ${#jobs[@]} conversions in $dir"
