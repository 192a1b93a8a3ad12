#!/usr/bin/env bash
# Times the HTTP client against curl on one local file over loopback: starts
# tools/servers/http_server.py on a 64 MiB file in a temporary folder, runs
# the client's benchmark, then curl (a separate client on the same library)
# ten times on the same address. The download job (fetch, SHA-1, file write)
# runs beside `curl | tee | sha1sum`, which does the same work.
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
KEL_BENCH_HTTP_URL=$url "$bench" --benchmark_filter='BM_HttpGetLocalFile|BM_DownloadJobLocalFile'
time_ten() {  # label, then the command to run ten times
  local label=$1 start end
  shift
  start=$(date +%s.%N)
  for _ in $(seq 10); do bash -c "$*"; done
  end=$(date +%s.%N)
  python3 -c "import sys; t=(float(sys.argv[2])-float(sys.argv[1]))/10; print(f'{sys.argv[4]}: {t*1000:.1f} ms per GET, {int(sys.argv[3])/t:.0f} MiB/s')" "$start" "$end" "$size" "$label"
}
time_ten curl "curl -s -o /dev/null '$url'"
time_ten "curl | tee | sha1sum" "curl -s '$url' | tee '$dir/copy.bin' | sha1sum > /dev/null"
