#!/usr/bin/env bash
# Throughput and peak memory of dlget (1, 4 and 8 connections) against curl and aria2c, all
# fetching the same generated file from the HTTPS test back end on loopback: once without limits,
# once with a per-connection rate limit. dlget makes the file durable (fdatasync) before it
# reports success, so "curl+sync" (curl, then sync of the file) is its like-for-like baseline.
#   bench/downloader/run.sh [BUILD_DIR] [SIZE_MIB] [RATE_LIMIT_MIB_PER_S]
set -euo pipefail

build=$(realpath "${1:-build/release}")
size_mib=${2:-1024}
rate_mib=${3:-32}
size=$((size_mib * 1024 * 1024))
rate=$((rate_mib * 1024 * 1024))
dlget=$build/platform/downloader/dlget
backend=$build/testbed/backend/test_backend
for tool in "$dlget" "$backend" /usr/bin/time curl aria2c; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
backend_pid=
cleanup() {
  [ -n "$backend_pid" ] && kill "$backend_pid" 2>/dev/null && wait "$backend_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export PLATFORM_ROOT=$work/root

cat >"$work/scenario.json" <<JSON
{"files": [{"path": "/bench/free.bin", "size": $size, "seed": 7},
           {"path": "/bench/limited.bin", "size": $size, "seed": 7, "fault": {"rate_limit": $rate}}]}
JSON
"$backend" --scenario "$work/scenario.json" --port-file "$work/port" >/dev/null &
backend_pid=$!
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.1; done
port=$(cat "$work/port")
ca=$PLATFORM_ROOT/ca.pem

# run NAME URL COMMAND... : prints "NAME seconds MB/s peak-KiB" and checks the file size.
declare -A speed
measure() {
  local name=$1 out=$work/out.bin; shift
  rm -f "$out" "$out".*
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null 2>"$work/err" || { echo "$name failed:"; cat "$work/err"; return 1; }
  local actual; actual=$(stat -c %s "$out")
  [ "$actual" -eq "$size" ] || { echo "$name: size $actual, expected $size"; return 1; }
  read -r seconds peak <"$work/time"
  local mbs; mbs=$(awk -v s="$size" -v t="$seconds" 'BEGIN { printf "%.1f", s / 1e6 / (t > 0 ? t : 0.01) }')
  speed[$name]=$mbs
  printf "  %-12s %8.2f s %9s MB/s %9s KiB peak\n" "$name" "$seconds" "$mbs" "$peak"
  rm -f "$out"
}

for mode in free limited; do
  url=https://127.0.0.1:$port/bench/$mode.bin
  out=$work/out.bin
  if [ "$mode" = free ]; then echo "== ${size_mib} MiB, no limit"; else echo "== ${size_mib} MiB, ${rate_mib} MiB/s per connection"; fi
  measure dlget-1 "$dlget" "$url" "$out" --threads 1
  measure dlget-4 "$dlget" "$url" "$out" --threads 4
  measure dlget-8 "$dlget" "$url" "$out" --threads 8
  measure curl curl -sS --cacert "$ca" -o "$out" "$url"
  # dlget flushes the file to disk before it reports success; this is curl with the same promise.
  measure curl+sync sh -c 'curl -sS --cacert "$1" -o "$2" "$3" && sync --data "$2"' sh "$ca" "$out" "$url"
  measure aria2c-8 aria2c -x8 -s8 --ca-certificate="$ca" --allow-overwrite=true --auto-file-renaming=false \
    --console-log-level=warn --summary-interval=0 -d "$work" -o out.bin "$url"
  for name in dlget-1 dlget-4 dlget-8; do
    awk -v n="$name" -v a="${speed[$name]}" -v b="${speed[aria2c-8]}" -v c="${speed[curl]}" -v d="${speed[curl+sync]}" \
      'BEGIN { printf "  %-12s %.2f x aria2c-8   %.2f x curl   %.2f x curl+sync\n", n, a / b, a / c, a / d }'
  done
done
