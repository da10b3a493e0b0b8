#!/usr/bin/env bash
# The real Orvessa and Quelmont binaries in temporary folders, ended in every way a player or
# the operator ends them. Each end runs twice: once driven by the test variables (with what
# the launcher shows and writes checked on the way), once under a real X server with none of
# them set, boxes answered and buttons pressed from outside with xdotool. Every run must end
# with code 0, print nothing about an abort and leave no core; a driven run also shows the
# exit routine run once. Configuration and updates come from a local web server, the
# presence connection goes to a listener at port 1123, the shortcut is read by lnkinfo.
set -u
orvessa=$1 quelmont=$2 orvsign=$3 jetdb=$4 work=$5
rm -rf "$work"; mkdir -p "$work"
game=$work/game web=$work/web desk=$work/desktop cfg=$work/config keys=$work/keys server=$work/server
mkdir -p "$web" "$desk" "$cfg" "$keys"
printf 'XDG_DESKTOP_DIR="%s"\n' "$desk" > "$cfg/user-dirs.dirs"
fail=0
check() { if eval "$2"; then echo "ok   $1"; else echo "FAIL $1"; fail=1; fi; }
for tool in xdotool lnkinfo openssl Xvfb; do
  command -v $tool >/dev/null || { echo "FAIL $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done

# A launcher signed like its updates, and a signed update.
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=e2e -keyout "$keys/k.pem" -out "$keys/c.pem" >/dev/null 2>&1
cp "$orvessa" "$work/Orvessa.signed"
"$orvsign" "$work/Orvessa.signed" "$keys/k.pem" "$keys/c.pem" || { echo "FAIL orvsign"; exit 1; }
head -c 3000000 /dev/urandom > "$web/update.bin"
"$orvsign" "$web/update.bin" "$keys/k.pem" "$keys/c.pem" || { echo "FAIL orvsign"; exit 1; }

# A loopback address of this run's own: other runs on the machine listen at port 1123 too.
ip=127.$((RANDOM % 200 + 20)).$((RANDOM % 250 + 1)).$((RANDOM % 250 + 1))
port=$(python3 -c "import socket;s=socket.socket();s.bind((\"$ip\",0));print(s.getsockname()[1])")
# Files from $web; /slow/NAME sends half of NAME, then the rest once $work/release exists.
python3 - "$web" "$work/release" $ip $port <<'PY' >/dev/null 2>&1 & web_pid=$!
import http.server, os, sys, time
root, release, ip, port = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
class H(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        slow = self.path.startswith("/slow/")
        name = os.path.join(root, os.path.basename(self.path))
        try: body = open(name, "rb").read()
        except OSError:
            self.send_error(404); return
        self.send_response(200); self.send_header("Content-Length", str(len(body))); self.end_headers()
        half = len(body) // 2 if slow else len(body)
        self.wfile.write(body[:half]); self.wfile.flush()
        for _ in range(600):
            if not slow or os.path.exists(release): break
            time.sleep(0.05)
        self.wfile.write(body[half:])
    def log_message(self, *a): pass
http.server.ThreadingHTTPServer((ip, port), H).serve_forever()
PY
python3 - "$work/presence.log" $ip <<'PY' & presence_pid=$!
import socket, sys, time
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
for _ in range(300):   # another program may hold the port on every address for a while
    try:
        s.bind((sys.argv[2], 1123)); break
    except OSError:
        time.sleep(0.1)
s.listen(4)
open(sys.argv[1], "a").write("listening\n")
while True:
    c, a = s.accept()
    open(sys.argv[1], "a").write("connected\n")
    data = c.recv(100)
    open(sys.argv[1], "a").write("closed %d\n" % len(data))
PY
# A real X server of our own for the runs without test variables.
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$work/display" >/dev/null 2>&1 & xvfb_pid=$!
trap 'kill $web_pid $presence_pid $xvfb_pid 2>/dev/null' EXIT
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.05; done
export DISPLAY=:$(cat "$work/display")
for _ in $(seq 320); do grep -q listening "$work/presence.log" 2>/dev/null && break; sleep 0.1; done
grep -q listening "$work/presence.log" 2>/dev/null || { echo "FAIL nothing listens at $ip:1123 for the presence connection"; exit 1; }

# ravlok.ini: $1 version, $2 the enable value of realm 3, $3 the update's address
ravlok() {
  printf '[Main]\r\nname=Orvessa Demo\r\nkuanghtml=about:blank\r\n[vs]\r\nvs=%s\r\n[offine]\r\nip=%s\r\n' "$1" $ip
  printf '[downet]\r\nphp=%s\r\n[Server]\r\n' "${3:-}"
  for n in 1 3 5 6 7 8 9 10; do
    v=$n; [ $n -eq 3 ] && v=$2
    printf 'Server%s=%s\r\nServerD%s=127.0.0.%s\r\nServerName%s=Realm %s\r\n' $n $v $n $((100+n)) $n $n
  done
}
realm_files="realmlist.wtf Data/zhTW/realmlist.wtf Data/enTW/realmlist.wtf Data/zhCN/realmlist.wtf Data/enCN/realmlist.wtf Data/enUS/realmlist.wtf"
# A game folder of an earlier run: $1 "no-wow" leaves wow.exe out. $2.. the ravlok arguments.
prepare() {
  rm -rf "$game" "$work/release" "$work/wow-started" "$work/boxes.log" "$work/trace.log"; mkdir -p "$game"
  cp "$work/Orvessa.signed" "$game/Orvessa"
  [ "$1" = no-wow ] || { printf '#!/bin/sh\necho started >> "%s/wow-started"\n' "$work" > "$game/wow.exe"; chmod +x "$game/wow.exe"; }
  for f in $realm_files; do mkdir -p "$(dirname "$game/$f")"; echo old > "$game/$f"; done
  shift; ravlok "$@" > "$web/ravlok.ini"
  printf '[lorndeck]\r\nvss=http://%s:%s/ravlok.ini\r\n' $ip $port > "$game/update.ini"
}
none_left() { for f in $realm_files; do [ -e "$game/$f" ] && return 1; done; return 0; }

clean_stderr() { ! grep -Eq 'terminate called|ProgramExit|Abort|core dumped|Segmentation|QThread: Destroyed' "$1"; }
# Checks one ended run: $1 name, $2 exit code, $3 stderr file, $4 folder, $5 trace file or ''
ended() {
  local before=$fail
  check "$1: exit code 0 (got $2)" "[ $2 -eq 0 ]"
  check "$1: nothing about an abort on stderr" "clean_stderr '$3'"
  check "$1: no core" "! ls '$4' | grep -q '^core'"
  if [ -n "${5:-}" ]; then
    check "$1: exit routine ran once" "[ \"\$(grep -c '^exit routine' '$5')\" = 1 ] && grep -q '^end 0' '$5'"
  fi
  [ $fail -eq $before ] || { echo "--- stderr of $1"; tail -20 "$3"; }
}

# Driven: $1 drive script; offscreen, boxes answered after 100 ms.
drive() {
  (cd "$game" && XDG_CONFIG_HOME=$cfg QT_QPA_PLATFORM=offscreen RT_BOX_ANSWER_MS=100 RT_BOX_LOG=$work/boxes.log \
     RT_TRACE=$work/trace.log RT_DRIVE="$1" timeout 60 ./Orvessa >"$work/out.log" 2>"$work/err.log")
}
# Plain: the launcher as a player starts it, on the X server, no test variables.
plain_start() {
  (cd "$game" && exec env -u QT_QPA_PLATFORM -u RT_BOX_ANSWER_MS -u RT_BOX_LOG -u RT_TRACE -u RT_DRIVE \
     -u RT_LISTEN_ADDRESS XDG_CONFIG_HOME=$cfg timeout 40 ./Orvessa >"$work/out.log" 2>"$work/err.log") &
  app=$!
}
plain_end() { wait $app; }

# Windows of the running program ($app's child) by title and size; boxes are the small
# untitled, "错误", "错误提示" or "提示" windows that are neither StartWindow nor UpdateWindow.
pid_of_app() { pgrep -P $app -x Orvessa || pgrep -P $app -x Quelmont || echo $app; }
windows() {  # $1 title pattern; prints "id WxH"
  for w in $(xdotool search --all --onlyvisible --pid "$(pid_of_app)" --name "$1" 2>/dev/null); do
    echo "$w $(xdotool getwindowgeometry $w 2>/dev/null | sed -n 's/.*Geometry: //p')"
  done
}
wait_window() {  # $1 title pattern, $2 size or '' ; prints the id
  for _ in $(seq 300); do
    while read -r w g; do
      [ -n "$w" ] && { [ -z "$2" ] || [ "$g" = "$2" ]; } && { echo $w; return 0; }
    done < <(windows "$1")
    sleep 0.05
  done
  return 1
}
box() {  # waits for a box and prints its id
  for _ in $(seq 300); do
    while read -r w g; do
      [ -n "$w" ] && [ "$g" != 234x266 ] && [ "$g" != 340x89 ] && { echo $w; return 0; }
    done < <(windows '^(Orvessa|错误|错误提示|提示)$')
    kill -0 $app 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
# The key goes to the focused window; a box that has the focus already is not focused
# again (Qt then hands the focus back to the main window). Pressed until the box is gone.
answer() {
  for _ in $(seq 20); do
    windows . | grep -q "^$1 " || return 0
    [ "$(xdotool getwindowfocus 2>/dev/null)" = "$1" ] || xdotool windowfocus "$1" 2>/dev/null
    xdotool key --clearmodifiers Return; sleep 0.2
  done
}
answer_next() { local b; b=$(box) && answer $b; }
press_at() { xdotool mousemove --window "$1" $2 $3 click 1; }   # window, x, y inside it
# What a window manager sends when its close sign is pressed.
close_window() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.cdll.LoadLibrary("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class Msg(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]
class Ev(ctypes.Union):
    _fields_ = [("xclient", Msg), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.POINTER(Ev)]
x.XFlush.argtypes = x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
w = int(sys.argv[1])
e = Ev(); e.xclient.type = 33; e.xclient.window = w; e.xclient.format = 32
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.l[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, w, 0, 0, ctypes.byref(e)); x.XFlush(d); x.XCloseDisplay(d)
PY
}
launcher_window() { wait_window '^Orvessa Demo$' 725x604; }
updated() {  # the download kept whole and the batch written
  check "$1: the update is on disk whole" "cmp -s '$web/update.bin' '$game/HVKTMD5.exe.tmp'"
  check "$1: 5update.bat written" "grep -q 'ren HVKTMD5.exe.tmp Orvessa' '$game/5update.bat'"
}

# --- the ends, each driven and plain --------------------------------------------------

# The message loop returns once the last window is gone (here: the main window closed).
prepare wow 1.1 3
drive "5000 close 0x52010010"; ended "last window closed, driven" $? "$work/err.log" "$game" "$work/trace.log"
check "ravlok.ini stored whole" "cmp -s '$web/ravlok.ini' '$game/ravlok.ini'"
check "realm files of an earlier run deleted" none_left
t=$(awk '$1=="open" && $2=="LauncherWindow" {print $3; exit}' "$work/trace.log")
check "LauncherWindow opens after about three seconds (${t:-never} ms)" "[ -n '$t' ] && [ $t -ge 2800 ] && [ $t -le 4500 ]"
check "StartWindow destroyed" "grep -q '^destroy StartWindow' '$work/trace.log'"
check "presence connection seen and closed without data" "grep -q connected '$work/presence.log' && grep -q 'closed 0' '$work/presence.log'"
check "no box in an undisturbed start" "[ ! -s '$work/boxes.log' ]"
check "shortcut on the desktop" "[ -f '$desk/Orvessa Demo.lnk' ]"
lnkinfo "$desk/Orvessa Demo.lnk" > "$work/lnk.txt" 2>&1
check "lnkinfo reads the target" "grep -q 'Orvessa' '$work/lnk.txt' && grep -q '$game' '$work/lnk.txt'"
prepare wow 1.1 3
plain_start; w=$(launcher_window) && close_window $w; plain_end
ended "last window closed, plain" $? "$work/err.log" "$game"

# The start-close button of StartWindow.
prepare wow 1.1 3
drive "1500 click 0x52010001 图形按钮1"; ended "start-close button, driven" $? "$work/err.log" "$game" "$work/trace.log"
check "start-close button: no LauncherWindow" "! grep -q '^open LauncherWindow' '$work/trace.log'"
prepare wow 1.1 3
plain_start; w=$(wait_window '^Orvessa$' 234x266) && sleep 0.5 && press_at $w 204 89; plain_end
ended "start-close button, plain" $? "$work/err.log" "$game"

# wow.exe missing: the error box, then the end from StartWindow's created handler.
prepare no-wow 1.1 3
drive ""; ended "wow.exe missing, driven" $? "$work/err.log" "$game" "$work/trace.log"
check "wow.exe missing: the error box" "grep -q '请把本程序放在魔兽世界客户端目录运行' '$work/boxes.log'"
check "wow.exe missing: realm files kept" "[ -e '$game/realmlist.wtf' ]"
prepare no-wow 1.1 3
plain_start; b=$(box); sleep 2
check "wow.exe missing, plain: the box waits for its answer" "kill -0 $app && [ -n '$b' ] && windows . | grep -q '^$b '"
answer "$b"; plain_end; ended "wow.exe missing, plain" $? "$work/err.log" "$game"

# A realm press, then the start button.
prepare wow 1.1 3
drive "3800 press 0x52010010 透明标签1;5000 click 0x52010010 图形按钮3;20000 close 0x52010010"
ended "start button, driven" $? "$work/err.log" "$game" "$work/trace.log"
for f in $realm_files; do
  check "byte-exact $f" "[ \"\$(od -An -c '$game/$f' | tr -s ' ')\" = \"\$(printf 'SET realmlist \"127.0.0.103\"' | od -An -c | tr -s ' ')\" ]"
done
check "realm press box shown" "grep -q '已选中区域，请点下方进入游戏!' '$work/boxes.log'"
sleep 0.5; check "wow.exe started" "[ -f '$work/wow-started' ]"
prepare wow 1.1 3
plain_start; w=$(launcher_window); sleep 0.5; press_at $w 530 279; b=$(box)
check "realm press, plain: no realm file written before the box is answered" none_left
sleep 2; check "realm press, plain: still none 2 s later, the box still open" "none_left && windows . | grep -q '^$b '"
answer "$b"; for _ in $(seq 100); do [ -e "$game/Data/enUS/realmlist.wtf" ] && break; sleep 0.05; done
check "realm press, plain: the realm files once answered" "[ -e '$game/Data/enUS/realmlist.wtf' ]"
press_at $w 531 394; plain_end; ended "start button, plain" $? "$work/err.log" "$game"
sleep 0.5; check "start button, plain: wow.exe started" "[ -f '$work/wow-started' ]"

# A disabled realm: error boxes, the main window destroyed, the loop returns.
prepare wow 1.1 0
drive "3800 press 0x52010010 透明标签1"; ended "disabled realm, driven" $? "$work/err.log" "$game" "$work/trace.log"
check "disabled realm: its error box" "grep -q '登陆器出现错误！' '$work/boxes.log'"
prepare wow 1.1 0
plain_start; w=$(launcher_window); sleep 0.5; press_at $w 530 279
for _ in $(seq 10); do answer_next || break; done; plain_end
ended "disabled realm, plain" $? "$work/err.log" "$game"

# 退出 and the close sign of LauncherWindow.
for end in "退出|图形按钮8|640|541" "close sign|图形按钮1|664|102"; do
  IFS='|' read -r name control x y <<< "$end"
  prepare wow 1.1 3
  drive "4000 click 0x52010010 $control"; ended "$name, driven" $? "$work/err.log" "$game" "$work/trace.log"
  prepare wow 1.1 3
  plain_start; w=$(launcher_window) && sleep 0.5 && press_at $w $x $y; plain_end
  ended "$name, plain" $? "$work/err.log" "$game"
done

# The self-update finishing while UpdateWindow is open: the end comes from inside its
# modal loop, inside StartWindow's created handler.
prepare wow 2.0 3 "http://$ip:$port/update.bin"
drive ""; ended "update with UpdateWindow open, driven" $? "$work/err.log" "$game" "$work/trace.log"
updated "update with UpdateWindow open, driven"
check "update: the boxes in order" "grep -c '登录器文件需要更新\|下载完成' '$work/boxes.log' | grep -q 2"
prepare wow 2.0 3 "http://$ip:$port/update.bin"
plain_start; b=$(box); sleep 2
check "update, plain: the version box still open 2 s after it appeared" "[ -n '$b' ] && windows . | grep -q '^$b '"
check "update, plain: UpdateWindow not yet open" "! windows '^Orvessa$' | grep -q ' 340x89$'"
answer "$b"; answer_next; plain_end
ended "update with UpdateWindow open, plain" $? "$work/err.log" "$game"
updated "update with UpdateWindow open, plain"

# The self-update finishing after UpdateWindow was closed.
prepare wow 2.0 3 "http://$ip:$port/slow/update.bin"
(for _ in $(seq 200); do grep -q '^destroy UpdateWindow' "$work/trace.log" 2>/dev/null && break; sleep 0.05; done
 sleep 1; touch "$work/release") &
drive "2000 close 0x5201009b"; ended "update after UpdateWindow closed, driven" $? "$work/err.log" "$game" "$work/trace.log"
updated "update after UpdateWindow closed, driven"
check "update after UpdateWindow closed: LauncherWindow was open" "grep -q '^open LauncherWindow' '$work/trace.log'"
prepare wow 2.0 3 "http://$ip:$port/slow/update.bin"
plain_start; answer_next; u=$(wait_window '^Orvessa$' 340x89) && close_window $u
for _ in $(seq 100); do windows '^Orvessa$' | grep -q ' 340x89$' || break; sleep 0.05; done
check "update, plain: UpdateWindow closed during the download" "! windows '^Orvessa$' | grep -q ' 340x89$' && [ ! -e '$game/5update.bat' ]"
launcher_window >/dev/null; touch "$work/release"; answer_next; plain_end
ended "update after UpdateWindow closed, plain" $? "$work/err.log" "$game"
updated "update after UpdateWindow closed, plain"

# The server: its window closed.
mkdir -p "$server"; cp "$quelmont" "$server/Quelmont"
sport=$(python3 -c 'import socket;s=socket.socket();s.bind(("127.0.0.1",0));print(s.getsockname()[1])')
printf '[ServerConfig]\r\nServerPort=%s\r\nNewUserGiveDay=3\r\n' $sport > "$server/ServerConfig.ini"
(umask 077; printf '[Secrets]\r\ncipher_key=E2eKey-7731\r\ndatabase_password=e2epw5512\r\n' > "$server/QuelmontSecrets.ini")
(cd "$server" && JETDB_PASSWORD=e2epw5512 "$jetdb" create ServerData.Mdb >/dev/null) || { echo "FAIL jetdb create"; fail=1; }
(cd "$server" && QT_QPA_PLATFORM=offscreen RT_LISTEN_ADDRESS=127.0.0.1 RT_TRACE=$work/server-trace.log \
   RT_DRIVE="3000 close 0x52010001" timeout 60 ./Quelmont >"$work/out.log" 2>"$work/err.log")
ended "server window closed, driven" $? "$work/err.log" "$server" "$work/server-trace.log"
(cd "$server" && exec env -u QT_QPA_PLATFORM -u RT_TRACE -u RT_DRIVE -u RT_LISTEN_ADDRESS -u RT_BOX_ANSWER_MS \
   -u RT_BOX_LOG timeout 40 ./Quelmont >"$work/out.log" 2>"$work/err.log") & app=$!
w=$(wait_window . '') && sleep 1 && close_window $w; plain_end
ended "server window closed, plain" $? "$work/err.log" "$server"

[ $fail -eq 0 ] && echo "end-to-end: all checks passed"
exit $fail
