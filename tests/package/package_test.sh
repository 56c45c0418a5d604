#!/usr/bin/env bash
# package_test.sh BUILD_DIR SOURCE_DIR CPACK
#
# Builds the Debian package from an already built tree, unpacks it into a scratch root with
# dpkg-deb -x, checks the layout and the control data, runs the installed programs from the
# scratch root, and runs lintian (failing on errors; warnings are printed).
set -euo pipefail

build=$1 src=$2 cpack=$3

for tool in dpkg-deb dpkg-shlibdeps lintian; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "SKIPPED: $tool is not installed (scripts/install-deps package)"
        exit 77
    fi
done

work=$(mktemp -d)
devsim_pid=
cleanup() {
    if [ -n "$devsim_pid" ]; then kill "$devsim_pid" 2>/dev/null || true; wait "$devsim_pid" 2>/dev/null || true; fi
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
have_sentrel=0
[ -x "$build/bin/sentrel" ] && have_sentrel=1
if [ $have_sentrel = 1 ]; then
    # dpkg-shlibdeps ran: the Qt libraries the program links appear with versions.
    for lib in libqt6widgets6 libqt6serialport6 libc6; do
        case "$depends" in *"$lib ("*) ;; *) fail "Depends lacks $lib (shlibdeps): $depends" ;; esac
    done
fi

# --- layout ----------------------------------------------------------------------------
echo "== layout"
root=$work/root
dpkg-deb -x "$deb" "$root"
(cd "$root" && find . ! -type d | sort | sed 's|^\.||')

[ $have_sentrel = 1 ] && { [ -x "$root/usr/bin/sentrel" ] || fail "missing /usr/bin/sentrel"; }
rel=$(sed -n 's/^#define SENTREL_CONVERTER_DIR_RELATIVE "\(.*\)"$/\1/p' \
      "$build/generated/sentrel/install_paths.h")
[ -n "$rel" ] || fail "no SENTREL_CONVERTER_DIR_RELATIVE in the generated header"
# The converters are where the program looks for them: beside usr/bin, at the relative path.
convdir=$root/usr/bin/$rel
for c in reclay hexlay; do
    [ -x "$convdir/$c" ] || fail "missing converter $c at usr/bin/$rel"
done
for m in sentrel reclay hexlay; do
    need_file "usr/share/man/man1/$m.1.gz"
done
need_file usr/share/doc/sentrel/copyright
need_file usr/share/doc/sentrel/changelog.Debian.gz
need_file usr/lib/udev/rules.d/60-sentrel-serial.rules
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
    [ "$(cat "$work/page.rec" 2>/dev/null)" = "0123456789ABCDEFFEDCBA9876543210$(f_fill 992)" ] \
        || fail "installed reclay wrote a wrong page image"
fi
if [ -x "$convdir/hexlay" ]; then
    # The way sentrel passes them: each argument in single quotes.
    "$convdir/hexlay" "'$work/points.bin'" "'$work/page.hex'" || fail "hexlay exited with $?"
    [ "$(cat "$work/page.hex" 2>/dev/null)" = "000AFF$(f_fill 1018)" ] \
        || fail "installed hexlay wrote a wrong page image"
fi

if [ $have_sentrel = 1 ]; then
    echo "== installed sentrel"
    export QT_QPA_PLATFORM=offscreen
    # Until the command line exists, --help opens the window: the guard ends it.
    help=$(timeout 60 "$root/usr/bin/sentrel" --help </dev/null 2>&1) || true
    if ! grep -q -- '--version' <<<"$help"; then
        echo "SKIPPED STEP: 'sentrel --help' does not mention --version yet (no command line);" \
             "the installed sentrel --version and update are not run"
    else
        out=$("$root/usr/bin/sentrel" --version </dev/null 2>&1) || fail "sentrel --version exited with $?"
        echo "$out"
        grep -q -- "${version%-*}" <<<"$out" || fail "sentrel --version does not print ${version%-*}"

        # A whole update against the emulator, from the scratch root: the installed program
        # must find its installed converter and write nothing into its own install folders.
        if [ -x "$build/bin/devsim" ] && grep -q 'update' <<<"$help"; then
            : >"$work/stamp"
            "$build/bin/devsim" --flash "$work/flash" >"$work/devsim.out" 2>"$work/devsim.err" &
            devsim_pid=$!
            for _ in $(seq 100); do [ -s "$work/devsim.out" ] && break; sleep 0.1; done
            pty=$(head -n1 "$work/devsim.out")
            if [ -z "$pty" ]; then
                cat "$work/devsim.err"
                fail "devsim did not start"
            else
                (cd "$work" && "$root/usr/bin/sentrel" --port "$pty" --yes update "$work/points.mdb" </dev/null) \
                    || fail "installed sentrel update exited with $?"
                kill "$devsim_pid"; wait "$devsim_pid" 2>/dev/null || true; devsim_pid=
                page=$(dd if="$work/flash" bs=1024 skip=2001 count=1 2>/dev/null | head -c 32)
                [ "$page" = "0123456789ABCDEFFEDCBA9876543210" ] \
                    || fail "the update did not reach the device's page 2001 (got '$page')"
                written=$(find "$root" -newer "$work/stamp" ! -type d)
                [ -z "$written" ] || fail "sentrel wrote into its install folders: $written"
            fi
        fi
    fi
fi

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
