#!/usr/bin/env bash
# appstreamcli validate or validate-tree, strictly and without the network:
#   tests/support/appstream-validate.sh validate FILE | validate-tree DIR
# AppStream 1.0 (Debian 13) also reports what the metadata cannot give or keeps
# for Debian 12's 0.16 on purpose, and counts those as pedantic here: no
# homepage (Veloria has none to name), and <developer_name>, which 1.0
# deprecates for <developer> but which 0.16 alone understands. 0.16 knows
# neither tag and would refuse to override them.
set -eu
command=$1
shift
overrides=()
case "$(appstreamcli --version)" in
*"version: 0."*) ;;
*) overrides=(--override=url-homepage-missing=pedantic,developer-name-tag-deprecated=pedantic,developer-info-missing=pedantic) ;;
esac
exec appstreamcli "$command" --no-net --strict "${overrides[@]}" "$@"
