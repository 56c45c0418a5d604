#!/usr/bin/env bash
# The bash completion of sentrel, through bash-completion's own functions: commands, the
# options that go with each command, files by the extensions each command reads, and the
# ports that "sentrel --list-ports" names.
#
#   completion_test.sh COMPLETION_FILE SENTREL
#
# Exit status 77 (skipped) when bash-completion is not installed.
set -uo pipefail
completion=$(realpath "$1") sentrel=$(realpath "$2")
if [ ! -f /usr/share/bash-completion/bash_completion ]; then
    echo "skipped: bash-completion is not installed (scripts/install-deps package)"
    exit 77
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/files/folder" "$work/bin"
: >"$work/files/points.mdb"; : >"$work/files/POINTS.BIN"; : >"$work/files/notes.txt"
: >"$work/files/voice.WBN"; : >"$work/files/picture.png"
# The completion asks the program being completed for its ports.
ln -s "$sentrel" "$work/bin/sentrel"
present=$("$sentrel" --list-ports --json | python3 -c '
import json, sys
print(" ".join(sorted(p["device"] for p in json.load(sys.stdin)["ports"] if p["present"])))')

failures=0
# Each case: the words typed (the last one is being completed) | the offers, sorted.
cases=(
    # A command, or a database file for the window.
    "sentrel |POINTS.BIN connect erase folder help info notes.txt points.mdb read-back update upload-user upload-voice"
    "sentrel up|update upload-user upload-voice"
    "sentrel help |connect erase info read-back update upload-user upload-voice"
    "sentrel --ver|--verify --version"
    "sentrel --list|--list-ports"
    "sentrel --list-ports --|--all --json --port --probe"
    # Each command offers only its own options.
    "sentrel info --|--help --json --port --quiet --trace"
    "sentrel connect --|--help --port --quiet --trace"
    "sentrel read-back base x.txt --|--help --port --quiet --trace"
    "sentrel erase all --|--help --port --quiet --trace --yes"
    "sentrel update --|--backup --dry-run --help --port --quiet --trace --verify"
    "sentrel upload-voice --|--dry-run --help --port --quiet --trace --verify"
    "sentrel info -|--help --json --port --quiet --trace -h -p -q"
    "sentrel update --backup |folder notes.txt"
    "sentrel --backup x update |POINTS.BIN folder notes.txt points.mdb"
    "sentrel update |POINTS.BIN folder notes.txt points.mdb"
    "sentrel -q update x|"
    "sentrel upload-user |folder notes.txt"
    "sentrel upload-voice |folder voice.WBN"
    "sentrel read-back |base user wave"
    "sentrel read-back base |folder notes.txt"
    "sentrel erase |all base user"
    "sentrel -p ttyGPS7 erase a|all"
    "$work/bin/sentrel -p |$present"
    "$work/bin/sentrel --port=|$present"
)
for case in "${cases[@]}"; do
    typed=${case%%|*} want=${case#*|}
    got=$(cd "$work/files" && bash --norc --noprofile -c '
        source /usr/share/bash-completion/bash_completion
        source "$1"
        read -r -a COMP_WORDS <<<"$2"
        [[ $2 == *" " ]] && COMP_WORDS+=("")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1)) COMP_LINE=$2 COMP_POINT=${#2}
        _sentrel "${COMP_WORDS[0]}" "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD - 1]}"
        printf "%s\n" "${COMPREPLY[@]}" | sort | xargs' _ "$completion" "$typed" 2>&1)
    if [ "$got" != "$want" ]; then
        echo "FAIL: completing '$typed' offers '$got', not '$want'"
        failures=$((failures + 1))
    fi
done
echo "${#cases[@]} completions, $failures wrong"
[ "$failures" -eq 0 ]
