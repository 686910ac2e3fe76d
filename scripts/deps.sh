#!/usr/bin/env bash
# Installs the Debian packages that are missing (as root, or with sudo).
#   deps.sh run    what building and running the programs need
#   deps.sh test   that, and what the tests need
# The lists are scripts/packages/*.txt: run*.txt for running, test*.txt
# for the tests; one package a line, "#" starts a comment. Then the npm
# packages of lab/web/package-lock.json: the terminal built into the lab's
# server, and for the tests the browser driver and the accessibility checks.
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
# Debian's nodejs comes without npm; other builds of nodejs carry their own.
command -v npm >/dev/null 2>&1 || missing+=(npm)

if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  echo "Installing: ${missing[*]}" >&2
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The npm packages, exactly as the lock file names them, when they are not
# there yet (or the lock file changed since).
web="$here/../lab/web"
npm_flags=(--no-audit --no-fund --loglevel=error)
[ "$mode" = test ] || npm_flags+=(--omit=dev)
current() { [ -f "$web/node_modules/.instalado-$1" ] && [ "$web/node_modules/.instalado-$1" -nt "$web/package-lock.json" ]; }
# A test install holds everything a run install would.
if ! current test && { [ "$mode" = test ] || ! current run; }; then
  # The tests drive Debian's own browsers: npm fetches none.
  (cd "$web" && PUPPETEER_SKIP_DOWNLOAD=1 npm ci "${npm_flags[@]}" >/dev/null)
  touch "$web/node_modules/.instalado-$mode"
fi
