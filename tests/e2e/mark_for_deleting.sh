#!/usr/bin/env bash
# MarkForDeleting under Wine: the mark survives until the prefix restarts
# ("wineboot -r"), which removes the file and the folder. Runs in a prefix of
# its own so the restart carries out no other program's pending deletions.
# The host build checks the same with its machine's restart in vt_test_base.
set -u
build="$1" src="$2" backend="$3"
[ "$backend" = win32 ] || { echo "host: covered by vt_test_base"; exit 0; }
source "$src/scripts/wine-env.sh"
export WINEPREFIX="$VT_WINE_ROOT/mark-prefix"
vt_wine_prepare
work="$(mktemp -d)"
trap '"$VT_WINESERVER" -k 2>/dev/null || true; rm -rf "$work"' EXIT
cd "$work"

dir="$WINEPREFIX/drive_c/vt-mark-test"
rm -rf "$dir"
mkdir -p "$dir/folder"
echo x > "$dir/file.txt"

VT_MARK_FOR_DELETING='C:\vt-mark-test\file.txt;C:\vt-mark-test\folder' \
  "$VT_WINE64" "$build/bin/vt_test_base.exe" --gtest_filter='MarkForDeletingStage.*' >out.txt 2>&1 ||
  { echo "FAIL: marking: $(cat out.txt)"; exit 1; }
grep -q '\[       OK \] MarkForDeletingStage' out.txt || { echo "FAIL: the marking test did not run: $(cat out.txt)"; exit 1; }
rm -f out.txt
[ -f "$dir/file.txt" ] || { echo "FAIL: the file went before the restart"; exit 1; }

"$VT_WINE64" wineboot -r >/dev/null 2>&1
"$VT_WINESERVER" -w
failed=0
[ -e "$dir/file.txt" ] && { echo "FAIL: the file is still there after the restart"; failed=1; }
[ -e "$dir/folder" ] && { echo "FAIL: the empty folder is still there after the restart"; failed=1; }
rm -rf "$dir"
exit $failed
