#!/usr/bin/env bash
# The client update when nothing changed, against `cat` of the installed tree
# in the same run: a generated release (bench/client_release.py: 300 files,
# 262 MB by default) installed in a folder and published by nginx on
# 127.0.0.1; the update (list fetch and comparison by size and SHA-1, in a
# process of its own: kel_test_helper client_update_run) runs beside
# `cat <every file> > /dev/null` and, for information, `sha1sum <every file>`.
# Each output is checked before its time counts: the update must report that
# nothing was to do and leave the tree as listed; sha1sum's digests must be
# the listed ones; cat must read every file. After one warm-up of each (page
# cache warm), REPEAT repetitions alternate which runs first.
#
#   [KEL_BENCH_DIR=/var/tmp] [KEL_BENCH_FILES=300 KEL_BENCH_MB=262] \
#     bench/client_check_compare.sh build/release/tools/kel_test_helper [REPEAT]
set -euo pipefail
helper=$(realpath "${1:?path to a release kel_test_helper}")
repeat=${2:-10}
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/client_update_common.sh"

install="$dir/install"
cp -a "$dir/tree" "$install"
mapfile -t files < <(cd "$install" && python3 -c '
import sys, xml.etree.ElementTree as ET
for f in ET.parse(sys.argv[1]).getroot().findall("file"):
    print(f.attrib["path"].replace("\\", "/"))' "$dir/site/upd/client_files.xml")

update() { (cd "$install" && "$helper" client_update_run "$url" -); }
before=${KEL_BENCH_BEFORE:+$(realpath "$KEL_BENCH_BEFORE")}
update_before() { (cd "$install" && "$before" client_update_run "$url" -); }
check_update() {
  if [ "$(cat "$dir/last.out")" != "result 0 nothing" ]; then echo "update said: $(cat "$dir/last.out")"; return; fi
  python3 "$release" tree "$dir" "$install"
}
read_tree() { (cd "$install" && cat "${files[@]}" > /dev/null); }
check_read() { echo OK; }  # cat fails when a file cannot be read whole
hash_tree() { (cd "$install" && sha1sum "${files[@]}"); }
check_hash() {
  python3 - "$dir/site/upd/client_files.xml" "$dir/last.out" <<'PY'
import sys, xml.etree.ElementTree as ET
want = sorted((f.attrib["sha1"], f.attrib["path"].replace("\\", "/")) for f in ET.parse(sys.argv[1]).getroot().findall("file"))
got = sorted(tuple(line.split(None, 1)[0:1] + [line.split(None, 1)[1].strip()]) for line in open(sys.argv[2]))
print("OK" if want == got else "digests differ")
PY
}

timed warm-update check_update update
timed warm-cat check_read read_tree
times=()
for i in $(seq "$repeat"); do
  [ -z "$before" ] || ((i % 2)) || timed before check_update update_before
  if ((i % 2)); then
    timed update check_update update
    timed cat check_read read_tree
  else
    timed cat check_read read_tree
    timed update check_update update
  fi
  timed sha1sum check_hash hash_tree
  [ -z "$before" ] || ! ((i % 2)) || timed before check_update update_before
done
echo "nothing changed: $nfiles files, $tree_bytes bytes in $(df --output=fstype "$dir" | tail -1); $repeat repetitions"
summary update cat sha1sum update-inside ${before:+before before-inside}
