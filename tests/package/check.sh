#!/usr/bin/env bash
# check.sh BUILD_DIR SOURCE_DIR WORK_DIR VERSION
#
# Installs the build into a DESTDIR and validates what an installation holds
# (desktop entry, AppStream metadata, icon sizes, nothing but the product),
# then makes the Debian package, lists its contents and dependencies and runs
# lintian over it. Any error fails; lintian's warnings are printed.
set -euo pipefail

build=$1 source=$2 work=$3 version=$4

missing=()
for tool in desktop-file-validate appstreamcli lintian dpkg-deb dpkg-shlibdeps fakeroot file python3; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  echo "missing: ${missing[*]} (scripts/install-deps installs them)"
  exit 1
fi

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
expect_eq() {  # what actual expected
  [ "$2" = "$3" ] || fail "$1: '$2', expected '$3'"
}

# The identifier comes from the configuration, as the build takes it.
id=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["identifier"])' \
  "$source/config/app.json")
package=lumvane
echo "identifier $id, version $version"

rm -rf "$work"
mkdir -p "$work"
dest=$work/dest
DESTDIR=$dest cmake --install "$build" --prefix /usr >/dev/null
usr=$dest/usr

# ---------------------------------------------------------------- the tree
expected_files=(
  "bin/$package"
  bin/lumvane_native
  "libexec/$package/lumvane-probe"
  "share/applications/$id.desktop"
  "share/doc/$package/changelog.gz"
  "share/doc/$package/copyright"
  "share/icons/hicolor/128x128/apps/$id.png"
  "share/icons/hicolor/256x256/apps/$id.png"
  "share/icons/hicolor/32x32/apps/$id.png"
  "share/metainfo/$id.metainfo.xml"
)
installed=$(cd "$usr" && find . \( -type f -o -type l \) | sed 's|^\./||' | LC_ALL=C sort)
expect_eq "installed files" "$installed" "$(printf '%s\n' "${expected_files[@]}" | LC_ALL=C sort)"
[ "$(find "$dest" -mindepth 1 -maxdepth 1)" = "$usr" ] || fail "the install left files outside the prefix"

command_target=$(readlink "$usr/bin/$package" || true)
expect_eq "bin/$package links to" "$command_target" lumvane_native
[ -x "$usr/bin/lumvane_native" ] || fail "bin/lumvane_native is not executable"
[ -x "$usr/libexec/$package/lumvane-probe" ] || fail "the probe's helper is not executable"

# ----------------------------------------------------------- desktop entry
entry=$usr/share/applications/$id.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate rejects $entry"
key() {  # the value of a key in the [Desktop Entry] group
  sed -n '/^\[Desktop Entry\]/,/^\[/{s/^'"$1"'=//p}' "$entry"
}
expect_eq Name "$(key Name)" Lumvane
expect_eq Icon "$(key Icon)" "$id"
expect_eq StartupWMClass "$(key StartupWMClass)" "$id"
expect_eq StartupNotify "$(key StartupNotify)" true
expect_eq Type "$(key Type)" Application
[ -n "$(key Comment)" ] || fail "no Comment"
[ -n "$(key Categories)" ] || fail "no Categories"
exec_command=$(key Exec | cut -d' ' -f1)
[ -x "$usr/bin/$exec_command" ] || fail "Exec=$exec_command is not an installed command"

# ---------------------------------------------------------------- metadata
metainfo=$usr/share/metainfo/$id.metainfo.xml
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli rejects $metainfo"
# The tree check follows the launchable to the desktop entry and the icon.
appstreamcli validate-tree --no-net --pedantic "$dest" || fail "appstreamcli rejects the tree"
python3 - "$metainfo" "$id" "$version" <<'PY' || fail "metadata contents"
import sys
import xml.etree.ElementTree as ET
path, app_id, version = sys.argv[1:]
root = ET.parse(path).getroot()
checks = {
    "id": (root.findtext("id"), app_id),
    "launchable": (root.findtext("launchable[@type='desktop-id']"), f"{app_id}.desktop"),
    "release": ([r.get("version") for r in root.iterfind("releases/release")], [version]),
    "name": (root.findtext("name"), "Lumvane"),
    "content rating": (root.find("content_rating") is not None, True),
    "metadata licence": (bool(root.findtext("metadata_license")), True),
    "project licence": (bool(root.findtext("project_license")), True),
}
bad = [f"{what}: {actual!r}, expected {wanted!r}" for what, (actual, wanted) in checks.items()
       if actual != wanted]
print("\n".join(bad))
sys.exit(1 if bad else 0)
PY

# ------------------------------------------------------------------- icons
for size in 32 128 256; do
  icon=$usr/share/icons/hicolor/${size}x${size}/apps/$id.png
  described=$(file -b "$icon")
  case $described in
    "PNG image data, $size x $size,"*) ;;
    *) fail "$icon: $described" ;;
  esac
done

# ---------------------------------------------------------- Debian package
arch=$(dpkg --print-architecture)
deb=$work/deb/${package}_${version}_$arch.deb
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/deb" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack failed"; }
if [ ! -f "$deb" ]; then
  fail "no $deb; cpack made: $(cd "$work/deb" && ls ./*.deb 2>/dev/null)"
else
  echo "--- $(basename "$deb"): contents"
  dpkg-deb -c "$deb"
  echo "--- control"
  dpkg-deb -f "$deb"

  packaged=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's|^\./usr/||' | LC_ALL=C sort)
  expect_eq "packaged files" "$packaged" "$(printf '%s\n' "${expected_files[@]}" | LC_ALL=C sort)"
  expect_eq Package "$(dpkg-deb -f "$deb" Package)" "$package"
  expect_eq Version "$(dpkg-deb -f "$deb" Version)" "$version"
  for field in Maintainer Description Section; do
    [ -n "$(dpkg-deb -f "$deb" "$field")" ] || fail "no $field"
  done
  # Computed from the executables (the web engine and the toolkit at least,
  # the probe helper's libcurl and OpenSSL), and named in packaging too.
  depends=$(dpkg-deb -f "$deb" Depends)
  for library in libwebkit2gtk-4.1-0 libgtk-3-0 libcurl4 libssl3 libc6; do
    [[ ", $depends" == *", $library "* || ", $depends," == *", $library,"* ]] ||
      fail "Depends lacks $library: $depends"
  done

  echo "--- lintian"
  # lintian ends with 1 on an error tag, 2 when it could not check.
  status=0
  lintian --display-info --pedantic "$deb" >"$work/lintian.log" 2>&1 || status=$?
  grep -v '^running with root privileges' "$work/lintian.log" || true
  [ "$status" -eq 0 ] || fail "lintian ended with status $status"
fi

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "package checks passed"
