#!/usr/bin/env bash
# Two planet-data downloads into one content folder at once, against one
# download alone, in the same run: a generated corpus served by nginx on
# 127.0.0.1, then per round one content download run, and two runs started
# together in the same installation (each wants every file). The archives are
# checked (zipfile/zlib/hashlib and unzip -t) before a time counts, and both
# runs of a pair must report "finished". Medians of REPEAT rounds. The outputs
# go to a real disk (/var/tmp) unless KEL_BENCH_DIR names another folder.
#
#   [KEL_BENCH_DIR=/dev/shm] bench/content_two_writers.sh build/release/tools/kel_test_helper [S|S<n>|L] [REPEAT]
set -euo pipefail
helper=$(realpath "${1:?path to a release kel_test_helper}")
kind=${2:-S3000}
repeat=${3:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
world="$here/tests/update/content_world.py"
source "$here/bench/nginx_site.sh"
source "$here/bench/content_corpus.sh"
trap stop_content_corpus EXIT
serve_content_corpus "$kind"

one=""
two=""
download() { (cd "$dir/root" && "$helper" content_download_run "$base/" 0 > "$dir/$1.out" 2> "$dir/$1.err"); }
round() {  # label, writers
  local start end verdict
  rm -rf "$dir/root/out"
  mkdir -p "$dir/root/out/public_users_data" && : > "$dir/root/out/public_users_data/corrupt_files.lst"
  start=$(date +%s.%N)
  if [ "$2" = 1 ]; then
    download a
  else
    download a & download b & wait
  fi
  end=$(date +%s.%N)
  for run in a b; do
    [ "$2" = 1 ] && [ $run = b ] && continue
    [ "$(cat "$dir/$run.out")" = finished ] || { echo "$1: run $run: $(cat "$dir/$run.out" "$dir/$run.err")" >&2; exit 1; }
  done
  verdict=$(python3 "$world" verify "$dir/root")
  [ "$verdict" = OK ] || { echo "$1: wrong output: $verdict" >&2; exit 1; }
  python3 -c "print(float('$end') - float('$start'))"
}
for _ in $(seq "$repeat"); do
  one+="$(round one 1) "
  two+="$(round two 2) "
done
echo "corpus $kind: $nfiles files, $nbytes stored bytes; outputs on $fstype; median of $repeat"
python3 -c "
import statistics, sys
one = [float(x) for x in sys.argv[1].split()]
two = [float(x) for x in sys.argv[2].split()]
for label, t in (('one writer', one), ('two writers', two)):
    print(f'{label:>12}: {statistics.median(t):7.3f} s  (runs: {\" \".join(f\"{x:.3f}\" for x in t)})')
r = sorted(b / a for a, b in zip(one, two))
print(f'two/one: median {statistics.median(r):.2f}x, range {r[0]:.2f}-{r[-1]:.2f}x; each of the two writes every file')
" "$one" "$two"
