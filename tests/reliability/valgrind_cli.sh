#!/bin/sh
# The command-line host, module and stand-in allocator under valgrind on the shipped examples:
# any invalid access or leak fails the test. Exit 77 tells CTest the tool is missing.
set -eu
vornhost=$1 examples=$2 out=$3
case "${VORNDIF_CROSS_BUILD:-}" in
  ON | TRUE | 1) echo "cross build: valgrind does not run the target's programs: skipped"; exit 77 ;;
esac
command -v valgrind >/dev/null || { echo "valgrind not installed: skipped"; exit 77; }
mkdir -p "$out"
vg="valgrind -q --error-exitcode=1 --leak-check=full --errors-for-leak-kinds=definite,indirect"
$vg "$vornhost" info >/dev/null
for dif in "$examples"/*.dif; do
  name=$(basename "$dif" .dif)
  $vg "$vornhost" import "$dif" -o "$out/$name.vorn"
  $vg "$vornhost" dump "$out/$name.vorn" >/dev/null
  $vg "$vornhost" export "$out/$name.vorn" -o "$out/$name.dif" --verbose 2>/dev/null
  $vg "$vornhost" export --raw "$dif" -o "$out/$name.raw.dif" 2>/dev/null # any bytes to the filter
  $vg "$vornhost" convert "$out/$name.dif" "$out/$name.csv"
  $vg "$vornhost" convert "$out/$name.csv" "$out/$name.back.dif" --verbose 2>/dev/null
done
for wk in "$examples"/*.wk1 "$examples"/*.wks; do
  [ -e "$wk" ] || continue
  $vg "$vornhost" export "$wk" -o "$out/$(basename "$wk").dif"
done
echo "valgrind: clean"
