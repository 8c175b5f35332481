#!/usr/bin/env bash
# Extraction speed of the 7-Zip kit (sevenzip_x: the kit and its library "7za.dll", as the
# installer unpacks a component) beside `bsdtar -xf` and `7zz x`, all on the same two archives
# made by 7zz: (a) large files (1 GiB by default), (b) 20,000 small files. Each tool unpacks into
# a fresh folder, three rounds interleaved, best round kept. Prints MB/s, files/s and ratios.
#   bench/sevenzip/run.sh [BUILD_DIR] [LARGE_MIB] [SMALL_FILES]
set -euo pipefail

build=$(realpath "${1:-build/release}")
large_mib=${2:-1024}
small_files=${3:-20000}
kit=$build/platform/sevenzip/sevenzip_x
for tool in "$kit" /usr/bin/time bsdtar 7zz python3; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PLATFORM_ROOT=$work/root

# (a) 8 large files, half random bytes, half text (base64 of random bytes);
# (b) small files of 256 to 4096 bytes in 200 folders, half text, half random bytes.
python3 - "$work" "$large_mib" "$small_files" <<'PY'
import base64, os, random, sys
work, large_mib, small_files = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
random.seed(7)
part = large_mib * 1024 * 1024 // 8
os.makedirs(f"{work}/large")
for i in range(8):
    with open(f"{work}/large/part{i}.bin", "wb") as out:
        left = part
        while left:
            n = min(left, 8 << 20)
            data = os.urandom(n) if i % 2 == 0 else base64.b64encode(os.urandom(n))[:n]
            out.write(data)
            left -= n
for i in range(small_files):
    folder = f"{work}/small/dir{i % 200:03d}"
    os.makedirs(folder, exist_ok=True)
    n = random.randint(256, 4096)
    data = os.urandom(n) if i % 2 else base64.b64encode(os.urandom(n))[:n]
    with open(f"{folder}/file{i:05d}.dat", "wb") as out:
        out.write(data)
PY
(cd "$work/large" && 7zz a -bd -bso0 -mx1 "$work/large.7z" . )
(cd "$work/small" && 7zz a -bd -bso0 -mx1 "$work/small.7z" . )
rm -rf "$work/large" "$work/small"

# best TOOL ARCHIVE: seconds of the best of three rounds (the tools take turns).
declare -A best
round() {
  local name=$1 archive=$2 out=$work/out; shift 2
  rm -rf "$out" && mkdir -p "$out"
  case $name in
    sevenzip_x) /usr/bin/time -f %e -o "$work/time" "$kit" "$archive" "$out" ;;
    bsdtar) /usr/bin/time -f %e -o "$work/time" bsdtar -xf "$archive" -C "$out" ;;
    7zz) /usr/bin/time -f %e -o "$work/time" 7zz x -bd -bso0 -y -o"$out" "$archive" ;;
  esac
  local seconds; seconds=$(cat "$work/time")
  if [ -z "${best[$name]:-}" ] || awk -v a="$seconds" -v b="${best[$name]}" 'BEGIN { exit !(a < b) }'; then best[$name]=$seconds; fi
}

measure() {
  local label=$1 archive=$2 unit=$3 amount=$4 goal=$5
  best=()
  for _ in 1 2 3; do for name in sevenzip_x bsdtar 7zz; do round "$name" "$archive"; done; done
  echo "== $label"
  for name in sevenzip_x bsdtar 7zz; do
    awk -v n="$name" -v s="${best[$name]}" -v a="$amount" -v u="$unit" \
      'BEGIN { printf "  %-11s %7.2f s %10.1f %s\n", n, s, a / (s > 0 ? s : 0.01), u }'
  done
  awk -v k="${best[sevenzip_x]}" -v b="${best[bsdtar]}" -v z="${best[7zz]}" -v u="$unit" -v g="$goal" \
    'BEGIN { printf "  sevenzip_x: %.2f x bsdtar %s (goal %.1f), %.2f x 7zz\n", b / k, u, g, z / k }'
}

size=$(stat -c %s "$work/large.7z")
unpacked=$((large_mib * 1024 * 1024))
measure "(a) ${large_mib} MiB in 8 files (archive $((size / 1048576)) MiB)" "$work/large.7z" MB/s "$(awk -v b=$unpacked 'BEGIN { print b / 1e6 }')" 1.0
measure "(b) $small_files small files in 200 folders" "$work/small.7z" files/s "$small_files" 1.5
