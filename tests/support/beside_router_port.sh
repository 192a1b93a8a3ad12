#!/usr/bin/env bash
# The first-run road of the window tests (FirstRunRoadTest) beside another
# program that holds the launcher's fixed router port on the machine's
# loopback, as a running demo or a second test run does: the road passes, and
# the other program receives none of its datagrams. Argument: the window test
# program. Exit code 77 (skipped) where the system gives no network namespace
# of our own: there the road waits for the port instead, which this cannot show.
set -u
program=$1
here=$(cd "$(dirname "$0")" && pwd)
if ! python3 "$here/../../tools/servers/private_net.py" --check; then
  echo "beside_router_port.sh: skipped: the road cannot run beside a held port here" >&2
  exit 77
fi
dir=$(mktemp -d "${TMPDIR:-/tmp}/kel-port.XXXXXX") || exit 1
trap 'rm -rf "$dir"' EXIT

# Holds the port until its input ends, then prints how many datagrams came.
holder='
import socket, sys, threading
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
try:
    s.bind(("127.0.0.1", 30584))
except OSError as error:
    print("BUSY %s" % error, flush=True)
    sys.exit(0)
count = [0]
def receive():
    while True:
        s.recvfrom(2048)
        count[0] += 1
threading.Thread(target=receive, daemon=True).start()
print("READY", flush=True)
sys.stdin.read()
print("RECEIVED %d" % count[0], flush=True)
'
exec 3> >(exec python3 -c "$holder" >"$dir/holder.out")
for _ in $(seq 1 100); do
  [[ -s $dir/holder.out ]] && break
  sleep 0.1
done
state=$(head -n 1 "$dir/holder.out")
case $state in
  READY) ;;
  BUSY*) echo "beside_router_port.sh: the port is already held by another program: $state" ;;
  *) echo "beside_router_port.sh: the port holder did not start" >&2; exit 1 ;;
esac

"$program" --gtest_filter=FirstRunRoadTest.UpdatesRestartsAndThenFindsNothingToDo >"$dir/road.out" 2>&1
status=$?
exec 3>&-
for _ in $(seq 1 50); do
  grep -q RECEIVED "$dir/holder.out" && break
  [[ $state != READY ]] && break
  sleep 0.1
done
cat "$dir/road.out"
failed=0
if ((status != 0)) || ! grep -q '^\[  PASSED  \] 1 test' "$dir/road.out" || grep -q '^\[  SKIPPED \]' "$dir/road.out"; then
  echo "beside_router_port.sh: the road did not pass beside the held port" >&2
  failed=1
fi
if [[ $state == READY ]] && ! grep -qx 'RECEIVED 0' "$dir/holder.out"; then
  echo "beside_router_port.sh: the program beside it was disturbed: $(tail -n 1 "$dir/holder.out")" >&2
  failed=1
fi
exit $failed
