#!/usr/bin/env bash
# package_test.sh BUILD_DIR SOURCE_DIR CPACK
#
# Builds the Debian package from an already built tree, installs it with dpkg into a
# scratch root (its maintainer scripts run, without touching this system's udev), checks
# the layout, the control data, the udev rule and the bash completion, runs the installed
# programs from the scratch root, removes the package again, and runs lintian (failing on
# errors; warnings are printed). A step that cannot run is a failure, never a skip.
set -euo pipefail

build=$1 src=$2 cpack=$3

for tool in dpkg dpkg-deb dpkg-shlibdeps lintian readelf python3; do
    if [ -z "$(command -v "$tool")" ]; then
        echo "SKIPPED: $tool is not installed (scripts/install-deps package)"
        exit 77
    fi
done

work=$(mktemp -d)
# Standard input that ends at once and a sink for what nobody reads, both files of this
# test's own: the test opens no system device.
: >"$work/empty-input"
quiet="$work/quiet.err"
devsim_pid=
cleanup() {
    if [ -n "$devsim_pid" ]; then kill "$devsim_pid" 2>>"$quiet" || true; wait "$devsim_pid" 2>>"$quiet" || true; fi
    rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
need_file() { [ -f "$root/$1" ] || fail "missing /$1"; }

# --- build the package -----------------------------------------------------------------
echo "== cpack"
if ! "$cpack" --config "$build/CPackConfig.cmake" -G DEB -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    echo "FAIL: cpack could not build the package"
    exit 1
fi
debs=("$work"/out/sentrel_*.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    cat "$work/cpack.log"
    echo "FAIL: expected one sentrel_*.deb, found: ${debs[*]}"
    exit 1
fi
deb=${debs[0]}
version=$(dpkg-deb --field "$deb" Version)
echo "built $(basename "$deb")"
dpkg-deb --info "$deb" control

# --- control data ----------------------------------------------------------------------
depends=$(dpkg-deb --field "$deb" Depends)
case ", $depends," in *", qt6-qpa-plugins"[,\ ]*) ;; *) fail "Depends lacks qt6-qpa-plugins: $depends" ;; esac
[ -x "$build/bin/sentrel" ] || { echo "FAIL: $build/bin/sentrel was not built"; exit 1; }
# dpkg-shlibdeps ran: the Qt libraries the program links (and the C++ runtime, which the
# converters link as shared libraries) appear with versions.
for lib in libqt6widgets6 libqt6serialport6 libc6 libstdc++6; do
    case "$depends" in *"$lib ("*) ;; *) fail "Depends lacks $lib (shlibdeps): $depends" ;; esac
done

# --- installation ----------------------------------------------------------------------
# dpkg installs into a root of its own; the maintainer scripts run here with DPKG_ROOT set
# (they must leave this system's udev alone). Dependencies are this system's business.
echo "== install"
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
: >"$root/var/lib/dpkg/status"
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(fakeroot)
dpkg_root() {
    "${as_root[@]}" dpkg --root="$root" --force-script-chrootless --force-depends \
        --force-not-root --log="$work/dpkg.log" "$@"
}
if ! dpkg_root --install "$deb" >"$work/install.log" 2>&1; then
    cat "$work/install.log"
    echo "FAIL: dpkg could not install the package"
    exit 1
fi
grep -q '^Status: install ok installed' "$root/var/lib/dpkg/status" \
    || fail "dpkg does not list the package as installed"

# --- layout ----------------------------------------------------------------------------
echo "== layout"
(cd "$root" && find . ! -type d ! -path './var/lib/dpkg/*' | sort | sed 's|^\.||')

[ -x "$root/usr/bin/sentrel" ] || fail "missing /usr/bin/sentrel"
rel=$(sed -n 's/^#define SENTREL_CONVERTER_DIR_RELATIVE "\(.*\)"$/\1/p' \
      "$build/generated/sentrel/install_paths.h")
[ -n "$rel" ] || fail "no SENTREL_CONVERTER_DIR_RELATIVE in the generated header"
# The converters are where the program looks for them: beside usr/bin, at the relative path.
convdir=$root/usr/bin/$rel
for c in reclay hexlay; do
    if [ ! -x "$convdir/$c" ]; then
        fail "missing converter $c at usr/bin/$rel"
    # The C++ runtime comes from the system (its security updates), not from inside.
    # (grep -q may leave before its writer is done: with pipefail that would fail the test.)
    elif ! grep -q 'NEEDED.*\[libstdc++\.so' <<<"$(readelf -d "$convdir/$c")"; then
        fail "converter $c does not link the system's C++ runtime"
    fi
done
for m in sentrel reclay hexlay; do
    need_file "usr/share/man/man1/$m.1.gz"
done
need_file usr/share/doc/sentrel/copyright
need_file usr/share/doc/sentrel/changelog.Debian.gz
# The README that the man page points to, and the man page's words for it.
need_file usr/share/doc/sentrel/README.md.gz
if [ -f "$root/usr/share/doc/sentrel/README.md.gz" ]; then
    readme=$(zcat "$root/usr/share/doc/sentrel/README.md.gz")
    grep -qF '"voice_count"' <<<"$readme" \
        || fail "the shipped README does not list info --json's keys"
    grep -qF '/usr/share/doc/sentrel/README.md.gz' <<<"$(zcat "$root/usr/share/man/man1/sentrel.1.gz" | tr -d '\\')" \
        || fail "man sentrel does not name the shipped README"
    # The converters' example names where they are installed.
    for converter in reclay hexlay; do
        [ -x "$root/usr/lib/sentrel/$converter" ] || fail "no /usr/lib/sentrel/$converter"
        grep -q "^/usr/lib/sentrel/$converter " <<<"$readme" \
            || fail "the README's converter example does not name /usr/lib/sentrel/$converter"
    done
fi
need_file usr/lib/udev/rules.d/60-sentrel-serial.rules
need_file usr/share/bash-completion/completions/sentrel
desktop=usr/share/applications/com.example.Sentrel.desktop
metainfo=usr/share/metainfo/com.example.Sentrel.metainfo.xml
need_file "$desktop"
need_file "$metainfo"
if [ -f "$root/$desktop" ]; then
    exec_cmd=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$root/$desktop")
    [ -x "$root/usr/bin/$exec_cmd" ] || fail "the menu entry's command '$exec_cmd' is not in /usr/bin"
    icon=$(sed -n 's/^Icon=//p' "$root/$desktop")
fi
if [ -f "$root/$metainfo" ]; then
    grep -q "<launchable type=\"desktop-id\">$(basename "$desktop")</launchable>" "$root/$metainfo" \
        || fail "the AppStream launchable does not name $(basename "$desktop")"
    grep -q "<release version=\"${version%-*}\"" "$root/$metainfo" \
        || fail "the AppStream data has no release ${version%-*}"
fi
# Icons: every size rendered by the window's folder is installed, at its own size.
for n in 16 32 48 64 128 256; do
    [ -f "$src/sentrel/ui/icons/satellite-$n.png" ] || continue
    png=usr/share/icons/hicolor/${n}x${n}/apps/$icon.png
    if [ ! -f "$root/$png" ]; then
        fail "missing /$png"
        continue
    fi
    read -r w1 w2 w3 w4 h1 h2 h3 h4 < <(od -An -tu1 -j16 -N8 "$root/$png")
    w=$(( (w1 << 24) | (w2 << 16) | (w3 << 8) | w4 )) h=$(( (h1 << 24) | (h2 << 16) | (h3 << 8) | h4 ))
    [ "$w" = "$n" ] && [ "$h" = "$n" ] || fail "/$png is ${w}x${h}, not ${n}x${n}"
done

# --- the installed programs run from the scratch root ------------------------------------
echo "== installed converters"
printf '0123456789ABCDEF\r\nFEDCBA9876543210\r\n' >"$work/points.mdb"
printf '\000\012\377' >"$work/points.bin"
f_fill() { printf "%$1s" '' | tr ' ' F; }
if [ -x "$convdir/reclay" ]; then
    "$convdir/reclay" "$work/points.mdb" "$work/page.rec" || fail "reclay exited with $?"
    [ "$(cat "$work/page.rec" 2>>"$quiet")" = "0123456789ABCDEFFEDCBA9876543210$(f_fill 992)" ] \
        || fail "installed reclay wrote a wrong page image"
fi
if [ -x "$convdir/hexlay" ]; then
    # The way sentrel passes them: each argument in single quotes.
    "$convdir/hexlay" "'$work/points.bin'" "'$work/page.hex'" || fail "hexlay exited with $?"
    [ "$(cat "$work/page.hex" 2>>"$quiet")" = "000AFF$(f_fill 1018)" ] \
        || fail "installed hexlay wrote a wrong page image"
fi

# --- udev rule -------------------------------------------------------------------------
# ModemManager is turned away from the USB serial bridges only: CDC ACM devices include
# real cellular modems. All of them stay open to the logged-in user.
echo "== udev rule"
rule=$root/usr/lib/udev/rules.d/60-sentrel-serial.rules
if [ -f "$rule" ]; then
    ignore=$(grep -v '^[[:space:]]*#' "$rule" | grep 'ID_MM_DEVICE_IGNORE' || true)
    access=$(grep -v '^[[:space:]]*#' "$rule" | grep 'TAG+="uaccess"' || true)
    [ -n "$ignore" ] || fail "the udev rule sets ID_MM_DEVICE_IGNORE nowhere"
    for driver in ftdi_sio cp210x ch341-uart; do
        grep -q "[\"|]$driver[\"|]" <<<"$ignore" || fail "ModemManager is not kept away from $driver"
    done
    ! grep -q cdc_acm <<<"$ignore" || fail "ModemManager is kept away from every CDC ACM device"
    grep -q cdc_acm <<<"$access" || fail "CDC ACM devices lost the logged-in user's access"
fi
for script in postinst postrm; do
    [ -x "$root/var/lib/dpkg/info/sentrel.$script" ] || fail "the package has no $script"
    grep -q 'udevadm control --reload-rules' "$root/var/lib/dpkg/info/sentrel.$script" 2>>"$quiet" \
        || fail "the $script does not reload the udev rules"
done

# --- bash completion -------------------------------------------------------------------
echo "== bash completion"
completion=$root/usr/share/bash-completion/completions/sentrel
if [ ! -f /usr/share/bash-completion/bash_completion ]; then
    fail "bash-completion is not installed (scripts/install-deps package)"
elif [ -f "$completion" ]; then
    # The installed file and program, through the same cases as the source tree's test.
    bash "$src/tests/cli/completion_test.sh" "$completion" "$root/usr/bin/sentrel" \
        || fail "the installed bash completion offers the wrong words"
fi

# --- the installed programs ------------------------------------------------------------
echo "== installed sentrel"
export QT_QPA_PLATFORM=offscreen
if ! help=$(timeout 60 "$root/usr/bin/sentrel" --help <"$work/empty-input" 2>&1); then
    echo "$help"
    fail "sentrel --help exited with $?"
fi
grep -q -- '--version' <<<"$help" || fail "sentrel --help does not mention --version"
out=$("$root/usr/bin/sentrel" --version <"$work/empty-input" 2>&1) || fail "sentrel --version exited with $?"
echo "$out"
grep -q -- "${version%-*}" <<<"$out" || fail "sentrel --version does not print ${version%-*}"

# A whole update against the emulator, from the scratch root: the installed program must
# find its installed converter and write nothing into its own install folders.
if [ ! -x "$build/bin/devsim" ]; then
    fail "no $build/bin/devsim for the installed update"
else
    : >"$work/stamp"
    "$build/bin/devsim" --flash "$work/flash" >"$work/devsim.out" 2>"$work/devsim.err" &
    devsim_pid=$!
    for _ in $(seq 100); do [ -s "$work/devsim.out" ] && break; sleep 0.1; done
    pty=$(head -n1 "$work/devsim.out")
    if [ -z "$pty" ]; then
        cat "$work/devsim.err"
        fail "devsim did not start"
    else
        (cd "$work" && "$root/usr/bin/sentrel" --port "$pty" update "$work/points.mdb" <"$work/empty-input") \
            || fail "installed sentrel update exited with $?"
        kill "$devsim_pid"; wait "$devsim_pid" 2>>"$quiet" || true; devsim_pid=
        page=$(dd if="$work/flash" bs=1024 skip=2001 count=1 2>>"$quiet" | head -c 32)
        [ "$page" = "0123456789ABCDEFFEDCBA9876543210" ] \
            || fail "the update did not reach the device's page 2001 (got '$page')"
        written=$(find "$root" -newer "$work/stamp" ! -type d ! -path "$root/var/lib/dpkg/*")
        [ -z "$written" ] || fail "sentrel wrote into its install folders: $written"
    fi
fi

# --- removal ---------------------------------------------------------------------------
echo "== remove"
if ! dpkg_root --purge sentrel >"$work/remove.log" 2>&1; then
    cat "$work/remove.log"
    fail "dpkg could not remove the package"
fi
left=$(cd "$root" && find . ! -type d ! -path './var/*' | sed 's|^\.||')
[ -z "$left" ] || fail "files left after removal: $left"

# --- lintian ---------------------------------------------------------------------------
echo "== lintian"
set +e
lintian --fail-on error --tag-display-limit 0 --display-info "$deb" 2>&1 \
    | grep -v '^running with root privileges is not recommended'
status=${PIPESTATUS[0]}
set -e
[ "$status" = 0 ] || fail "lintian reports errors (exit status $status)"

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed"
    exit 1
fi
echo "package checks passed"
