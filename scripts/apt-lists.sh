# shellcheck shell=bash
# Sourced by scripts/deps.sh and scripts/debian.sh, which install packages with apt-get, with sudo
# (an array, empty when running as root) already set.
# A desktop that has just started often runs its unattended upgrades for some minutes; apt-get
# then waits for the package manager's lock (up to 20 minutes) instead of failing at once.
lock_wait=(-o DPkg::Lock::Timeout=1200)

# apt-get update does not wait for the package lists' lock (the timeout covers dpkg's lock
# only), so while another package manager holds it the update is tried again, for as long as
# the install would wait.
update_lists() {
    local errors waited=0
    errors=$(mktemp)
    until "${sudo[@]}" env LC_ALL=C apt-get "${lock_wait[@]}" update -qq 2>"$errors"; do
        if ! grep -q '^E: Could not get lock' "$errors" || ((waited >= 1200)); then
            cat "$errors" >&2
            rm -f "$errors"
            return 1
        fi
        ((waited > 0)) || echo "Waiting for another package manager to release the package lists"
        sleep 5
        waited=$((waited + 5))
    done
    cat "$errors" >&2
    rm -f "$errors"
}
