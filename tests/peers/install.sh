#!/usr/bin/env bash
# Installs the npm peer (mdb-reader) into tests/peers/node_modules from the committed lock.
# Does nothing when it is already there. Without node/npm it says so and exits 0:
# the tests that need the peer then skip with that reason.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
cd "$here"

installed() {
  [ -f node_modules/mdb-reader/package.json ] &&
    node -e 'const v=require("./node_modules/mdb-reader/package.json").version;process.exit(v.startsWith("3.")?0:1)' 2>/dev/null
}

if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  echo "peers: node/npm not found; tests that need mdb-reader will skip (scripts/install-deps.sh installs them)"
  exit 0
fi
if installed; then
  echo "peers: mdb-reader already installed"
  exit 0
fi

# Several build trees may run this at once; one installs, the others wait for it.
exec 9>"$here/.install.lock"
if command -v flock >/dev/null 2>&1; then
  flock -w 600 9
fi
if installed; then
  echo "peers: mdb-reader already installed"
  exit 0
fi
npm ci --no-audit --no-fund --loglevel=error
installed || { echo "peers: mdb-reader did not install" >&2; exit 1; }
echo "peers: mdb-reader installed"
