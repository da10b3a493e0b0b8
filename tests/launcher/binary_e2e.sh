#!/usr/bin/env bash
# The real Orvessa binary in a temporary game folder: configuration from a local web
# server, the presence connection seen by a listener at port 1123, the shortcut read
# by lnkinfo, the realm files of an earlier run deleted, a realm press and the start.
set -u
bin=$1; work=$2
rm -rf "$work"; mkdir -p "$work"
game=$work/game web=$work/web desk=$work/desktop cfg=$work/config
mkdir -p "$game" "$web" "$desk" "$cfg"
cp "$bin" "$game/Orvessa"
printf '#!/bin/sh\necho started >> "%s/wow-started"\n' "$work" > "$game/wow.exe"; chmod +x "$game/wow.exe"
for l in zhTW enTW zhCN enCN enUS; do mkdir -p "$game/Data/$l"; echo old > "$game/Data/$l/realmlist.wtf"; done
echo old > "$game/realmlist.wtf"
printf 'XDG_DESKTOP_DIR="%s"\n' "$desk" > "$cfg/user-dirs.dirs"
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }

ip=127.0.0.73
port=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.73",0));print(s.getsockname()[1])')
{
  printf '[Main]\r\nname=Orvessa Demo\r\nkuanghtml=about:blank\r\n[vs]\r\nvs=1.1\r\n[offine]\r\nip=%s\r\n[Server]\r\n' $ip
  for n in 1 3 5 6 7 8 9 10; do printf 'Server%s=%s\r\nServerD%s=127.0.0.%s\r\nServerName%s=Realm %s\r\n' $n $n $n $((100+n)) $n $n; done
} > "$web/ravlok.ini"
printf '[lorndeck]\r\nvss=http://%s:%s/ravlok.ini\r\n' $ip $port > "$game/update.ini"
python3 -m http.server --bind $ip --directory "$web" $port >/dev/null 2>&1 & web_pid=$!
python3 - "$work/presence.log" <<'PY' & presence_pid=$!
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.73", 1123)); s.listen(4)
while True:
    c, a = s.accept()
    open(sys.argv[1], "a").write("connected\n")
    data = c.recv(100)
    open(sys.argv[1], "a").write("closed %d\n" % len(data))
PY
trap 'kill $web_pid $presence_pid 2>/dev/null' EXIT
sleep 0.5

run() {  # $1 drive script
  (cd "$game" && XDG_CONFIG_HOME=$cfg RT_BOX_ANSWER_MS=100 RT_BOX_LOG=$work/boxes.log RT_TRACE=$work/trace.log \
     RT_DRIVE="$1" timeout 60 ./Orvessa >"$work/out.log" 2>&1)
}

# first start: nothing pressed, the main window closed after five seconds
run "5000 close 0x52010010"
check "first run ends with 0" "[ $? -eq 0 ]"
check "ravlok.ini stored whole" "cmp -s '$web/ravlok.ini' '$game/ravlok.ini'"
for f in realmlist.wtf Data/zhTW/realmlist.wtf Data/enTW/realmlist.wtf Data/zhCN/realmlist.wtf Data/enCN/realmlist.wtf Data/enUS/realmlist.wtf; do
  check "realm file of an earlier run deleted: $f" "[ ! -e '$game/$f' ]"
done
t=$(awk '$1=="open" && $2=="LauncherWindow" {print $3; exit}' "$work/trace.log")
check "LauncherWindow opens after about three seconds (${t:-never} ms)" "[ -n '$t' ] && [ $t -ge 2800 ] && [ $t -le 4500 ]"
check "StartWindow destroyed" "grep -q '^destroy StartWindow' '$work/trace.log'"
check "presence connection seen and closed without data" "grep -q connected '$work/presence.log' && grep -q 'closed 0' '$work/presence.log'"
check "no box in an undisturbed start" "[ ! -s '$work/boxes.log' ]"
check "shortcut on the desktop" "[ -f '$desk/Orvessa Demo.lnk' ]"
if command -v lnkinfo >/dev/null; then
  lnkinfo "$desk/Orvessa Demo.lnk" > "$work/lnk.txt" 2>&1
  check "lnkinfo reads the target" "grep -q 'Orvessa' '$work/lnk.txt' && grep -q '$game' '$work/lnk.txt'"
fi

# second start: the realm labelled ServerName1 runs realm 3, then the start button
rm -f "$work/boxes.log"
run "3800 press 0x52010010 透明标签1;5000 click 0x52010010 图形按钮3;20000 close 0x52010010"
check "second run ends with 0" "[ $? -eq 0 ]"
for f in realmlist.wtf Data/zhTW/realmlist.wtf Data/enTW/realmlist.wtf Data/zhCN/realmlist.wtf Data/enCN/realmlist.wtf Data/enUS/realmlist.wtf; do
  check "byte-exact $f" "[ \"\$(od -An -c '$game/$f' | tr -s ' ')\" = \"\$(printf 'SET realmlist \"127.0.0.103\"' | od -An -c | tr -s ' ')\" ]"
done
check "realm press box shown" "grep -q '已选中区域，请点下方进入游戏!' '$work/boxes.log'"
sleep 0.5
check "wow.exe started" "[ -f '$work/wow-started' ]"
[ $fail -eq 0 ] && echo "end-to-end: all checks passed" || { echo "--- program output"; cat "$work/out.log"; }
exit $fail
