#!/usr/bin/env bash
# Builds about MIB MiB of real Windows programs (x86-64 PE executables) with the MinGW-w64
# compiler into FOLDER/bin, for the extraction benchmark's archives: generated C++ modules of
# varied code (calls, jumps, tables, strings), two per program, linked with the whole static
# C++ runtime, stripped as programs ship. Kept once made (FOLDER/done names the size).
#   bench/sevenzip/make_programs.sh FOLDER [MIB]
set -euo pipefail

folder=$1
mib=${2:-200}
[ "$(cat "$folder/done" 2>/dev/null)" = "$mib" ] && exit 0
rm -rf "$folder" && mkdir -p "$folder/src" "$folder/bin"
compiler=x86_64-w64-mingw32-g++-posix
modules=$(( mib / 12 < 2 ? 2 : (mib / 12 > 16 ? 16 : mib / 12) ))
programs=$(( (mib * 10 + 33) / 34 ))  # about 3.4 MB each

python3 - "$folder/src" "$modules" "$programs" <<'PY'
import random, sys
src, modules, programs = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
ops = ['+', '-', '*', '^', '|', '&']
for m in range(modules):
    r = random.Random(m)
    out = ['#include <cstdint>\n#include <cstdio>\n#include <cstring>\n', f'static uint64_t table{m}[256];\n']
    functions = 2000
    for i in range(functions):
        out.append(f'__attribute__((noinline)) uint64_t g{m}_{i}(uint64_t a, uint64_t b, char* buf) {{\n  uint64_t x = a, y = b;\n')
        for _ in range(r.randint(5, 14)):
            k = r.random()
            if k < 0.3 and i > 0:
                out.append(f'  x {r.choice(ops)}= g{m}_{r.randrange(i)}(y, x + {r.randint(1, 999)}, buf);\n')
            elif k < 0.45:
                out.append(f'  for (uint64_t i = 0; i < (x & {r.randint(3, 31)}); ++i) table{m}[(x + i) & 255] += y * {r.randint(3, 9999)} + i;\n')
            elif k < 0.55:
                out.append(f'  if (y % {r.randint(2, 97)} == {r.randint(0, 1)}) {{ y += (uint64_t)snprintf(buf, 64, "t{r.getrandbits(40):x} %llu", (unsigned long long)x); x ^= buf[{r.randint(0, 3)}]; }}\n')
            elif k < 0.65:
                out.append(f'  switch (x % 5) {{ case 0: y += {r.randint(1, 1 << 30)}u; break; case 1: y ^= x << {r.randint(1, 30)}; break; case 2: y -= table{m}[x & 255]; break; case 3: x += y >> {r.randint(1, 20)}; break; default: x = y * {r.randint(3, 99)}; }}\n')
            elif k < 0.7:
                out.append(f'  memcpy(buf + {r.randint(0, 32)}, &x, 8); y += buf[{r.randint(0, 40)}];\n')
            else:
                out.append(f'  y = (y {r.choice(ops)} {r.getrandbits(32)}u) {r.choice(ops)} (x >> {r.randint(1, 40)});\n')
        out.append('  return x ^ y;\n}\n')
    out.append(f'uint64_t run{m}(uint64_t a, char* buf) {{ uint64_t s = 0;\n')
    for i in range(0, functions, functions // 64):
        out.append(f'  s += g{m}_{i}(a, s, buf);\n')
    out.append('  return s; }\n')
    open(f'{src}/module{m:02d}.cpp', 'w').write(''.join(out))
for p in range(programs):
    a, b = p % modules, (p * 7 + 3) % modules
    if a == b:
        b = (b + 1) % modules
    open(f'{src}/program{p:03d}.cpp', 'w').write(
        '#include <cstdint>\n#include <cstdio>\n#include <iostream>\n#include <string>\n'
        f'uint64_t run{a}(uint64_t, char*);\nuint64_t run{b}(uint64_t, char*);\n'
        'int main(int argc, char** argv) { char buf[128] = {}; std::string name = argc > 1 ? argv[1] : "x";\n'
        f'  std::cout << name << run{a}(argc, buf) + run{b}(argc * 3, buf) << std::endl; }}\n'
        f'// modules {a} {b}\n')
PY

# Modules in parallel (four at a time), then the programs.
ls "$folder"/src/module*.cpp | xargs -P 4 -I{} sh -c "$compiler -O1 -c {} -o {}.o"
for source in "$folder"/src/program*.cpp; do
  read -r a b < <(sed -n 's|^// modules \([0-9]*\) \([0-9]*\)$|\1 \2|p' "$source")
  name=$(basename "$source" .cpp)
  printf '%s\0' "$compiler -O1 -s $source $folder/src/module$(printf %02d "$a").cpp.o $folder/src/module$(printf %02d "$b").cpp.o -o $folder/bin/$name.exe -static-libgcc -Wl,-Bstatic,--whole-archive -lstdc++ -Wl,--no-whole-archive,-Bdynamic"
done | xargs -0 -P 4 -I{} sh -c '{}'
rm -rf "$folder/src"
echo "$mib" > "$folder/done"
