#!/usr/bin/env bash
# Makes the README's screenshots: runs the demo under Xvfb and cuts each window out.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tmp=$(mktemp -d)
env -u DISPLAY DEMO_OUT="$tmp" bash "$root/scripts/demo.sh"
mkdir -p "$root/docs/screenshots"
cut() { convert "$tmp/screenshots/$1.png" -crop "$2" +repage "$root/docs/screenshots/$3.png"; }
cut start_window 234x266+50+50 start_window
cut launcher_window 725x604+50+50 launcher_window
cut tools_window 374x292+50+50 tools_window
cut latency_window 200x120+50+50 latency_window
cut server_after 678x345+50+50 server_window
echo "written to docs/screenshots/"
rm -rf "$tmp"
