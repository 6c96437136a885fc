# What the install checks share (tests/tst_install.sh on a throw-away prefix,
# tests/installed.sh on a fresh system): each check prints a PASS or FAIL
# line, failures are counted, and the script ends with their total. Sourced,
# from beside the script that uses it (tools/fresh-root copies tests/ whole).
# shellcheck shell=bash

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "PASS: $*"; }
check() { # check DESCRIPTION COMMAND...: passes when COMMAND succeeds
    local what=$1
    shift
    if "$@"; then pass "$what"; else fail "$what"; fi
}
# Prints the total and returns 0 when nothing failed: the script's last line.
totals() {
    echo "Totals: $failures failed"
    [ "$failures" = 0 ]
}
