#!/usr/bin/env bash
# Installs the browser packages of the tests (package.json, exactly as
# package-lock.json locks them) into node_modules/ at the top of the tree:
# axe-core, which the panel's browser test runs on every page.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$here"
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
