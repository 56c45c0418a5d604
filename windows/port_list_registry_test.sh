#!/usr/bin/env bash
# The port list read through the real registry functions under Wine: each case writes a
# serial port map into the prefix's registry with reg.exe, runs port_list_probe.exe and
# compares the list it prints.
#   windows/port_list_registry_test.sh WINE_RUN PREFIX port_list_probe.exe
set -uo pipefail
wine_run=$1
prefix=$2
probe=$3
key='HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'
noise=$(mktemp "${TMPDIR:-/tmp}/sentrel-reg-XXXXXX")   # what reg.exe says, unread
trap 'rm -f "$noise"' EXIT
run() { "$wine_run" --prefix "$prefix" "$@"; }

passed=0
failed=0
defaults_from() {  # the default names from com$1 on, one per line
  local n
  for n in $(seq "$1" 16); do echo "com$n"; done
}
clear_map() {  # an empty map: the key stays (reg.exe could not create it again)
  run "$probe" --create-map
  run reg delete "$key" /va /f >>"$noise" 2>&1 || true
}
add() {  # add NAME TYPE DATA
  if ! run reg add "$key" /v "$1" /t "$2" /d "$3" /f >>"$noise"; then
    echo "reg add $1 $2 $3 failed" >&2
    return 1
  fi
}
check() {  # check NAME EXPECTED
  local got
  got=$(SENTREL_TEST_PORT=COM9 run "$probe" | tr -d '\r')
  if [ "$got" = "$2" ]; then
    echo "ok: $1"
    passed=$((passed + 1))
  else
    echo "FAILED: $1"
    diff <(echo "$2") <(echo "$got") | head -20
    failed=$((failed + 1))
  fi
}

clear_map
check "an empty serial port map: the sixteen default names" "$(defaults_from 1)"

clear_map
add 'Serial0' REG_SZ COM1
add 'Serial1' REG_SZ COM4
check "COM1 and COM4, then every default name" "$(printf 'COM1\nCOM4\n'; defaults_from 1)"

clear_map
add 'Serial0' REG_SZ com5
check "com5 in the map suppresses the default com5" "$(echo com5; defaults_from 1 | grep -vx com5)"

clear_map
add 'Serial0' REG_MULTI_SZ 'COM7\0COM8'
check "a multi-string value gives one entry per string" "$(printf 'COM7\nCOM8\n'; defaults_from 1)"

clear_map
add 'Serial0' REG_EXPAND_SZ '%SENTREL_TEST_PORT%'
add 'Serial1' REG_BINARY 0A41
add 'Serial2' REG_DWORD 0xFFFFFFFE
check "expandable, binary and 32-bit values" "$(printf 'COM9\nA\n41\n-2\n'; defaults_from 1)"

run reg delete "$key" /f >>"$noise" 2>&1
check "no serial port map: the sixteen default names" "$(defaults_from 1)"

clear_map
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
