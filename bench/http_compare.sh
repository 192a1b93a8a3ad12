#!/usr/bin/env bash
# Times the HTTP client against curl on one local file over loopback: starts
# tools/servers/http_server.py on a 64 MiB file in a temporary folder, runs
# the client's benchmark, then curl (a separate client on the same library)
# on the same address. The download job (fetch, SHA-1, file write) runs
# beside `curl | tee | sha1sum`, which does the same work. Every output is
# checked: the benchmarks fail on a failed request or download, curl's
# answers must all be whole 200s and its copies carry the file's digest.
#
#   bench/http_compare.sh build/rel/bench/kel_bench [size-in-MiB]
set -euo pipefail
bench=${1:?path to kel_bench}
size=${2:-64}
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'exec 3>&-; wait 2>/dev/null; rm -rf "$dir"' EXIT
head -c $((size * 1024 * 1024)) /dev/urandom > "$dir/file.bin"
mkfifo "$dir/in"
python3 "$here/tools/servers/http_server.py" "$dir" < "$dir/in" > "$dir/port" &
exec 3>"$dir/in"  # the server ends when this closes
for _ in $(seq 50); do grep -q PORT "$dir/port" 2>/dev/null && break; sleep 0.1; done
url="http://127.0.0.1:$(awk '{print $2}' "$dir/port")/file.bin"
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
KEL_BENCH_HTTP_URL=$url KEL_BENCH_HTTP_SIZE=$((size * 1024 * 1024)) "$bench" \
  --benchmark_filter='BM_HttpGetLocalFile|BM_DownloadJobLocalFile' | tee "$dir/bench.txt"
if grep -q "ERROR OCCURRED" "$dir/bench.txt"; then
  echo "http_compare.sh: a benchmark failed; its time does not count" >&2
  exit 1
fi
# curl runs ten GETs in one process, so that its own start-up is not timed:
# one curl fetching the file ten times to /dev/null (each transfer's size and
# status checked), and one curl whose ten bodies go through tee to a copy and
# sha1sum (the digest and the copy checked against the file ten times over).
# An HTTP error fails curl (--fail) and so the comparison.
urls=()
to_null=()
for _ in $(seq 10); do
  urls+=("$url")
  to_null+=(-o /dev/null "$url")
done
want_sha=$(for _ in $(seq 10); do cat "$dir/file.bin"; done | sha1sum | cut -c1-40)
bytes=$((size * 1024 * 1024))
report() {  # label, start, end
  python3 -c "import sys; t=(float(sys.argv[2])-float(sys.argv[1]))/10; print(f'{sys.argv[4]}: {t*1000:.1f} ms per GET, {int(sys.argv[3])/t:.0f} MiB/s')" "$2" "$3" "$size" "$1"
}
start=$(date +%s.%N)
curl -fsS -w '%{http_code} %{size_download}\n' "${to_null[@]}" > "$dir/curl.txt"
end=$(date +%s.%N)
if [ "$(grep -c "^200 $bytes\$" "$dir/curl.txt")" != 10 ]; then
  echo "curl: not ten whole answers: $(sort "$dir/curl.txt" | uniq -c | tr '\n' ' ')" >&2
  exit 1
fi
report curl "$start" "$end"
start=$(date +%s.%N)
got_sha=$(curl -fsS "${urls[@]}" | tee "$dir/copy.bin" | sha1sum | cut -c1-40)
end=$(date +%s.%N)
if [ "$got_sha" != "$want_sha" ] || [ "$(stat -c %s "$dir/copy.bin")" != $((bytes * 10)) ]; then
  echo "curl | tee | sha1sum: wrong digest or copy" >&2
  exit 1
fi
report "curl | tee | sha1sum" "$start" "$end"
