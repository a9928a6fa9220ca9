#!/usr/bin/env bash
# Test fixture: `setup STATE` starts an Xvfb display and a Wine prefix under STATE with a
# persistent wineserver; `cleanup STATE` stops the wineserver and the display it started, and fails
# with their backtraces when a program crashed in between.
set -euo pipefail
cmd=$1 state=$2
export WINEPREFIX="$state/prefix" WINEDEBUG=-all WINEARCH=win64 WINEDLLOVERRIDES="mscoree,mshtml="
wineserver=/usr/lib/wine/wineserver

case "$cmd" in
setup)
  mkdir -p "$state"
  # A display number nobody uses; Xvfb's lock file tells.
  if [ -f "$state/xvfb.pid" ] && kill -0 "$(cat "$state/xvfb.pid")" 2>/dev/null; then
    kill "$(cat "$state/xvfb.pid")" || true
  fi
  rm -f "$state/display" "$state/xvfb.pid"
  # Two fixtures may start at once and try the same number: the display is ours only when the
  # lock file names our Xvfb.
  ours() { [ "$(tr -d ' \n' <"/tmp/.X$1-lock" 2>/dev/null)" = "$2" ] && [ -e "/tmp/.X11-unix/X$1" ]; }
  for n in $(seq 90 160); do
    [ -e "/tmp/.X$n-lock" ] && continue
    setsid Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$state/xvfb.log" 2>&1 < /dev/null &
    pid=$!
    for _ in $(seq 50); do
      ours $n $pid && break
      kill -0 $pid 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 $pid 2>/dev/null && ours $n $pid; then
      echo $pid > "$state/xvfb.pid"
      echo ":$n" > "$state/display"
      break
    fi
  done
  [ -f "$state/display" ] || { echo "no free X display" >&2; exit 1; }
  export DISPLAY="$(cat "$state/display")"
  # Bump when the prefix's settings below change, so existing prefixes take them.
  ready="$state/prefix/.qb-ready-5"
  if [ ! -f "$ready" ]; then
    echo "creating Wine prefix in $state/prefix"
    /usr/lib/wine/wine64 wineboot -i >"$state/wineboot.log" 2>&1 || true
    # Hangul needs a font replacement: map the Korean UI fonts to NanumGothic, and Consolas (the
    # access code's font, whose Hangul Windows takes from the linked Korean font) to the monospaced
    # NanumGothicCoding. Wine draws menus, captions and message boxes in Tahoma, which has no
    # Hangul: link NanumGothic to it as a Korean Windows links its Korean font to the system
    # fonts; NanumGothic itself lacks the geometric shapes (the menu buttons' "▾"), which DejaVu
    # Sans brings. A crashing program must end at once with its backtrace in crashes.txt: the
    # debugger's crash dialog would wait on the invisible display, and the test with it, until
    # its time-out.
    reg="$state/settings.reg"
    # A REG_MULTI_SZ value of one string, as regedit's hex(7) bytes (UTF-16LE, two zeros after).
    multi_sz() { printf '%s\0\0' "$1" | iconv -f UTF-8 -t UTF-16LE | od -An -v -tx1 | tr -s ' \n' ',' | sed 's/^,//; s/,$//'; }
    link=$(multi_sz "NanumGothic.ttf,NanumGothic")
    shapes=$(multi_sz "DejaVuSans.ttf,DejaVu Sans")
    {
      printf 'Windows Registry Editor Version 5.00\r\n\r\n'
      printf '[HKEY_CURRENT_USER\\Software\\Wine\\Fonts\\Replacements]\r\n'
      printf '"맑은 고딕"="NanumGothic"\r\n"Malgun Gothic"="NanumGothic"\r\n"Segoe UI"="NanumGothic"\r\n'
      printf '"Consolas"="NanumGothicCoding"\r\n'
      printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\FontLink\\SystemLink]\r\n'
      printf '"Tahoma"=hex(7):%s\r\n"NanumGothic"=hex(7):%s\r\n' "$link" "$shapes"
      printf '\r\n[HKEY_CURRENT_USER\\Software\\Wine\\WineDbg]\r\n"ShowCrashDialog"=dword:00000000\r\n'
      printf '\r\n[HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows NT\\CurrentVersion\\AeDebug]\r\n'
      printf '"Auto"="1"\r\n"Debugger"="cmd /c C:\\\\windows\\\\system32\\\\winedbg.exe --auto %%ld %%ld >> C:\\\\crashes.txt 2>&1"\r\n'
    } | iconv -f UTF-8 -t UTF-16LE | { printf '\xff\xfe'; cat; } > "$reg"
    /usr/lib/wine/wine64 regedit /S "Z:${reg//\//\\}" >/dev/null 2>&1 || true
    # The first boot's server and service manager are let go: in the session that created the
    # prefix, a service process started by the manager times out before it reports running.
    "$wineserver" -k 2>/dev/null || true
    "$wineserver" -w 2>/dev/null || true
    touch "$ready"
  fi
  # A persistent wineserver keeps later starts fast.
  "$wineserver" -p </dev/null >/dev/null 2>&1 || true
  # Start the prefix's services now, detached from any test: started by the first test program
  # instead, they would inherit that test's output pipes and keep CTest waiting until cleanup.
  /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1 || true
  ;;
cleanup)
  "$wineserver" -k 2>/dev/null || true
  crashes="$state/prefix/drive_c/crashes.txt"
  crashed=0
  if [ -s "$crashes" ]; then
    echo "a Windows program crashed during the tests:" >&2
    # Each report from its exception to its backtrace; the module and thread lists are long.
    awk '/^Unhandled/ { show = 1 } /^Modules:/ { show = 0 } show && !/^0x0000/' "$crashes" | cut -c1-300 >&2
    mv "$crashes" "$state/crashes-$(date +%s).txt"
    crashed=1
  fi
  if [ -f "$state/xvfb.pid" ]; then
    kill "$(cat "$state/xvfb.pid")" 2>/dev/null || true
    rm -f "$state/xvfb.pid" "$state/display"
  fi
  exit $crashed
  ;;
*) echo "usage: $0 setup|cleanup STATE" >&2; exit 2 ;;
esac
