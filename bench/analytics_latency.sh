#!/usr/bin/env bash
# Times SendHit against a local collector that answers at once, after 1 s and
# after 6 s: starts tools/servers/http_server.py with an "ip" file and stall
# faults on /collect1 and /collect6, then runs the analytics benchmarks.
#
#   bench/analytics_latency.sh build/rel/bench/kel_bench
set -euo pipefail
bench=${1:?path to kel_bench}
here=$(cd "$(dirname "$0")/.." && pwd)
dir=$(mktemp -d)
trap 'exec 3>&-; wait 2>/dev/null; rm -rf "$dir"' EXIT
printf '203.0.113.7\n' > "$dir/ip"
mkfifo "$dir/in"
python3 "$here/tools/servers/http_server.py" "$dir" \
  --fault '/collect1=stall_before:1' --fault '/collect6=stall_before:6' < "$dir/in" > "$dir/port" &
exec 3>"$dir/in"  # the server ends when this closes
for _ in $(seq 50); do grep -q PORT "$dir/port" 2>/dev/null && break; sleep 0.1; done
export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1
KEL_BENCH_ANALYTICS_URL="http://127.0.0.1:$(awk '{print $2}' "$dir/port")" \
  "$bench" --benchmark_filter='BM_SerializeFunnelHit|BM_SendHitToCollector'
