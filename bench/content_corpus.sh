# Sourced by the planet-data download benchmarks, after nginx_site.sh:
# serve_content_corpus KIND makes the outputs folder `dir` (on KEL_BENCH_DIR,
# a real disk unless it names another, e.g. /dev/shm) and the served folder
# `srv` (in memory wherever the outputs go), generates the corpus KIND, serves
# it with nginx and sets nfiles, nbytes, base and fstype. The caller's EXIT
# trap calls stop_content_corpus.
serve_content_corpus() {
  dir=$(mktemp -d -p "${KEL_BENCH_DIR:-/var/tmp}")
  srv=$(mktemp -d -p /dev/shm)
  mkdir -p "$dir/root" "$srv/serve" "$dir/reg"
  read -r nfiles nbytes < <(python3 "$world" corpus "$dir/root" "$srv/serve" "$1" 42)
  start_nginx "$srv" "$srv/serve" auto
  echo "<downloadServers><downloadServer>http://127.0.0.1:$port/</downloadServer></downloadServers>" \
    > "$srv/serve/download_servers.xml"
  for _ in $(seq 50); do [ -f "$srv/nginx.pid" ] && break; sleep 0.1; done
  fstype=$(df --output=fstype "$dir" | tail -1 | tr -d ' ')
  echo "outputs in $dir ($fstype)" >&2
  export no_proxy=127.0.0.1 NO_PROXY=127.0.0.1 KEL_REGISTRY_DIR="$dir/reg"
  base="http://127.0.0.1:$port"
}

stop_content_corpus() {
  [ -n "${srv:-}" ] && [ -f "$srv/nginx.pid" ] && kill "$(cat "$srv/nginx.pid")" 2>/dev/null
  rm -rf "${dir:-}" "${srv:-}"
}
