#!/usr/bin/env bash
# appstreamcli's findings on Veloria's metadata, judged alike on AppStream 0.16
# (Debian 12) and 1.x (Debian 13 and 14), without the network:
#   tests/support/appstream-validate.sh validate FILE | validate-tree DIR
#       strictly: any error, warning or info fails;
#   tests/support/appstream-validate.sh lintian DIR
#       validate-tree as lintian runs it on an unpacked package (not strict):
#       any error or warning fails.
# Every finding is printed. Two are known and pass, each only where that
# release's tool reports it:
# - 1.x: url-homepage-missing, a warning: Veloria has no homepage to name yet,
#   and lintian on Debian 13 and 14 says appstream-metadata-validation-failed
#   for it until there is one;
# - 0.16: unknown-tag developer, an info: the <developer> block came with
#   AppStream 1.0, and 0.16 passes over it.
# The findings are read from the text report, whose lines ("W: ID:LINE: TAG
# HINT") both releases print alike; the YAML report is written in block style
# by 0.16 and in flow style by 1.1 and later.
set -eu
case "${1:-}" in
validate | validate-tree) command=$1 strict=--strict counted="E W I" ;;
lintian) command=validate-tree strict= counted="E W" ;;
*) echo "usage: $0 validate FILE | validate-tree DIR | lintian DIR" >&2; exit 2 ;;
esac
shift
case "$(appstreamcli --version)" in
*"version: 0."*) known="unknown-tag developer" ;;
*) known="url-homepage-missing" ;;
esac
if [ "$command" = validate-tree ] && ! compgen -G "$1/share/metainfo/*.xml" >/dev/null &&
    ! compgen -G "$1/usr/share/metainfo/*.xml" >/dev/null; then
    echo "no metadata in $1" >&2
    exit 1
fi

status=0
output=$(appstreamcli "$command" --no-net $strict "$@" 2>&1) || status=$?
echo "$output"
[ "$status" = 0 ] && exit 0
# appstreamcli did not pass it: it passes here when each finding that counts
# is a known one.
unexplained=0
counting=0
while read -r severity tag hint; do
    severity=${severity%:}
    [[ " $counted " == *" $severity "* ]] || continue
    counting=1
    if [ "$tag${hint:+ $hint}" = "$known" ]; then
        echo "($severity $tag${hint:+ $hint}: known, passes here)"
    else
        unexplained=1
    fi
done < <(sed -n 's/^ *\([EWIP]:\) [^ ]*: \([a-z0-9-]*\)\( \(.*\)\)\{0,1\}$/\1 \2 \4/p' <<<"$output")
[ "$counting" = 1 ] && [ "$unexplained" = 0 ]
