#!/usr/bin/env bash
# Planet-data download against curl, aria2c and wget on the same files, in
# the same run: a generated corpus served by nginx on 127.0.0.1 from tmpfs,
# then one content download run (12 download threads, one writer into the
# package archives), `curl --parallel --parallel-max 12`, `aria2c -j 12` and
# 12 parallel keep-alive wget streams, each fetching every file; the floors are
# curl to /dev/null and the same bytes written in one stream, through the page
# cache and past it. Every output is checked (archives by zipfile/zlib/hashlib
# and unzip -t, plain files by SHA-1) before its time counts. Each tool runs
# REPEAT times, alternating, each after a sync so that none pays for what the
# one before left for the disk; the median is shown, with the program's time
# over curl's for every round, its peak RSS and the Dirty and Writeback
# figures of /proc/meminfo as the program ends.
#
# The outputs go to a real disk (/var/tmp) unless KEL_BENCH_DIR names another
# folder, e.g. /dev/shm for a memory file system; the file system used is shown.
#
#   [KEL_BENCH_DIR=/dev/shm] bench/content_download_compare.sh build/release/tools/kel_test_helper [S|S<n>|L] [REPEAT]
#     S: 5,000 small files (200 B - 64 KiB), S<n>: n of them, L: 50 large files (4 - 16 MiB)
set -euo pipefail
helper=$(realpath "${1:?path to a release kel_test_helper}")
kind=${2:-S}
repeat=${3:-3}
here=$(cd "$(dirname "$0")/.." && pwd)
world="$here/tests/update/content_world.py"
source "$here/bench/nginx_site.sh"
source "$here/bench/content_corpus.sh"
trap stop_content_corpus EXIT
serve_content_corpus "$kind"
awk -F'\t' -v b="$base" -v o="$dir/out" '{printf "url = \"%s%s\"\noutput = \"%s/%s\"\n", b, $1, o, $2}' \
  "$dir/root/urls.txt" > "$dir/curl.cfg"
awk -F'\t' -v b="$base" '{printf "%s%s\n  out=%s\n", b, $1, $2}' "$dir/root/urls.txt" > "$dir/aria.txt"
awk -F'\t' -v b="$base" '{print b $1}' "$dir/root/urls.txt" > "$dir/urls.txt"
(cd "$dir" && split -n r/12 urls.txt part.)

declare -A times
rss=""
dirty=""
writeback=""
meminfo() { awk -v k="$1:" '$1 == k {print $2}' /proc/meminfo; }
run() {  # label, then the command; the output check follows in check_<label>
  local label=$1 start end verdict
  shift
  rm -rf "$dir/out" "$dir/root/out"
  mkdir -p "$dir/root/out/public_users_data" && : > "$dir/root/out/public_users_data/corrupt_files.lst"
  sync
  start=$(date +%s.%N)
  "$@" > "$dir/last.log" 2>&1
  end=$(date +%s.%N)
  if [ "$label" = program ]; then
    # Read before anything else touches the disk: what the run left unwritten.
    dirty+="$(meminfo Dirty) "
    writeback+="$(meminfo Writeback) "
    verdict=$(python3 "$world" verify "$dir/root")
    grep -h "phases\|cpu:" "$dir/last.log" >&2 || true
    rss+="$(sed -n 's/.* \([0-9]*\) KiB peak RSS.*/\1/p' "$dir/last.log") "
  elif [ "$label" = wget ]; then
    verdict=$(python3 "$world" outputs "$dir/root" "$dir/out/dynamic_content")
  else
    verdict=$(python3 "$world" outputs "$dir/root" "$dir/out")
  fi
  [ "$verdict" = OK ] || { echo "$label: wrong output: $verdict" >&2; exit 1; }
  times[$label]+="$(python3 -c "print(float('$end') - float('$start'))") "
}
program() { (cd "$dir/root" && /usr/bin/time -f "cpu: %e s wall, %U s user, %S s sys, %M KiB peak RSS" "$helper" content_download_run "$base/" 0); }
curl_parallel() { curl --parallel --parallel-max 12 --create-dirs -s --no-progress-meter -K "$dir/curl.cfg"; }
curl_null() { sed 's|^output = .*|output = "/dev/null"|' "$dir/curl.cfg" | curl --parallel --parallel-max 12 -s --no-progress-meter -K - > /dev/null; }
aria() { aria2c -i "$dir/aria.txt" -j 12 -x 1 -s 1 --file-allocation=none --allow-overwrite=true \
  --auto-file-renaming=false --summary-interval=0 --console-log-level=warn --download-result=hide -d "$dir/out"; }
wget12() { (cd "$dir" && ls part.* | xargs -P 12 -I{} wget -q -nH -x -i {} -P "$dir/out"); }
disk() { mkdir -p "$dir/out" && find "$srv/serve/dynamic_content" -type f -exec cat {} + > "$dir/out/blob"; }
# The same bytes past the page cache, 8 MiB at a time: what the disk takes
# from one stream that waits for every write (tmpfs takes them as it takes
# any write).
disk_direct() {
  mkdir -p "$dir/out" && find "$srv/serve/dynamic_content" -type f -exec cat {} + |
    dd of="$dir/out/blob-direct" bs=8M iflag=fullblock oflag=direct status=none
}

for _ in $(seq "$repeat"); do
  run program program
  run curl curl_parallel
  run aria2c aria
  run wget wget12
  sync; start=$(date +%s.%N); curl_null; end=$(date +%s.%N)
  times[fetch-only]+="$(python3 -c "print(float('$end') - float('$start'))") "
  sync; start=$(date +%s.%N); disk; end=$(date +%s.%N)
  times[disk]+="$(python3 -c "print(float('$end') - float('$start'))") "
  rm -f "$dir/out/blob"
  sync; start=$(date +%s.%N); disk_direct; end=$(date +%s.%N)
  times[disk-direct]+="$(python3 -c "print(float('$end') - float('$start'))") "
done
echo "corpus $kind: $nfiles files, $nbytes stored bytes; outputs on $fstype ($dir); median of $repeat; load average $(cut -d' ' -f1-3 /proc/loadavg)"
for label in program curl aria2c wget fetch-only disk disk-direct; do
  python3 -c "
import statistics, sys
t = [float(x) for x in sys.argv[2].split()]
m = statistics.median(t)
print(f'{sys.argv[1]:>10}: {m:7.3f} s  {int(sys.argv[3]) / m / 1e6:8.1f} MB/s  (runs: {\" \".join(f\"{x:.3f}\" for x in t)})')
" "$label" "${times[$label]}" "$nbytes"
done
# Each round's program time over that round's curl time: the same load hit both.
python3 -c "
import statistics, sys
p = [float(x) for x in sys.argv[1].split()]
c = [float(x) for x in sys.argv[2].split()]
each = [a / b for a, b in zip(p, c)]
r = sorted(each)
k = [int(x) / 1024 for x in sys.argv[3].split()]
d = [int(x) / 1024 for x in sys.argv[4].split()]
w = [int(x) / 1024 for x in sys.argv[5].split()]
print('program/curl by round: ' + ' '.join(f'{x:.2f}' for x in each))
print(f'program/curl: median {statistics.median(r):.2f}x, range {r[0]:.2f}-{r[-1]:.2f}x over {len(r)} rounds; '
      f'program peak RSS {min(k):.0f}-{max(k):.0f} MiB')
print(f'/proc/meminfo as the program ended (the whole machine): Dirty {min(d):.0f}-{max(d):.0f} MiB, '
      f'Writeback {min(w):.0f}-{max(w):.0f} MiB')
" "${times[program]}" "${times[curl]}" "$rss" "$dirty" "$writeback"
