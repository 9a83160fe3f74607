# shellcheck shell=bash
# Sourced by scripts/test.sh and .ci/run: each part of a run is timed, so that a run ends with a
# table of where its time went.
#   part NAME COMMAND [ARG...]   runs the command (a function too) and records its time; returns
#                                the command's status
#   print_parts [TITLE [FILE [START]]]
#                                the table of the parts in FILE (this script's by default): start
#                                (from START, this script's start by default) and minutes of each
# The parts go to a file of this script's own. When QUILLON_TIMES names a file (a path from the
# checkout's top folder, so that it is the same file inside a root of scripts/debian.sh), each
# part is added there too, named with QUILLON_TIMES_LEG in front: .ci/run gathers its legs' parts
# this way.
timing_file=$(mktemp)
timing_start=$(date +%s)
trap 'rm -f "$timing_file"' EXIT

part() {
    local name=$1 start status=0
    shift
    start=$(date +%s)
    "$@" || status=$?
    local line
    line=$(printf '%s\t%s\t%s\t%s' "$name" "$start" "$(($(date +%s) - start))" "$status")
    echo "$line" >>"$timing_file"
    if [[ -n ${QUILLON_TIMES:-} ]]; then
        echo "${QUILLON_TIMES_LEG:+$QUILLON_TIMES_LEG: }$line" >>"$QUILLON_TIMES"
    fi
    return "$status"
}

print_parts() {
    local title=${1:-Where the time went} file=${2:-$timing_file} start=${3:-$timing_start}
    echo "=== ${title} (minutes; parts side by side overlap) ==="
    printf '  %-36s %7s %7s  %s\n' part starts takes result
    sort -t $'\t' -k2,2n "$file" | while IFS=$'\t' read -r name begun took status; do
        printf '  %-36s %7.1f %7.1f  %s\n' "$name" "$(((begun - start) / 6))e-1" \
            "$((took / 6))e-1" "$( ((status == 0)) && echo ok || echo "failed ($status)")"
    done
    printf '  %-36s %7s %7.1f\n' "whole run" "" "$((($(date +%s) - start) / 6))e-1"
}
