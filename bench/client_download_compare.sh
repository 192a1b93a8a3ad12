#!/usr/bin/env bash
# The client update into an empty folder, against curl in the same run: a
# generated release (bench/client_release.py: 300 files whose zip copies are
# about 107 MB by default) published by nginx on 127.0.0.1; the update (list
# fetch, comparison, every zip copy downloaded and checked by size and SHA-1,
# in a process of its own: kel_test_helper client_update_run) runs beside one
# curl process fetching every copy over its kept-alive connection followed by
# `sha1sum` of the copies. Each output is checked before its time counts: the
# update must report every file changed, and the copies it downloaded, like
# curl's, must be exactly the listed ones (sizes and SHA-1s, by Python's
# hashlib); sha1sum's digests must be the listed ones. REPEAT repetitions
# alternate which runs first.
#
#   [KEL_BENCH_DIR=/var/tmp] [KEL_BENCH_FILES=300 KEL_BENCH_MB=262] \
#     bench/client_download_compare.sh build/release/tools/kel_test_helper [REPEAT]
set -euo pipefail
helper=$(realpath "${1:?path to a release kel_test_helper}")
repeat=${2:-10}
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/bench/client_update_common.sh"

awk -F'\t' -v b="$base" -v o="$dir/curl" '{printf "url = \"%s%s\"\noutput = \"%s/%s\"\n", b, $1, o, $2}' \
  "$dir/copies.txt" > "$dir/curl.cfg"
awk -F'\t' '{print $2}' "$dir/copies.txt" > "$dir/copies.lst"

fresh() { rm -rf "$dir/install" "$dir/copies" "$dir/curl" && mkdir -p "$dir/install"; }
update() { (cd "$dir/install" && "$helper" client_update_run "$url" "$dir/copies"); }
before=${KEL_BENCH_BEFORE:+$(realpath "$KEL_BENCH_BEFORE")}
update_before() { (cd "$dir/install" && "$before" client_update_run "$url" "$dir/copies"); }
check_update() {
  if [ "$(cat "$dir/last.out")" != "result 0 changed $nfiles" ]; then echo "update said: $(cat "$dir/last.out")"; return; fi
  python3 "$release" copies "$dir" "$dir/copies"
}
curl_sha1sum() { curl -fsS --create-dirs -K "$dir/curl.cfg" && (cd "$dir/curl" && xargs -a "$dir/copies.lst" -d '\n' sha1sum); }
check_curl() {
  local verdict
  verdict=$(python3 "$release" copies "$dir" "$dir/curl")
  [ "$verdict" = OK ] || { echo "curl: $verdict"; return; }
  python3 - "$dir/site/upd/client_files.xml" "$dir/last.out" <<'PY'
import sys, xml.etree.ElementTree as ET
want = sorted(f.attrib["sha1_zip"] for f in ET.parse(sys.argv[1]).getroot().findall("file"))
got = sorted(line.split()[0] for line in open(sys.argv[2]))
print("OK" if want == got else "sha1sum digests differ")
PY
}

for i in $(seq "$repeat"); do
  [ -z "$before" ] || ((i % 2)) || { fresh; timed before check_update update_before; }
  if ((i % 2)); then
    fresh; timed update check_update update
    fresh; timed curl+sha1sum check_curl curl_sha1sum
  else
    fresh; timed curl+sha1sum check_curl curl_sha1sum
    fresh; timed update check_update update
  fi
  [ -z "$before" ] || ! ((i % 2)) || { fresh; timed before check_update update_before; }
done
echo "empty folder: $nfiles files, $zip_bytes bytes of zip copies in $(df --output=fstype "$dir" | tail -1); $repeat repetitions"
summary update curl+sha1sum update-inside ${before:+before before-inside}
