#!/usr/bin/env bash
# Installs the Debian packages that are missing (as root, or with sudo).
#   deps.sh run    what building and running the programs need
#   deps.sh test   that, and what the tests need
# The lists are scripts/packages/*.txt: run*.txt for running, test*.txt
# for the tests; one package a line, "#" starts a comment.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
mode="${1:-run}"
lists=("$here"/packages/run*.txt)
[ "$mode" = test ] && lists+=("$here"/packages/test*.txt)

mapfile -t packages < <(sed -e 's/#.*//' -e 's/[[:space:]]//g' "${lists[@]}" | grep -v '^$' | sort -u)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
