#!/usr/bin/env bash
# GET /api/version and a 1 MiB static file of the built device (USB interface) under wrk, side by
# side with Debian's nginx (one worker) serving the same bytes; each run and the median ratio.
#   bench/api_vs_nginx.sh [build dir] [seconds per run] [runs]
set -euo pipefail
build=${1:-build}
seconds=${2:-10}
runs=${3:-5}
offset=18600
nginx_port=18601
work=$(mktemp -d)
trap 'kill $sim_pid $nginx_pid 2>/dev/null || true; wait 2>/dev/null || true; rm -rf "$work"' EXIT

"$build/quilbex-sim" --device "$work/device" --port-offset $offset > "$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 200); do
  curl -s -o /dev/null "http://127.0.2.1:$((80 + offset))/api/version" && break
  sleep 0.1
done
head -c 1048576 /dev/urandom > "$work/big.bin"
cp "$work/big.bin" "$work/device/card/ext/apps_assets/web_server/www/big.bin"
mkdir -p "$work/www/api"
curl -s "http://127.0.2.1:$((80 + offset))/api/version" > "$work/www/api/version"
cp "$work/big.bin" "$work/www/big.bin"
cat > "$work/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $work/nginx-error.log;
pid $work/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $work; proxy_temp_path $work; fastcgi_temp_path $work; uwsgi_temp_path $work; scgi_temp_path $work;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/www;
    location = /api/version { default_type application/json; }
    location / { default_type application/octet-stream; }
  }
}
CONF
nginx -c "$work/nginx.conf" -p "$work" &
nginx_pid=$!
sleep 1

run() { # name url -> "name rps p50 p90 p99" (latencies in microseconds)
  wrk -t2 -c16 -d"${seconds}s" --latency "$2" | awk -v name="$1" '
    function us(v) { if (v ~ /us$/) return v + 0; if (v ~ /ms$/) return v * 1000; if (v ~ /s$/) return v * 1000000; return v }
    /^ +50%/ { p50 = us($2) } /^ +90%/ { p90 = us($2) } /^ +99%/ { p99 = us($2) }
    /^Requests\/sec/ { rps = $2 }
    END { printf "%s %.0f %.0f %.0f %.0f\n", name, rps, p50, p90, p99 }'
}

for i in $(seq "$runs"); do
  run device-version "http://127.0.2.1:$((80 + offset))/api/version"
  run nginx-version "http://127.0.0.1:$nginx_port/api/version"
  run device-1MiB "http://127.0.2.1:$((80 + offset))/big.bin"
  run nginx-1MiB "http://127.0.0.1:$nginx_port/big.bin"
done | tee "$work/results"

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
for name in device-version nginx-version device-1MiB nginx-1MiB; do
  for col in 2 3 4 5; do
    grep "^$name " "$work/results" | awk -v c=$col '{ print $c }' | median > "$work/$name.$col"
  done
  printf "%-15s median: %s req/s, latency p50 %s us, p90 %s us, p99 %s us\n" "$name" \
    "$(cat "$work/$name.2")" "$(cat "$work/$name.3")" "$(cat "$work/$name.4")" "$(cat "$work/$name.5")"
done
for what in version 1MiB; do
  awk -v a="$(cat "$work/device-$what.2")" -v b="$(cat "$work/nginx-$what.2")" -v w="$what" \
    'BEGIN { printf "%s requests per second, device / nginx: %.2f\n", w, a / b }'
done
