#!/usr/bin/env bash
# Runs every row of docs/benchmarks.md's summary (W1-W6, V1-V4, I1, B1, the
# durable rows D1-D3 and the readers' two ratios) and writes the median tables
# in the document's format (bench/tables.py) to OUT/tables.md. The programs'
# own outputs stay in OUT, each with the load average before and after it.
#
#   bench/run_all.sh -b build-bench -o /tmp/bench-final            # everything, 5 runs
#   bench/run_all.sh -n 200000 -r 3 --only W,V                     # a part
#
# Options:
#   -b DIR       Release build tree made with -DVZ_BENCH=ON (default build-bench)
#   -o DIR       output directory (default bench-out.<date>)
#   -d DIR       scratch directory for the stores' files (default OUT/scratch)
#   -n "N N"     sizes for the W, V, I1/B1 rows (default "200000 1000000")
#   -r RUNS      runs per measurement (default 5)
#   --runs-big R runs at the largest size only (default: as -r)
#   --cores LIST cores to pin to (default 12-14)
#   --lanes      the W, V, I1 and B1 programs three at a time, each pinned to one
#                of the first three cores of LIST (largest N first, a core takes
#                the next program when it is free), then the durable and readers
#                rows alone on all of LIST; without it every program runs alone,
#                one after another, on all of LIST
#   --nice N     run the programs at this nice value (default -10 when root, else 0),
#                so that builds the scheduler puts on the same cores yield to them
#   --only LIST  groups W (vzbench), V (vzbench_var), I (vzbench_runs I1, B1),
#                D (vzbench_durable), R (vzbench_readers, 4 and 2 readers)
#                (default W,V,I,D,R)
#   --tables     only remake OUT/tables.md from the outputs already in OUT
set -u

build=build-bench
out=""
scratch=""
sizes="200000 1000000"
runs=5
runs_big=""
cores=12-14
lanes=0
if [ "$(id -u)" = 0 ]; then nice_value=-10; else nice_value=0; fi
only="W,V,I,D,R"
tables_only=0
while [ $# -gt 0 ]; do
  case "$1" in
    -b) build=$2; shift 2 ;;
    -o) out=$2; shift 2 ;;
    -d) scratch=$2; shift 2 ;;
    -n) sizes=$2; shift 2 ;;
    -r) runs=$2; shift 2 ;;
    --runs-big) runs_big=$2; shift 2 ;;
    --cores) cores=$2; shift 2 ;;
    --lanes) lanes=1; shift ;;
    --nice) nice_value=$2; shift 2 ;;
    --only) only=$2; shift 2 ;;
    --tables) tables_only=1; shift ;;
    -h|--help) sed -n '2,/^set -u/p' "$0" | sed 's/^# \{0,1\}//; /^set -u/d'; exit 0 ;;
    *) echo "run_all.sh: unknown option $1" >&2; exit 2 ;;
  esac
done
here=$(cd "$(dirname "$0")" && pwd)
[ -n "$out" ] || out=bench-out.$(date +%Y%m%d-%H%M)
mkdir -p "$out" || exit 1
out=$(cd "$out" && pwd)
[ -n "$scratch" ] || scratch=$out/scratch
bin=$(cd "$build/bin" 2>/dev/null && pwd) || { echo "run_all.sh: no $build/bin" >&2; exit 1; }

if [ "$tables_only" = 1 ]; then
  python3 "$here/tables.py" "$out" > "$out/tables.md" && echo "$out/tables.md"
  exit $?
fi

want() { case ",$only," in *",$1,"*) return 0 ;; *) return 1 ;; esac; }
biggest=$(printf '%s\n' $sizes | sort -n | tail -1)
runs_for() { if [ -n "$runs_big" ] && [ "$1" = "$biggest" ]; then echo "$runs_big"; else echo "$runs"; fi; }

# One program run: its output in OUT/NAME.out, the load, times and command in
# OUT/NAME.info. Arguments: NAME CORES PROGRAM ARGS...
job() {
  local name=$1 cpus=$2
  shift 2
  local info=$out/$name.info
  {
    echo "command: nice -n $nice_value taskset -c $cpus $*"
    echo "cores: $cpus"
    echo "start: $(date '+%Y-%m-%d %H:%M:%S')"
    echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
  } > "$info"
  local t0 rc
  t0=$(date +%s)
  (cd "$scratch" && nice -n "$nice_value" taskset -c "$cpus" "$@") > "$out/$name.out" 2>&1
  rc=$?
  {
    echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
    echo "end: $(date '+%Y-%m-%d %H:%M:%S')"
    echo "seconds: $(( $(date +%s) - t0 ))"
    echo "exit: $rc"
  } >> "$info"
  echo "$(date +%H:%M:%S) $name: exit $rc, $(( $(date +%s) - t0 )) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
}

# The programs whose time grows with N, the longest first (W and V before I1
# and B1, which take about a quarter of their time): with --lanes each core of
# the first three takes the next one when its last one is done.
queue=()
for n in $(printf '%s\n' $sizes | sort -rn); do
  r=$(runs_for "$n")
  want W && queue+=("W-$n vzbench -r $r -n $n -d $scratch/w-$n")
  want V && queue+=("V-$n vzbench_var -r $r -n $n -d $scratch/v-$n")
done
for n in $(printf '%s\n' $sizes | sort -rn); do
  r=$(runs_for "$n")
  # I1 at N/4 too: the target compares the cost per operation at 4x the operations.
  want I && queue+=("I-$n vzbench_runs -w I1 -n $(( n / 4 )),$n -r $r -d $scratch/i-$n")
  want I && queue+=("B-$n vzbench_runs -w B1 -n $n -r $r -d $scratch/b-$n")
done
run_queued() {  # CORES INDEX
  local name prog args
  read -r name prog args <<< "${queue[$2]}"
  mkdir -p "$scratch/${name,,}"
  # shellcheck disable=SC2086
  job "$name" "$1" "$bin/$prog" $args
}
worker() {  # CORES: takes queue entries until none is left
  local i
  while :; do
    i=$(flock "$out/.queue" sh -c 'i=$(cat "$0"); echo $((i + 1)) > "$0"; echo "$i"' "$out/.queue")
    [ "$i" -lt "${#queue[@]}" ] || break
    run_queued "$1" "$i"
  done
}

mkdir -p "$scratch" || exit 1
{
  echo "date: $(date '+%Y-%m-%d %H:%M:%S %Z')"
  echo "host: $(hostname), $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
  echo "memory: $(free -g | awk '/^Mem:/ {print $2 " GB"}')"
  echo "filesystem: $(df -hT "$scratch" | awk 'NR == 2 {print $2 " on " $1}')"
  src=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$build/CMakeCache.txt" 2>/dev/null)
  echo "commit: $(git -C "${src:-$here}" rev-parse --short HEAD 2>/dev/null) ($(git -C "${src:-$here}" log -1 --format=%s 2>/dev/null | cut -c1-70)) in ${src:-?}"
  echo "build: $build"
  echo "sizes: $sizes; runs: $runs${runs_big:+ (largest size: $runs_big)}"
  echo "cores: $cores; lanes: $lanes; nice: $nice_value"
  echo "VZ_LOG: ${VZ_LOG-unset}"
} > "$out/run.info"
cat "$out/run.info"

IFS=, read -r -a core_list <<< "$(echo "$cores" | awk -F, '{
  for (i = 1; i <= NF; ++i) { n = split($i, r, "-"); if (n == 2) for (c = r[1]; c <= r[2]; ++c) printf "%s%d", (k++ ? "," : ""), c; else printf "%s%s", (k++ ? "," : ""), $i } }')"
if [ "$lanes" = 1 ] && [ "${#core_list[@]}" -ge 3 ]; then
  echo 0 > "$out/.queue"
  pids=()
  for c in "${core_list[@]:0:3}"; do worker "$c" & pids+=($!); done
  for p in "${pids[@]}"; do wait "$p"; done
  rm -f "$out/.queue"
else
  for i in "${!queue[@]}"; do run_queued "$cores" "$i"; done
fi
if want D; then
  mkdir -p "$scratch/d"
  job "D" "$cores" "$bin/vzbench_durable" -r "$runs" -d "$scratch/d/durbench.tmp"
fi
if want R; then
  # The program measures once; the tables take the median of RUNS runs. With
  # 4 readers the writer and its readers are 5 processes on 3 cores; 2 readers
  # keep one core each, so that a reader's ratio is not the cores' sharing.
  for readers in 4 2; do
    for n in 20000 100000; do
      for i in $(seq 1 "$runs"); do
        job "R$readers-$n-$i" "$cores" "$bin/vzbench_readers" -n "$n" -r "$readers"
      done
    done
  done
fi
rm -rf "$scratch"
python3 "$here/tables.py" "$out" > "$out/tables.md" && echo "tables: $out/tables.md"
