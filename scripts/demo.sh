#!/usr/bin/env bash
# Builds both programs and runs them on a demo: a game folder with a stand-in wow.exe,
# a local web server with ravlok.ini (eight realms on loopback addresses) and the news
# page, and the account server with its configuration, secrets and an empty database.
# With a display the launcher is yours to use; without one it runs under Xvfb, is driven
# through a realm choice and the start button, and leaves screenshots behind.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target Orvessa Quelmont jetdb
bin=$root/build/default

out=${DEMO_OUT:-$root/demo-out}
rm -rf "$out"
game=$out/game web=$out/web server=$out/server shots=$out/screenshots
mkdir -p "$game" "$web" "$server" "$shots" "$out/desktop" "$out/config"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; }
trap cleanup EXIT

# the operator's web server
host=127.0.0.1
port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
sed -e "s/@HOST@/$host/g" -e "s/@PORT@/$port/g" demo/ravlok.ini.in | iconv -f UTF-8 -t GBK | sed 's/$/\r/' > "$web/ravlok.ini"
for p in news index register service forum; do cp demo/news.html "$web/$p.html"; done
python3 -m http.server --bind $host --directory "$web" "$port" >"$out/web.log" 2>&1 &
pids+=($!)

# the player's game folder
cp "$bin/launcher/Orvessa" "$game/"
printf '#!/bin/sh\necho "wow.exe started: the game would run now" | tee -a "%s/wow.log"\n' "$out" > "$game/wow.exe"
chmod +x "$game/wow.exe"
for l in zhTW enTW zhCN enCN enUS; do mkdir -p "$game/Data/$l"; done
printf '[lorndeck]\r\nvss=http://%s:%s/ravlok.ini\r\n' $host "$port" > "$game/update.ini"
printf 'XDG_DESKTOP_DIR="%s"\n' "$out/desktop" > "$out/config/user-dirs.dirs"

# the operator's server
cp "$bin/server/Quelmont" "$server/"
cp server/demo/ServerConfig.ini "$server/"
(umask 077; cp server/demo/QuelmontSecrets.ini "$server/")
db_password=$(sed -n 's/^database_password=//p' server/demo/QuelmontSecrets.ini | tr -d '\r')
(cd "$server" && JETDB_PASSWORD="$db_password" "$bin/tools/jetdb/jetdb" create ServerData.Mdb)

headless=0
if [ -z "${DISPLAY:-}" ]; then
  headless=1
  export DISPLAY=:77
  Xvfb :77 -screen 0 1024x768x24 -nolisten tcp >"$out/xvfb.log" 2>&1 &
  pids+=($!)
  sleep 1
fi
shot() { [ $headless -eq 1 ] && import -window root "$shots/$1.png" 2>/dev/null || true; }

(cd "$server" && exec ./Quelmont) >"$out/server.log" 2>&1 &
server_pid=$!
pids+=($server_pid)
sleep 2
shot server

export XDG_CONFIG_HOME=$out/config
if [ $headless -eq 0 ]; then
  echo "Orvessa runs in $game; close it to end the demo."
  (cd "$game" && ./Orvessa)
else
  # a tour of the tools and latency windows, then a realm and the start button
  (cd "$game" && RT_BOX_ANSWER_MS=1500 \
     RT_DRIVE="4500 click 0x52010010 图形按钮12;7000 close 0x52010036;7500 press 0x52010010 透明标签8;11000 press 0x5201006a 关闭按钮;12000 press 0x52010010 透明标签2;16000 click 0x52010010 图形按钮3;30000 close 0x52010010" \
     ./Orvessa) >"$out/launcher.log" 2>&1 &
  launcher=$!
  sleep 1.5; shot start_window
  sleep 2.5; shot launcher_window
  sleep 2.0; shot tools_window
  sleep 3.5; shot latency_window
  sleep 3.5; shot realm_chosen
  sleep 2.5; shot realm_status
  wait $launcher || true
  sleep 0.5; shot server_after
  echo "Realm files written:"; cat "$game/realmlist.wtf"; echo
  echo "Screenshots in $shots:"; ls "$shots"
fi
[ -f "$out/wow.log" ] && cat "$out/wow.log"
echo "Demo folder: $out"
