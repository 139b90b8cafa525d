# Sourced by the bench scripts.

# Stops with "missing: X" unless each argument is a command on the search
# path or an existing file.
require() {
    local need
    for need in "$@"; do
        if ! command -v "$need" >/dev/null 2>&1 && [ ! -e "$need" ]; then
            echo "missing: $need" >&2
            exit 1
        fi
    done
}

# A scratch folder in $work, removed when the script ends.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
