# Sourced by the benchmark scripts: a static nginx (Debian's nginx-light, with
# sendfile) on 127.0.0.1, with a private configuration and prefix, serving one
# folder. start_nginx ROOT PREFIX sets NGINX_PORT and NGINX_PID; stop_nginx
# ends it. Only the process started here is stopped, by its id.

free_port() {
  python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_nginx() {
  local root=$1 prefix=$2
  mkdir -p "$prefix/logs" "$prefix/temp"
  NGINX_PORT=$(free_port)
  cat >"$prefix/nginx.conf" <<CONF
worker_processes 1;
error_log $prefix/logs/error.log warn;
pid $prefix/nginx.pid;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  client_body_temp_path $prefix/temp/body;
  proxy_temp_path $prefix/temp/proxy;
  fastcgi_temp_path $prefix/temp/fastcgi;
  uwsgi_temp_path $prefix/temp/uwsgi;
  scgi_temp_path $prefix/temp/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$NGINX_PORT;
    root $root;
    location /api/ { default_type application/json; }
  }
}
CONF
  nginx -p "$prefix" -c "$prefix/nginx.conf" -g 'daemon off;' &
  NGINX_PID=$!
  for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$NGINX_PORT/" && return 0
    sleep 0.05
  done
  echo "nginx did not start; see $prefix/logs/error.log" >&2
  return 1
}

stop_nginx() {
  if [[ -n ${NGINX_PID:-} ]]; then
    kill "$NGINX_PID" 2>/dev/null || true
    wait "$NGINX_PID" 2>/dev/null || true
    NGINX_PID=
  fi
}
