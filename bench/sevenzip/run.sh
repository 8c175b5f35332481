#!/usr/bin/env bash
# Extraction speed and peak memory of the 7-Zip kit (sevenzip_x: the kit and its library
# "7za.dll", as the installer unpacks a component) beside `7zz x` and `bsdtar -xf`, on archives
# made here by 7zz in the shapes products ship and the benchmark's own:
#   (a) large files (1 GiB by default) and (b) 20,000 small files, both `-mx1` (many LZMA2 blocks);
#   (c) a tree of Windows programs and text (programs built here with the MinGW-w64 compiler and
#       kept in BUILD_DIR/bench/sevenzip/programs for later runs), packed by `7zz a` at its
#       default level, with `-mf=BCJ -m0=LZMA2` and with `-mf=BCJ2 -m0=LZMA`;
#   (d) the large files of (a) at 7zz's default level (one solid block);
#   (e) the programs alone, `-mf=BCJ -m0=LZMA2:d=4m -mmt=8` (BCJ over several LZMA2 blocks);
#   (f) the programs alone, `-mf=BCJ -m0=LZMA2 -mmt=1` (BCJ over one LZMA2 stream, no blocks).
# Each tool unpacks into a fresh folder, the tools taking turns for ROUNDS rounds; each figure
# (wall time, CPU time: user and system, peak memory) is the median of the rounds, with the
# machine's 1-minute load average before and after (the machine may be shared: compare ratios
# from quiet runs). BENCH_RUN, when set, is put before each timed run (for example
# "flock /tmp/bench.lock nice -n -10" to take turns with other benchmarks). SHAPES, when set,
# names the shapes to measure (for example "d c2 e"), all by default; TOOLS the tools
# ("sevenzip_x 7zz bsdtar" by default).
#   bench/sevenzip/run.sh [BUILD_DIR] [LARGE_MIB] [SMALL_FILES] [ROUNDS] [PROGRAM_MIB]
set -euo pipefail

build=$(realpath "${1:-build/release}")
large_mib=${2:-1024}
small_files=${3:-20000}
rounds=${4:-5}
program_mib=${5:-200}
here=$(dirname "$(realpath "$0")")
kit=$build/platform/sevenzip/sevenzip_x
for tool in "$kit" /usr/bin/time bsdtar 7zz python3 x86_64-w64-mingw32-g++-posix; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 1; }
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export PLATFORM_ROOT=$work/root

programs=$build/bench/sevenzip/programs
"$here/make_programs.sh" "$programs" "$program_mib"

# The archives, made once for these sizes and kept in BUILD_DIR/bench/sevenzip for later runs.
archives=$build/bench/sevenzip/archives-$large_mib-$small_files-$program_mib
if [ ! -e "$archives/done" ]; then
rm -rf "$archives" && mkdir -p "$archives"
src=$work/src
# (a) 8 large files, half random bytes, half text (base64 of random bytes);
# (b) small files of 256 to 4096 bytes in 200 folders, half text, half random bytes;
# (c) text beside the programs: a third of their size in files of 4 KiB to 1 MiB.
python3 - "$src" "$large_mib" "$small_files" "$program_mib" <<'PY'
import base64, os, random, sys
work, large_mib, small_files, program_mib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), int(sys.argv[4])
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
words = [''.join(random.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(random.randint(2, 10))) for _ in range(5000)]
left, n = program_mib * 1024 * 1024 // 3, 0
while left > 0:
    size = min(left, random.randint(4 << 10, 1 << 20))
    folder = f"{work}/tree/text/part{n % 40:02d}"
    os.makedirs(folder, exist_ok=True)
    kind = n % 3
    lines, length = [], 0
    while length < size:
        if kind == 0:
            line = f'{{"id": {random.randint(0, 1 << 30)}, "name": "{random.choice(words)}", "value": {random.random():.6f}}},'
        elif kind == 1:
            line = f'2024-05-{random.randint(1, 28):02d} {random.randint(0, 23):02d}:{random.randint(0, 59):02d} INFO ' + ' '.join(random.choices(words, k=8))
        else:
            line = '<p class="' + random.choice(words) + '">' + ' '.join(random.choices(words, k=12)) + '</p>'
        lines.append(line)
        length += len(line) + 1
    with open(f"{folder}/doc{n:05d}." + ("json", "log", "html")[kind], "w") as out:
        out.write('\n'.join(lines)[:size])
    left -= size
    n += 1
PY
cp -r "$programs/bin" "$src/tree/bin"
pack() {  # ARCHIVE FOLDER OPTIONS...
  local archive=$1 folder=$2; shift 2
  (cd "$folder" && 7zz a -bd -bso0 "$@" "$archive" .)
}
pack "$archives/large.7z" "$src/large" -mx1
pack "$archives/small.7z" "$src/small" -mx1
pack "$archives/tree.7z" "$src/tree"
pack "$archives/tree-bcj.7z" "$src/tree" -mf=BCJ -m0=LZMA2
pack "$archives/tree-bcj2.7z" "$src/tree" -mf=BCJ2 -m0=LZMA
pack "$archives/large-default.7z" "$src/large"
pack "$archives/programs-mt.7z" "$programs/bin" -mf=BCJ -m0=LZMA2:d=4m -mmt=8
rm -rf "$src"
echo done > "$archives/done"
fi
# Packed on one thread, so slowly: made apart, for archive folders kept from before it.
[ -e "$archives/programs-1t.7z" ] || pack "$archives/programs-1t.7z" "$programs/bin" -mf=BCJ -m0=LZMA2 -mmt=1

# One round of one tool: seconds, CPU seconds and peak memory (KiB) appended to its lists.
declare -A seconds cpu memory
read -ra run <<<"${BENCH_RUN:-}"
round() {
  local name=$1 archive=$2 out=$work/out
  rm -rf "$out" && mkdir -p "$out"
  local timed=("${run[@]}" /usr/bin/time -f '%e %U %S %M' -o "$work/time")
  case $name in
    sevenzip_x) "${timed[@]}" "$kit" "$archive" "$out" ;;
    bsdtar) "${timed[@]}" bsdtar -xf "$archive" -C "$out" ;;
    7zz) "${timed[@]}" 7zz x -bd -bso0 -y -o"$out" "$archive" ;;
  esac
  read -r s u k m < "$work/time"
  seconds[$name]+="$s "
  cpu[$name]+="$(awk -v u="$u" -v k="$k" 'BEGIN { print u + k }') "
  memory[$name]+="$m "
}
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }

measure() {  # SHAPE LABEL ARCHIVE UNIT AMOUNT TOOLS...
  local shape=$1 label="($1) $2" archive=$3 unit=$4 amount=$5; shift 5
  [[ -z ${SHAPES:-} || " $SHAPES " == *" $shape "* ]] || return 0
  local tools=("$@") before
  seconds=() cpu=() memory=()
  before=$(load)
  for _ in $(seq "$rounds"); do for name in "${tools[@]}"; do round "$name" "$archive"; done; done
  echo "== $label (archive $(($(stat -c %s "$archive") / 1048576)) MiB; load $before before, $(load) after; medians of $rounds rounds)"
  local kit_s; kit_s=$(median "${seconds[sevenzip_x]}")
  for name in "${tools[@]}"; do
    local s c m; s=$(median "${seconds[$name]}"); c=$(median "${cpu[$name]}"); m=$(median "${memory[$name]}")
    awk -v n="$name" -v s="$s" -v c="$c" -v m="$m" -v a="$amount" -v u="$unit" -v k="$kit_s" \
      'BEGIN { printf "  %-11s %7.2f s (CPU %6.2f s) %10.1f %s %8.1f MiB peak   kit speed / %s: %.2f\n", n, s, c, a / (s > 0 ? s : 0.01), u, m / 1024, n, s / (k > 0 ? k : 0.01) }'
  done
}

unpacked=$((large_mib * 1024 * 1024))
tree_mb=$(du -sb "$programs/bin" | awk -v t="$program_mib" '{ print ($1 + t * 1048576 / 3) / 1e6 }')
programs_mb=$(du -sb "$programs/bin" | awk '{ print $1 / 1e6 }')
large_mb=$(awk -v b=$unpacked 'BEGIN { print b / 1e6 }')
read -ra all <<<"${TOOLS:-sevenzip_x 7zz bsdtar}"
measure a "${large_mib} MiB in 8 files, -mx1" "$archives/large.7z" MB/s "$large_mb" "${all[@]}"
measure b "$small_files small files in 200 folders, -mx1" "$archives/small.7z" files/s "$small_files" "${all[@]}"
measure c1 "programs and text, 7zz default level" "$archives/tree.7z" MB/s "$tree_mb" "${all[@]}"
measure c2 "programs and text, -mf=BCJ -m0=LZMA2 (goal 1.0 x 7zz)" "$archives/tree-bcj.7z" MB/s "$tree_mb" "${all[@]}"
measure c3 "programs and text, -mf=BCJ2 -m0=LZMA (goal 1.0 x 7zz)" "$archives/tree-bcj2.7z" MB/s "$tree_mb" "${all[@]}"
measure d "${large_mib} MiB, 7zz default level (goal 1.0 x 7zz, memory at most 2 x 7zz's)" "$archives/large-default.7z" MB/s "$large_mb" "${all[@]}"
measure e "programs, -mf=BCJ -m0=LZMA2:d=4m -mmt=8 (goal 1.5 x 7zz)" "$archives/programs-mt.7z" MB/s "$programs_mb" sevenzip_x 7zz
measure f "programs, -mf=BCJ -m0=LZMA2 -mmt=1 (goal 1.0 x 7zz)" "$archives/programs-1t.7z" MB/s "$programs_mb" sevenzip_x 7zz
