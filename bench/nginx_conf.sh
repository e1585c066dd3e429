# Sourced by the benchmark scripts: one nginx configuration for serving streams.
# write_nginx_conf DIR ROOT LISTEN [EXTRA]  writes DIR/nginx.conf serving ROOT on LISTEN
# (address:port) with kept-alive connections; EXTRA goes into the server block.
write_nginx_conf() {
  local dir=$1 root=$2 listen=$3 extra=${4:-}
  mkdir -p "$dir/tmp"
  cat >"$dir/nginx.conf" <<CONF
worker_processes 1;
daemon off;
master_process off;
pid $dir/nginx.pid;
error_log $dir/error.log warn;
user root;
events { worker_connections 256; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 120s;
  keepalive_requests 1000000;
  client_body_temp_path $dir/tmp;
  proxy_temp_path $dir/tmp;
  fastcgi_temp_path $dir/tmp;
  uwsgi_temp_path $dir/tmp;
  scgi_temp_path $dir/tmp;
  types { application/vnd.apple.mpegurl m3u8; video/mp2t ts; }
  server {
    listen $listen;
    root $root;
    $extra
  }
}
CONF
}
