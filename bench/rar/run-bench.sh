#!/usr/bin/env bash
# RAR benchmarks, each side by side with its peer in one run:
#   1. listing the headers of a 4 GiB stored RAR 5.0 set of 40 volumes through libunrar.so,
#      beside bsdtar -tf on the same set (first volume, and the whole set through a pipe);
#   2. the CRC32 the packer and the extractor use (libdeflate's) beside zlib's, on the same
#      buffer in 1 MiB pieces;
#   3. tavilon-pack writing a 1 GiB file into 100 MiB volumes, beside cp of the same bytes,
#      plain and encrypted; with --before PACK also that tavilon-pack (an earlier build), plain.
# Usage: bench/rar/run-bench.sh [BUILD_DIR] [--pack-only] [--before PACK] [--rounds N]
#   (default build/, 3 rounds; needs tavilon-pack, libunrar.so; --pack-only skips the listing)
# Scratch files (about 5 GiB at a time) go to TAVILON_BENCH_DIR or a temporary folder, removed
# at exit; TAVILON_BENCH_DIR=/dev/shm/rar-bench measures without the disk.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build
[ $# -gt 0 ] && [ "${1#--}" = "$1" ] && { build=$1; shift; }
pack_only=""
before=""
rounds=3
while [ $# -gt 0 ]; do
  case $1 in
    --pack-only) pack_only=1; shift ;;
    --before) before=$(realpath "$2"); shift 2 ;;
    --rounds) rounds=$2; shift 2 ;;
    *) echo "bench: unknown argument $1" >&2; exit 2 ;;
  esac
done
bin="$build/bin"
[ -x "$bin/tavilon-pack" ] && [ -f "$bin/libunrar.so" ] || {
  echo "bench: build tavilon-pack and unrar in $build first" >&2
  exit 1
}
work=${TAVILON_BENCH_DIR:-$(mktemp -d)}
trap 'rm -rf "$work"' EXIT
mkdir -p "$work"

c++ -O2 -std=c++20 -Isrc bench/rar/list_bench.cpp -ldl -o "$work/list_bench"
c++ -O2 -std=c++20 bench/rar/crc_bench.cpp -lz -ldeflate -o "$work/crc_bench"
echo "bench: uptime: $(uptime)"

now() { date +%s.%N; }
best_of() { # best_of N command...: best wall time in seconds, each run from a clean page cache
  local n=$1 best= t0 t1 t
  shift
  for _ in $(seq "$n"); do
    sync # the previous run's dirty pages would slow this one's writes
    t0=$(now); "$@" >/dev/null; t1=$(now)
    t=$(echo "$t1 - $t0" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}

if [ -z "$pack_only" ]; then
echo "== listing a 4 GiB stored RAR 5.0 set of 40 volumes"
truncate -s 4G "$work/big.mkv"
mkdir -p "$work/set"
"$bin/tavilon-pack" --volume-size 103M "$work/big.mkv" "$work/set" >"$work/set.txt"
volumes=$(wc -l <"$work/set.txt")
first=$(head -1 "$work/set.txt")
echo "volumes: $volumes"
"$work/list_bench" "$bin/libunrar.so" "$first" 20 | sed 's/^/libunrar.so: /'
t=$(best_of 5 bsdtar -tf "$first")
printf 'bsdtar -tf first volume: best_ms=%.3f\n' "$(echo "$t * 1000" | bc -l)"
t=$(best_of 1 sh -c "cat \$(cat '$work/set.txt') | bsdtar -tf -")
printf 'cat set | bsdtar -tf -: best_ms=%.3f\n' "$(echo "$t * 1000" | bc -l)"
rm -rf "$work/set" "$work/big.mkv"
fi

echo "== CRC32 of 256 MiB in 1 MiB pieces, 7 rounds in turns"
"$work/crc_bench" 256 7

echo "== packing 1 GiB into 100 MiB volumes"
head -c 1G /dev/urandom >"$work/movie.mkv"
mkdir -p "$work/cp" "$work/pack" "$work/packenc" "$work/packbefore"
cat "$work/movie.mkv" >/dev/null
# They are run in turns, round after round, so that a busy machine weighs on each alike; each
# round's times are shown, then the median and the best of each.
tcp= tpack= tenc= tbefore=
for round in $(seq "$rounds"); do
  line="round $round:"
  if [ -n "$before" ]; then
    t=$(best_of 1 sh -c "rm -f '$work/packbefore/'*; '$before' '$work/movie.mkv' '$work/packbefore'")
    tbefore+=" $t"
    line+=" pack-before $(printf %.3f "$t")"
  fi
  t=$(best_of 1 sh -c "rm -f '$work/cp/movie.mkv'; cp '$work/movie.mkv' '$work/cp/'")
  tcp+=" $t"
  line+=" cp $(printf %.3f "$t")"
  t=$(best_of 1 sh -c "rm -f '$work/pack/'*; '$bin/tavilon-pack' '$work/movie.mkv' '$work/pack'")
  tpack+=" $t"
  line+=" pack $(printf %.3f "$t")"
  t=$(best_of 1 sh -c "rm -f '$work/packenc/'*; '$bin/tavilon-pack' --password bench '$work/movie.mkv' '$work/packenc'")
  tenc+=" $t"
  line+=" pack-encrypted $(printf %.3f "$t")"
  echo "$line s  load $(cut -d' ' -f1-3 /proc/loadavg)"
done
echo "bench: uptime: $(uptime)"
mib=1024
median() { printf '%s\n' $1 | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { printf '%s\n' $1 | sort -g | head -1; }
report() { # report NAME TIMES: median and best, each against cp's
  local m b
  m=$(median "$2"); b=$(best "$2")
  printf '%-23s median %.3f s (%4.0f MiB/s, %3.0f %% of cp)  best %.3f s (%3.0f %% of cp)\n' "$1:" "$m" \
    "$(echo "$mib / $m" | bc -l)" "$(echo "100 * $(median "$tcp") / $m" | bc -l)" "$b" \
    "$(echo "100 * $(best "$tcp") / $b" | bc -l)"
}
report cp "$tcp"
report tavilon-pack "$tpack"
[ -z "$before" ] || report "tavilon-pack before" "$tbefore"
report "tavilon-pack encrypted" "$tenc"
