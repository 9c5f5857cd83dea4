#!/usr/bin/env bash
# The Debian package on a clean root: built with cpack, unpacked with dpkg -x
# into a scratch folder, its files where they belong, and the program its
# desktop entry starts run as the smoke run runs it.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
(cd "$build" && cpack -G DEB -B "$root/out" >/dev/null)
deb=$(ls "$root"/out/dbmaint_*.deb)
dpkg-deb -f "$deb" Depends | grep -q "libqt6widgets6" || { echo "FAIL: no Qt in the dependencies"; exit 1; }
dpkg -x "$deb" "$root/fs"
for f in usr/bin/dbmaint usr/bin/tsqlite-admin usr/lib/dbmaint/libtsqliteodbc.so \
         usr/share/applications/dbmaint.desktop usr/share/icons/hicolor/scalable/apps/dbmaint.svg \
         usr/share/doc/dbmaint/user-guide.md usr/share/doc/dbmaint/real-sql-server.md etc/dbmaint/Settings.txt; do
  [[ -e "$root/fs/$f" ]] || { echo "FAIL: the package has no $f"; exit 1; }
done
dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles | grep -qx /etc/dbmaint/Settings.txt \
  || { echo "FAIL: the settings file is no conffile"; exit 1; }
exec_line=$(sed -n 's/^Exec=//p' "$root/fs/usr/share/applications/dbmaint.desktop")
program="$root/fs/usr/bin/${exec_line%% *}"
[[ -x "$program" ]] || { echo "FAIL: the desktop entry starts $exec_line, which the package does not hold"; exit 1; }
"$program" --version | grep -q "Ver : " || { echo "FAIL: $program --version"; exit 1; }
# The packaged tsqlite-admin registers the packaged driver, where the package put it.
admin="$root/fs/usr/bin/tsqlite-admin"
"$admin" --version | grep -q "^tsqlite-admin " || { echo "FAIL: $admin --version"; exit 1; }
"$admin" init "$root/instance" >/dev/null && "$admin" register "$root/odbc" "$root/instance" >/dev/null \
  || { echo "FAIL: $admin register"; exit 1; }
grep -qx "Driver=$(realpath "$root")/fs/usr/lib/dbmaint/libtsqliteodbc.so" "$root/odbc/odbcinst.ini" \
  || { echo "FAIL: the packaged tsqlite-admin did not register the packaged driver"; exit 1; }
"$top/tests/smoke/smoke.sh" "$build" "$program"
echo "package check passed"
