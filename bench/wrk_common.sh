# Shared by the wrk benchmarks (sourced): Debian's nginx as the peer, a run of wrk as one result
# line, and medians.

# nginx_start WORK PORT SERVER_LINES : nginx with one worker on 127.0.0.1:PORT, its files in WORK,
# SERVER_LINES inside its server block; sets nginx_pid
nginx_start() {
  cat > "$1/nginx.conf" <<CONF
worker_processes 1;
daemon off;
error_log $1/nginx-error.log;
pid $1/nginx.pid;
events { worker_connections 1024; }
http {
  access_log off;
  client_body_temp_path $1; proxy_temp_path $1; fastcgi_temp_path $1; uwsgi_temp_path $1; scgi_temp_path $1;
  server {
    listen 127.0.0.1:$2;
$3
  }
}
CONF
  nginx -c "$1/nginx.conf" -p "$1" &
  nginx_pid=$!
  sleep 1
}

# wrk_run NAME URL SECONDS [OUTPUT] -> "NAME rps p50 p90 p99" (latencies in microseconds); wrk's
# own report is kept in OUTPUT when given
wrk_run() {
  wrk -t2 -c16 -d"${3}s" --latency "$2" | tee "${4:-/dev/null}" | awk -v name="$1" '
    function us(v) { if (v ~ /us$/) return v + 0; if (v ~ /ms$/) return v * 1000; if (v ~ /s$/) return v * 1000000; return v }
    /^ +50%/ { p50 = us($2) } /^ +90%/ { p90 = us($2) } /^ +99%/ { p99 = us($2) }
    /^Requests\/sec/ { rps = $2 }
    END { printf "%s %.0f %.0f %.0f %.0f\n", name, rps, p50, p90, p99 }'
}

# wrk_median_report RESULTS NAME... : the median of each column per name
wrk_median_report() {
  local results=$1
  shift
  local name col
  for name in "$@"; do
    local m=()
    for col in 2 3 4 5; do
      m+=("$(grep "^$name " "$results" | awk -v c=$col '{ print $c }' | sort -n |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }')")
    done
    printf "%-15s median: %s req/s, latency p50 %s us, p90 %s us, p99 %s us\n" "$name" "${m[0]}" "${m[1]}" "${m[2]}" "${m[3]}"
  done
}

# wrk_median_col RESULTS NAME COLUMN
wrk_median_col() {
  grep "^$2 " "$1" | awk -v c="$3" '{ print $c }' | sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# wrk_median_rps RESULTS NAME
wrk_median_rps() {
  wrk_median_col "$1" "$2" 2
}
