#!/usr/bin/env bash
# MarkForDeleting under Wine: the mark survives until the prefix restarts
# ("wineboot -r"), which removes the file and the folder. Runs in a prefix of
# its own so the restart carries out no other program's pending deletions.
# The host build checks the same with its machine's restart in vt_test_base.
source "$(dirname "$0")/lib/prologue.sh"
only_backend win32   # the host machine's restart is checked in vt_test_base
source "$src/scripts/wine-env.sh"
# A prefix of this run's own, made new (its restart must carry out no other
# program's pending deletions, and no other test may share it).
export WINEPREFIX="$work/prefix"
vt_wine_prepare
on_exit '"$VT_WINESERVER" -k'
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
