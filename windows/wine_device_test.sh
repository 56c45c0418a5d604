#!/usr/bin/env bash
# The Windows programs against the device emulator under Wine, each case in a fresh prefix
# of the test's own folder. COM1 .. COM16 are mapped (HKLM\Software\Wine\Ports) to paths in
# that folder, COM7 to devsim's pseudo-terminal; every mapping the fresh prefix made to the
# host's own serial devices is taken away first, so nothing here opens a real port.
#
#   wine_device_test.sh cli    WINE_RUN APP_DIR DEVSIM SAMPLE.mdb
#       update (--verify) with a file whose name is not ASCII, read-back, erase through COM7,
#       all with sentrel-cli.exe (the command line; sentrel.exe is the window program)
#   wine_device_test.sh window WINE_RUN APP_DIR DEVSIM SAMPLE.mdb [SCREENSHOT_DIR]
#       on Xvfb: the window appears while started without --port and the search reaches the
#       device on COM7; with SCREENSHOT_DIR, ui_screenshot (beside sentrel.exe) then
#       photographs an update in English and German into it
#   wine_device_test.sh converter WINE_RUN APP_DIR DEVSIM SAMPLE.mdb SLOW_CONVERTER.exe
#       an update whose converter never finishes (SLOW_CONVERTER.exe as RECLAY.exe):
#       sentrel-cli.exe killed outright, the converter ends with it
#   wine_device_test.sh zip   WINE_RUN ZIP DEVSIM SAMPLE.mdb
#       the zip unpacked into the fresh prefix's C:\: sentrel.exe a GUI program and
#       sentrel-cli.exe a console one; --version, an update and its read-back
#   wine_device_test.sh setup WINE_RUN SETUP.exe DEVSIM SAMPLE.mdb
#       the installer run silently (/S); the program where the Start-menu entry points:
#       --version, an update and its read-back; the uninstaller removes it again
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
mode=$1 wine_run=$2 app=$3 devsim=$4 sample=$5 shots=${6:-}

work=$(mktemp -d "${TMPDIR:-/tmp}/sentrel-wine-XXXXXX")
prefix=$work/wine
noise=$work/noise.log   # what the helpers say that no case reads
sim=
xvfb=
fail() { echo "FAILED: $*" >&2; exit 1; }
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>>"$noise" && wait "$sim" 2>>"$noise"
  "$wine_run" --prefix "$prefix" --stop >>"$noise" 2>&1
  [ -n "$xvfb" ] && kill "$xvfb" 2>>"$noise" && wait "$xvfb" 2>>"$noise"
  rm -rf "$work"
}
trap cleanup EXIT
wr() { "$wine_run" --prefix "$prefix" "$@"; }

# A fresh prefix whose COM names lead only into the test's folder.
wr --start || fail "the prefix did not start"
for n in $(seq 1 16); do
  wr reg add 'HKLM\Software\Wine\Ports' /v "COM$n" /t REG_SZ /d "$work/com$n" /f >>"$noise" \
    || fail "reg add COM$n"
done
wr --stop && wr --start   # the ports are mapped when the prefix's services start
key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
for link in "$prefix"/dosdevices/com*; do
  case "$(readlink "$link")" in
    "$work"/*) ;;
    *) rm -f "$link" ;;   # a host device the prefix found by itself
  esac
done
wr reg delete "$key" /va /f >>"$noise" 2>&1   # the search's list: COM1 .. COM16 only
if find "$prefix/dosdevices" -maxdepth 1 -lname '/dev/*' | grep -q .; then
  fail "a COM name still leads to a host device"
fi

# devsim on COM7.
start_devsim() {  # [options...]
  rm -f "$work/com7"
  python3 "$devsim" --link "$work/com7" --flash "$work/flash.img" "$@" >"$work/devsim.out" 2>&1 &
  sim=$!
  while [ ! -e "$work/com7" ]; do
    kill -0 "$sim" 2>>"$noise" || fail "devsim did not start: $(cat "$work/devsim.out")"
    sleep 0.05
  done
}
stop_devsim() { kill "$sim" 2>>"$noise"; wait "$sim" 2>>"$noise"; sim=; }

# What the zip or the installer put into the prefix.
case "$mode" in
zip)
  mkdir -p "$prefix/drive_c/Sentrel"
  unzip -q "$app" -d "$prefix/drive_c/Sentrel" || fail "unzip $app"
  app=$(echo "$prefix"/drive_c/Sentrel/sentrel-*)
  [ -f "$app/sentrel.exe" ] || fail "no sentrel.exe in the zip's folder"
  python3 "$here/pe_subsystem.py" gui "$app/sentrel.exe" || fail "the window program opens a console"
  python3 "$here/pe_subsystem.py" console "$app/sentrel-cli.exe" "$app/RECLAY.exe" "$app/HEXLAY.exe" \
    || fail "a command-line program is not a console program"
  ;;
setup)
  cp "$app" "$work/setup.exe"
  wr "$work/setup.exe" /S || fail "the installer failed"
  link=$(find "$prefix/drive_c" -path '*Start Menu/Programs/Sentrel/Sentrel.lnk' | head -1)
  [ -n "$link" ] || fail "no Start-menu entry Sentrel\\Sentrel.lnk"
  # The shortcut's target as it stores it (C:\...\sentrel.exe), in the prefix's C: drive.
  target=$(strings -n 8 "$link" | grep -i -m1 '^[A-Z]:\\.*sentrel\.exe$') \
    || fail "the Start-menu entry names no sentrel.exe"
  unix=$prefix/drive_c/$(echo "${target:3}" | tr '\\' /)
  [ -f "$unix" ] || fail "the Start-menu entry points to $target, which does not exist"
  echo "ok: the Start-menu entry points to $target"
  verb=$(wr reg query 'HKLM\Software\Classes\SystemFileAssociations\.mdb\shell\OpenWithSentrel\command' /ve 2>>"$noise" | tr -d '\r')
  [[ "$verb" == *"\"$target\" \"%1\""* ]] || fail "no 'Open with Sentrel' for .mdb files: $verb"
  echo "ok: .mdb files have 'Open with Sentrel'"
  app=$(dirname "$unix")
  [ -f "$app/ENGLISH.LNK" ] || fail "no language marker beside the installed program"
  python3 "$here/pe_subsystem.py" gui "$unix" || fail "the Start-menu entry's program opens a console"
  python3 "$here/pe_subsystem.py" console "$app/sentrel-cli.exe" || fail "no console sentrel-cli.exe"
  ;;
esac

sentrel() { wr "$app/sentrel-cli.exe" "$@"; }
same_records() { cmp -s <(tr -d '\r' <"$1") <(tr -d '\r' <"$2"); }

case "$mode" in
cli|zip|setup)
  start_devsim ${DEVSIM_PACE:+--pace "$DEVSIM_PACE"}
  if [ "$mode" != cli ]; then
    version=$(sentrel --version 2>&1 | tr -d '\r') || fail "sentrel-cli.exe --version: $version"
    [[ "$version" == *sentrel* ]] || fail "sentrel-cli.exe --version printed '$version'"
    echo "ok: $version"
  fi
  # A name that the ANSI code page cannot hold, in a folder with a space and a quote.
  mkdir -p "$work/my files's"
  database="$work/my files's/Données ünï 点.mdb"
  cp "$sample" "$database"
  out=$(sentrel --port COM7 ${TRACE:+--trace} --verify update "Z:$database" 2>&1) \
    || fail "update through COM7: $out"
  [[ "$out" == *"Download finished"* ]] || fail "update: no 'Download finished' in: $out"
  echo "ok: --verify update with a non-ASCII file name through COM7"
  out=$(sentrel --port COM7 read-back base "Z:$work/back ü.txt" 2>&1) || fail "read-back: $out"
  same_records "$sample" "$work/back ü.txt" || fail "the base area read back differs from the update"
  echo "ok: the base area read back equals the file"
  if [ "$mode" = setup ]; then
    stop_devsim
    wr "$app/uninstall.exe" /S || fail "the uninstaller did not start"
    # It goes on from a copy of its own and returns at once: wait for its effect.
    for _ in $(seq 1200); do   # a hang guard only
      [ -e "$app/sentrel.exe" ] || [ -e "$app/sentrel-cli.exe" ] || break
      sleep 0.1
    done
    [ ! -e "$app/sentrel.exe" ] || fail "sentrel.exe is still there after the uninstall"
    [ ! -e "$app/sentrel-cli.exe" ] || fail "sentrel-cli.exe is still there after the uninstall"
    [ ! -e "$link" ] || fail "the Start-menu entry is still there after the uninstall"
    echo "ok: the uninstaller removes the program and the Start-menu entry"
  fi
  [ "$mode" = cli ] || exit 0
  out=$(sentrel --port COM7 -y erase base 2>&1) || fail "erase base: $out"
  out=$(sentrel --port COM7 info --json 2>>"$noise" | tr -d '\r') || fail "info after the erase"
  python3 -c 'import json,sys; d=json.loads(sys.argv[1]); sys.exit(d["base"]["records"] != 0)' "$out" \
    || fail "after erase base, page 0 still counts base records: $out"
  echo "ok: erase base leaves no base records"

  # Ctrl+C (Wine turns SIGINT into the console's Ctrl+C) during a long erase: the run ends
  # as on Linux, 130, with the notice that the device holds a partial database.
  stop_devsim
  start_devsim --erase-ms 20000 --log "$work/devsim.log"
  # Started directly, so that $! is Wine's process (wine-run ends in exec).
  "$wine_run" --prefix "$prefix" "$app/sentrel-cli.exe" --port COM7 -y erase all >"$work/erase.out" 2>&1 &
  erase=$!
  for _ in $(seq 1200); do   # a hang guard only: until the erase frame has reached devsim
    grep -q 'GPRMCDEL' "$work/devsim.log" 2>>"$noise" && break
    kill -0 "$erase" 2>>"$noise" || break
    sleep 0.1
  done
  kill -INT "$erase"
  wait "$erase"
  status=$?
  out=$(tr -d '\r' <"$work/erase.out")
  [ "$status" -eq 130 ] || fail "Ctrl+C during an erase: status $status, not 130: $out"
  [[ "$out" == *"sentrel: interrupted"* ]] || fail "Ctrl+C: no 'interrupted' notice: $out"
  [[ "$out" == *"partly erased"* ]] || fail "Ctrl+C during an erase: no partial-erase notice: $out"
  echo "ok: Ctrl+C ends an erase with 130 and the notice"
  ;;
converter)
  # A copy of the program folder whose RECLAY.exe never finishes.
  slow=$shots
  mkdir -p "$work/app"
  cp -r "$app"/. "$work/app/"
  cp "$slow" "$work/app/RECLAY.exe"
  mkfifo "$work/app/converter.fifo"
  # The reader of the converter's pipe: its output ends when the last writer, the
  # converter, is gone.
  cat "$work/app/converter.fifo" >"$work/converter.out" &
  reader=$!
  start_devsim
  cp "$sample" "$work/points.mdb"
  "$wine_run" --prefix "$prefix" "$work/app/sentrel-cli.exe" --port COM7 update "Z:$work/points.mdb" \
    >"$work/update.out" 2>&1 &
  program=$!
  for _ in $(seq 1200); do   # a hang guard only: until the converter runs
    grep -q 'converter running' "$work/converter.out" 2>>"$noise" && break
    kill -0 "$program" 2>>"$noise" || break
    sleep 0.1
  done
  grep -q 'converter running' "$work/converter.out" \
    || fail "the converter never ran: $(tr -d '\r' <"$work/update.out")"
  kill -0 "$reader" 2>>"$noise" || fail "the converter's pipe closed while it runs"
  echo "ok: the update waits for a converter that does not finish"
  # Ended outright, as the task manager or a crash ends it: no handler of its own runs.
  kill -KILL "$program"
  wait "$program" 2>>"$noise"
  for _ in $(seq 600); do   # a hang guard only: the pipe's reader ends with the converter
    kill -0 "$reader" 2>>"$noise" || break
    sleep 0.1
  done
  if kill -0 "$reader" 2>>"$noise"; then
    kill "$reader"
    fail "the converter still runs after sentrel-cli.exe was killed"
  fi
  wait "$reader"
  echo "ok: the converter ends when sentrel-cli.exe is killed"
  ;;
window)
  display=
  for n in $(seq 90 120); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { display=:$n; break; }
  done
  Xvfb "$display" -screen 0 800x640x24 -nolisten tcp >"$work/xvfb.out" 2>&1 &
  xvfb=$!
  export DISPLAY=$display
  until xdpyinfo >>"$noise" 2>&1; do
    kill -0 "$xvfb" 2>>"$noise" || fail "Xvfb did not start"; sleep 0.1
  done
  start_devsim --log "$work/devsim.log"
  # Started without --port: the window must appear, and the search find the device on COM7.
  mkdir -p "$work/app"
  cp -r "$app"/. "$work/app/"
  wr --display "$work/app/sentrel.exe" >"$work/sentrel.out" 2>&1 &
  program=$!
  appeared=no
  for _ in $(seq 600); do   # a hang guard only: it appears within a second or two
    if xwininfo -root -tree 2>>"$noise" | grep -q '"Korvel Alveron Updrift"'; then appeared=yes; break; fi
    kill -0 "$program" 2>>"$noise" || break
    sleep 0.1
  done
  [ "$appeared" = yes ] || fail "no window appeared (sentrel.exe without --port)"
  echo "ok: the window appears when started without --port"
  for _ in $(seq 1200); do   # a hang guard only: until the search has reached COM7
    grep -q 'GPRMCSET' "$work/devsim.log" 2>>"$noise" && break
    kill -0 "$program" 2>>"$noise" || break
    sleep 0.1
  done
  grep -q 'GPRMCSET' "$work/devsim.log" 2>>"$noise" || fail "the search never reached the device on COM7"
  echo "ok: the search goes on past COM1 .. COM6 to the device on COM7"
  wr --stop   # ends sentrel.exe and the prefix's processes
  wait "$program" 2>>"$noise"
  stop_devsim
  [ -n "$shots" ] || exit 0
  wr --start

  # An update photographed, in English and German (scripts/screenshots-windows).
  python3 - "$work/points.mdb" <<'PY'
import sys
with open(sys.argv[1], "w", newline="") as f:
    for k in range(150 * 64):
        f.write("%016X\r\n" % (k + 1))
PY
  for shot in "0 english" "2 german"; do
    set -- $shot
    rm -f "$work/flash.img"   # each update as the first: an erased device
    start_devsim   # unpaced: paced replies do not all reach a program under Wine (README)
    out=$(wr --display "$app/ui_screenshot.exe" --port COM7 --language "$1" --percent 45 \
            "Z:$work/points.mdb" "Z:$work/window-$2.png" 2>&1) \
      || fail "ui_screenshot ($2): $out"
    stop_devsim
    [ -s "$work/window-$2.png" ] || fail "no screenshot in $2"
    [ -n "$shots" ] && cp "$work/window-$2.png" "$shots/"
    echo "ok: window during an update in $2"
  done
  ;;
*) fail "unknown mode $mode" ;;
esac
