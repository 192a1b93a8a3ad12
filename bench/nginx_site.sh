# Sourced by the comparison scripts: start_nginx DIR ROOT WORKERS serves ROOT
# with nginx on a free port of 127.0.0.1 (its files in DIR; the caller's trap
# stops it through DIR/nginx.pid) and sets `port`.
start_nginx() {
  local dir=$1 root=$2 workers=$3
  port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  mkdir -p "$dir/tmp"
  chmod 755 "$dir"  # nginx workers run as another user
  cat > "$dir/nginx.conf" <<CONF
worker_processes $workers;
pid $dir/nginx.pid;
error_log $dir/nginx.err;
events { worker_connections 1024; }
http {
  sendfile on; tcp_nopush on; keepalive_requests 100000; access_log off;
  default_type application/octet-stream;
  client_body_temp_path $dir/tmp; proxy_temp_path $dir/tmp; fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp; scgi_temp_path $dir/tmp;
  server { listen 127.0.0.1:$port; root $root; }
}
CONF
  chmod -R a+rX "$root"
  /usr/sbin/nginx -c "$dir/nginx.conf" -p "$dir" -e "$dir/nginx.err"
}
