#!/usr/bin/env bash
# Runs tight ACS p-code loops in the interpreter under the engine's Lua and
# prints instructions per second and the headroom over the per-instance
# budget (20,000 instructions a tick at 30 ticks a second).
#
#   bench/acs_vm.sh [ticks per run]
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v lua5.2 >/dev/null 2>&1; then
    echo "missing: lua5.2 (scripts/setup installs it)" >&2
    exit 1
fi
exec lua5.2 bench/acs_vm.lua "$@"
