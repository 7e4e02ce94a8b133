#!/usr/bin/env bash
# Makes the Debian package from the build folder $1, unpacks it into a scratch root as dpkg
# would install it, checks what it holds, and starts the installed zelk_desktop in test mode,
# which must find the miner installed beside it and count as packaged.
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-package.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/cpack" -D CPACK_OUTPUT_FILE_PREFIX="$work/out" >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log"; fail "cpack"; }
debs=("$work"/out/zelk-desktop_*.deb)
[ "${#debs[@]}" -eq 1 ] && [ -f "${debs[0]}" ] || fail "no single package in $work/out"
deb=${debs[0]}

version=$(grep -o 'kVersion = "[0-9.]*"' "$(dirname "$0")/../../src/config/app_identity.h" | grep -o '[0-9.]*')
[ "$(dpkg-deb --field "$deb" Package)" = zelk-desktop ] || fail "package name"
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] || fail "version is not $version"
dpkg-deb --field "$deb" Depends | grep -q 'libwebkit2gtk-4.1' || fail "Depends lacks the webview: $(dpkg-deb --field "$deb" Depends)"

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -e "$deb" "$work/control"
[ -x "$work/control/postinst" ] || fail "no postinst"
for f in usr/bin/zelk_desktop usr/share/zelk-desktop/miner/zelk-miner; do
  [ -f "$root/$f" ] && [ -x "$root/$f" ] && [ ! -L "$root/$f" ] || fail "$f is not an executable file"
done
entry="$root/usr/share/applications/network.zelk.desktop.desktop"
grep -qx 'MimeType=x-scheme-handler/zelk;x-scheme-handler/ostrel;' "$entry" || fail "entry lacks the schemes"
grep -qx 'Icon=network.zelk.desktop' "$entry" || fail "entry lacks the icon"
grep -qx 'Exec=zelk_desktop %u' "$entry" || fail "entry's Exec"
[ -s "$root/usr/share/icons/hicolor/scalable/apps/network.zelk.desktop.svg" ] || fail "no scalable icon"
[ -s "$root/usr/share/icons/hicolor/64x64/apps/network.zelk.desktop.png" ] || fail "no 64x64 icon"
# Only what the client needs: no build-tree path, no other program.
extra=$(cd "$root" && find . -type f | grep -v -e '^./usr/bin/zelk_desktop$' -e '^./usr/share/zelk-desktop/miner/zelk-miner$' \
  -e '^./usr/share/applications/' -e '^./usr/share/icons/hicolor/' || true)
[ -z "$extra" ] || fail "unexpected files: $extra"

# The installed program, in test mode and with no program of the user's named, finds the
# installed miner (not the one of the build tree) and reports itself packaged.
report=$(env -i PATH=/usr/bin:/bin HOME="$work" ZELK_DESKTOP_TEST=1 "$root/usr/bin/zelk_desktop" --test-find-miner) \
  || fail "the installed program found no miner: $report"
want="miner $root/usr/bin/../share/zelk-desktop/miner/zelk-miner"
[ "$(sed -n 1p <<<"$report")" = "$want" ] || fail "found '$(sed -n 1p <<<"$report")', want '$want'"
[ "$(sed -n 2p <<<"$report")" = "packaged true" ] || fail "packaged: $(sed -n 2p <<<"$report")"
# The miner found is a working zelk-miner.
"$root/usr/share/zelk-desktop/miner/zelk-miner" -h >"$work/miner-help.txt" 2>&1 || true
grep -q -- '-gateway' "$work/miner-help.txt" || fail "the installed miner does not run: $(head -3 "$work/miner-help.txt")"
echo "package ok: $(basename "$deb")"
