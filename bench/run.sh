#!/usr/bin/env bash
# Speed and memory of kestrune, side by side with the simplest byte filter
# (tr), its peers (nkf, fold) and cp. Builds the release binary and the
# benchmarks, builds the inputs from the corpus in a temporary directory,
# prints a table of ratios, then the absolute figures.
#
#   bash bench/run.sh [FOLDER]
#
# FOLDER holds the Shift-JIS texts the inputs are cut from, in any layout,
# through symbolic links; a text that iconv does not convert from CP932 is
# named and left out (bench/gather_texts.sh).
#
# Variables:
#   KESTRUNE_CORPUS  the folder when none is given (default: ../shared/corpus
#                    beside the project root where there is one, else the
#                    bundled samples/)
#   BENCH_BUILD_DIR  the release build (default: build-bench in the root)
#   BENCH_ROUNDS     rounds of alternating runs (default 5)
#   BENCH_RUNS       timed runs of each command per round, after one warm-up
#                    run (default 3)
#   BENCH_TMPDIR     where the inputs are built (default: mktemp -d)
#   BENCH_BASELINE   an earlier kestrune binary, measured side by side with
#                    this build on the same inputs and arguments: its
#                    many-files and tree conversions and up-to-date re-runs,
#                    which this build must not be more than 5 % slower
#                    than, its tree memory, and the one-thread filter at
#                    W=78, /w20 and /z
#   BENCH_MANY=0     leaves out the tree of 500,000 files (it takes a
#                    minute, and 3 GB of disk while it runs)
#
# The machines are shared and noisy, so every figure is measured side by
# side: a round runs each command of a group in turn, a ratio is taken
# within each round, and the table shows the median over the rounds.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
corpus=${1:-${KESTRUNE_CORPUS:-}}
if [ -z "$corpus" ]; then
  corpus=$root/../shared/corpus
  [ -d "$corpus" ] || corpus=$root/samples
fi
build=${BENCH_BUILD_DIR:-$root/build-bench}
rounds=${BENCH_ROUNDS:-5}
runs=${BENCH_RUNS:-3}

# --- tools -------------------------------------------------------------------
missing=()
command -v cmake >/dev/null || missing+=(cmake)
command -v g++ >/dev/null || missing+=(g++)
command -v hyperfine >/dev/null || missing+=(hyperfine)
command -v nkf >/dev/null || missing+=(nkf)
[ -x /usr/bin/time ] || missing+=(time)
[ -e /usr/include/benchmark/benchmark.h ] || missing+=(libbenchmark-dev)
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ] && command -v apt-get >/dev/null; then
    echo "installing ${missing[*]}" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq && apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "missing: apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi
if [ ! -d "$corpus" ]; then
  echo "no folder of texts at $corpus (give one, or set KESTRUNE_CORPUS)" >&2
  exit 1
fi

# --- build -------------------------------------------------------------------
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
  -DKESTRUNE_BUILD_BENCHMARKS=ON -DKESTRUNE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j"$(nproc)" --target kestrune wrap_benchmark make_inputs host_floor \
  >/dev/null
kestrune=$build/src/kestrune
floor=$build/bench/host_floor

# --- inputs ------------------------------------------------------------------
if [ -n "${BENCH_TMPDIR:-}" ]; then
  mkdir -p "$BENCH_TMPDIR"
  work=$(mktemp -d "$BENCH_TMPDIR/kestrune-bench.XXXXXX")
else
  work=$(mktemp -d)
fi
trap 'rm -rf "$work"' EXIT
# From here on the corpus is the texts that convert, as links.
bash "$root/bench/gather_texts.sh" "$corpus" "$work/texts"
corpus=$work/texts
"$build/bench/make_inputs" "$corpus" "$work/in" >&2
cd "$work/in"
results=$work/results
mkdir -p "$results"

# Runs one group of commands for every round. Arguments: group name, then
# pairs of "name" "command"; a command may be "prepare ;; command", the
# prepare part run untimed before each run. Writes results/GROUP.NAME with
# one median per round. Where after_round names a function, it is called
# after each round, in the same round, for a figure that a process's time
# does not give (it appends one line per round to a results file).
after_round=
group() {
  local name=$1
  shift
  local names=() commands=() prepares=()
  while [ $# -gt 0 ]; do
    names+=("$1")
    if [[ $2 == *" ;; "* ]]; then
      prepares+=("${2%% ;; *}")
      commands+=("${2#* ;; }")
    else
      prepares+=(true)
      commands+=("$2")
    fi
    shift 2
  done
  local args=() i
  for i in "${!names[@]}"; do
    args+=(--prepare "${prepares[$i]}" -n "${names[$i]}" "${commands[$i]}")
    : >"$results/$name.${names[$i]}"
  done
  local round
  for round in $(seq "$rounds"); do
    printf '%s: round %d of %d\n' "$name" "$round" "$rounds" >&2
    hyperfine --style none --warmup 1 --runs "$runs" \
      --export-csv "$results/$name.csv" "${args[@]}" >/dev/null
    [ -z "$after_round" ] || "$after_round"
    # command,mean,stddev,median,user,system,min,max (seconds)
    tail -n +2 "$results/$name.csv" | while IFS=, read -r cmd _ _ median user system _; do
      echo "$median" >>"$results/$name.$cmd"
      # The processor time of all its threads, beside the time it took.
      awk -v u="$user" -v s="$system" 'BEGIN { print u + s }' >>"$results/$name.$cmd.cpu"
    done
  done
}

median() { sort -g | awk '{ v[NR] = $1 } END {
  if (NR == 0) { print "nan"; exit }
  print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# The median over the rounds of a / b, each round's pair taken together.
ratio() { paste "$results/$1" "$results/$2" | awk '{ print $1 / $2 }' | median; }
seconds() { median <"$results/$1"; }

# --- 1. the wrapper in-process -----------------------------------------------
echo "wrapper in-process (Google Benchmark)" >&2
KESTRUNE_CORPUS=$corpus "$build/bench/wrap_benchmark" \
  --benchmark_repetitions="$((rounds < 3 ? 3 : rounds))" \
  --benchmark_report_aggregates_only=true >"$results/gbench.txt" 2>&1
gbench() { # name -> median throughput in MB/s (10^6 bytes)
  awk -v n="BM_$1_median" '$1 == n {
    for (i = 2; i <= NF; i++) if ($i ~ /^bytes_per_second=/) {
      v = substr($i, 18); u = substr(v, length(v) - 2); v = substr(v, 1, length(v) - 3)
      f = (u == "G/s") ? 1073741824 : (u == "M/s") ? 1048576 : (u == "k/s") ? 1024 : 1
      printf "%.0f", v * f / 1e6 } }' "$results/gbench.txt"
}

# --- 2. the filter -----------------------------------------------------------
group filter \
  kestrune "$kestrune /~ < big.txt > /dev/null 2>&1" \
  kestrune_z "$kestrune /z /~ < big.txt > /dev/null 2>&1" \
  kestrune_r "$kestrune /r /~ < big.txt > /dev/null 2>&1" \
  kestrune_rj1 "$kestrune /j1 /r /~ < big.txt > /dev/null 2>&1" \
  kestrune_j4 "$kestrune /j4 /~ < big.txt > /dev/null 2>&1" \
  kestrune_rj4 "$kestrune /j4 /r /~ < big.txt > /dev/null 2>&1" \
  tr "tr -d '\\r' < big.txt > /dev/null" \
  nkf "nkf -S -s -f78 big.txt > /dev/null" \
  fold "fold -b -w 78 big.txt > /dev/null"

# --- 2b. UTF-8 text ------------------------------------------------------------
# The corpus converted to UTF-8 (its CR LF kept), against the byte filter on
# the same bytes and against the pipeline a user without /u would write
# (iconv on both sides of the Shift-JIS filter). Without /j the one UTF-8
# stream is wrapped on up to four threads; /j1 shows one.
iconv -f CP932 -t UTF-8 big.txt >big8.txt
iconv -f CP932 -t UTF-8 five.txt >five8.txt
group utf8 \
  kestrune_u "$kestrune /u /~ < big8.txt > /dev/null 2>&1" \
  kestrune_uz "$kestrune /u /z /~ < big8.txt > /dev/null 2>&1" \
  kestrune_u1 "$kestrune /u /j1 /~ < big8.txt > /dev/null 2>&1" \
  tr "tr -d '\\r' < big8.txt > /dev/null" \
  pipeline "iconv -f UTF-8 -t CP932 big8.txt | $kestrune /~ 2>/dev/null | iconv -f CP932 -t UTF-8 > /dev/null"

# --- 2d. one file target ----------------------------------------------------
# A target of one file written to standard output: without /j it is
# converted on one thread, as with /j1; /j4 shows the threads it would take.
group onefile \
  default "$kestrune /~ big.txt > /dev/null 2>&1" \
  j1 "$kestrune /j1 /~ big.txt > /dev/null 2>&1" \
  j4 "$kestrune /j4 /~ big.txt > /dev/null 2>&1" \
  w20 "$kestrune /w20 /~ big.txt > /dev/null 2>&1" \
  w20_j1 "$kestrune /j1 /w20 /~ big.txt > /dev/null 2>&1" \
  pipe "$kestrune /~ big.txt 2>/dev/null | cat > /dev/null" \
  pipe_j1 "$kestrune /j1 /~ big.txt 2>/dev/null | cat > /dev/null" \
  utf8 "$kestrune /u /~ big8.txt > /dev/null 2>&1" \
  utf8_j1 "$kestrune /u /j1 /~ big8.txt > /dev/null 2>&1"

# --- 2c. encodings -------------------------------------------------------------
# Shift-JIS in and UTF-8 out, against the Shift-JIS filter on the same text
# and against the pipeline that was the only way before --to; EUC-JP in
# (decoded for the UTF-8 wrapper, written back as EUC-JP) against the same
# filter. /j1: the encodings wrap one stream on one thread, as the filter;
# without /j a stream that changes encoding takes up to four threads, and
# the filter (sjis_default) one.
iconv -f CP932 -t EUC-JP-MS big.txt >bigeuc.txt
group encodings \
  sjis "$kestrune /j1 /~ < big.txt > /dev/null 2>&1" \
  sjis_default "$kestrune /~ < big.txt > /dev/null 2>&1" \
  sjis_utf8 "$kestrune /j1 --to=utf-8 /~ < big.txt > /dev/null 2>&1" \
  sjis_utf8_default "$kestrune --to=utf-8 /~ < big.txt > /dev/null 2>&1" \
  pipeline "$kestrune /j1 /~ < big.txt 2>/dev/null | iconv -f CP932 -t UTF-8 > /dev/null" \
  pipeline_default "$kestrune /~ < big.txt 2>/dev/null | iconv -f CP932 -t UTF-8 > /dev/null" \
  eucjp "$kestrune /j1 --from=euc-jp /~ < bigeuc.txt > /dev/null 2>&1" \
  eucjp_default "$kestrune --from=euc-jp /~ < bigeuc.txt > /dev/null 2>&1" \
  auto "$kestrune /j1 --from=auto /~ < bigeuc.txt > /dev/null 2>&1" \
  auto_default "$kestrune --from=auto /~ < bigeuc.txt > /dev/null 2>&1"
rm bigeuc.txt

# --- 2d. line-breaking levels --------------------------------------------------
# The strict level and hanging against the default on the same text, in both
# encodings, on one thread as the filter.
group levels \
  sjis "$kestrune /j1 /~ < big.txt > /dev/null 2>&1" \
  sjis_strict "$kestrune /j1 /ls /~ < big.txt > /dev/null 2>&1" \
  sjis_hang "$kestrune /j1 /h /~ < big.txt > /dev/null 2>&1" \
  utf8 "$kestrune /j1 /u /~ < big8.txt > /dev/null 2>&1" \
  utf8_strict "$kestrune /j1 /u /ls /~ < big8.txt > /dev/null 2>&1" \
  utf8_hang "$kestrune /j1 /u /h /~ < big8.txt > /dev/null 2>&1"

# The one-thread filter (a Shift-JIS standard input is wrapped on one thread)
# beside BENCH_BASELINE on the same input, when one is given: each at most
# 1.05 x the baseline.
if [ -n "${BENCH_BASELINE:-}" ]; then
  group onethread \
    w78 "$kestrune /~ < big.txt > /dev/null 2>&1" \
    w78_old "${BENCH_BASELINE} /~ < big.txt > /dev/null 2>&1" \
    w20 "$kestrune /w20 /~ < big.txt > /dev/null 2>&1" \
    w20_old "${BENCH_BASELINE} /w20 /~ < big.txt > /dev/null 2>&1" \
    z "$kestrune /z /~ < big.txt > /dev/null 2>&1" \
    z_old "${BENCH_BASELINE} /z /~ < big.txt > /dev/null 2>&1"
fi

# --- 3. peak memory ----------------------------------------------------------
# The resident set of a process this small moves by a page or two from run
# to run, whatever the input; the median of one run per round is shown.
peak() { # input, options... -> peak resident set in KiB
  local input=$1 round
  shift
  for round in $(seq "$rounds"); do
    /usr/bin/time -v "$kestrune" "$@" /~ <"$input" 2>&1 >/dev/null |
      awk -F: '/Maximum resident set size/ { gsub(/ /, "", $2); print $2 }'
  done | median
}
rss5=$(peak five.txt)
rss50=$(peak big.txt)
rss50r=$(peak big.txt /r)
rss5z=$(peak five.txt /z)
rss50z=$(peak big.txt /z)
rss5u=$(peak five8.txt /u)
rss50u=$(peak big8.txt /u)
# One line of 100 MB, the corpus's text with its line ends taken out: /r
# needs memory in proportion to the width, not to the line.
one_line() { # source, target
  tr -d '\r\n\032' <"$1" >"$2.unit"
  : >"$2"
  while [ "$(stat -c %s "$2")" -lt 100000000 ]; do cat "$2.unit" >>"$2"; done
  truncate -s 100000000 "$2"
  echo >>"$2"
  rm "$2.unit"
}
one_line big.txt line.txt
one_line big8.txt line8.txt
rss_line=$(peak line.txt /r)
rss_line8=$(peak line8.txt /u /r)
rm line.txt line8.txt

# --- 4. many files -----------------------------------------------------------
# Without /j the run converts on every processor it may use; /j1 is one input
# after the other, and BENCH_BASELINE an earlier binary run as the default
# one is. Each up-to-date run follows the converting run of its own kind.
baseline=${BENCH_BASELINE:-}
# What naming the 10,000 outputs in order into one folder takes the host,
# with nothing else, in each round beside the conversions: made
# beforehand, the files are named as the run names them (host_floor
# reports the naming alone, in ms).
flat_bytes=$(($(cat flat10000/* | wc -c) / 10000))
: >"$results/files.name_floor"
name_floor() {
  rm -rf NFLOOR
  "$floor" name NFLOOR flat10000 "$flat_bytes" | awk '{ print $1 / 1000 }' \
    >>"$results/files.name_floor"
  rm -rf NFLOOR
}
old=()
if [ -n "$baseline" ]; then
  old=(convert10k_old "rm -rf B10K ;; $baseline '/~B10K/*.KE' 'flat10000/*.txt' > /dev/null 2>&1")
fi
after_round=name_floor
group files \
  convert1k "rm -rf O1K ;; $kestrune '/~O1K/*.KE' 'flat1000/*.txt' > /dev/null 2>&1" \
  convert10k "rm -rf O10K ;; $kestrune '/~O10K/*.KE' 'flat10000/*.txt' > /dev/null 2>&1" \
  skip10k "$kestrune '/~O10K/*.KE' 'flat10000/*.txt' > /dev/null 2>&1" \
  convert10k_j1 "rm -rf J10K ;; $kestrune /j1 '/~J10K/*.KE' 'flat10000/*.txt' > /dev/null 2>&1" \
  skip10k_j1 "$kestrune /j1 '/~J10K/*.KE' 'flat10000/*.txt' > /dev/null 2>&1" \
  "${old[@]}" \
  cp10k "rm -rf C10K ;; cp -r flat10000 C10K"
after_round=
old=()
if [ -n "$baseline" ]; then
  old=(convert_old "rm -rf BTREE ;; $baseline '/*' '/~BTREE/*.KE' 'aozora/*.txt' > /dev/null 2>&1")
fi
# A target that matches nothing ends the run with status 3, which the
# search alone (`search`) is expected to give.
group tree \
  convert "rm -rf OTREE ;; $kestrune '/*' '/~OTREE/*.KE' 'aozora/*.txt' > /dev/null 2>&1" \
  skip "$kestrune '/*' '/~OTREE/*.KE' 'aozora/*.txt' > /dev/null 2>&1" \
  walk_floor "$floor walk aozora $(nproc) > /dev/null" \
  skip_floor "$floor walk aozora $(nproc) OTREE > /dev/null" \
  convert_j1 "rm -rf JTREE ;; $kestrune /j1 '/*' '/~JTREE/*.KE' 'aozora/*.txt' > /dev/null 2>&1" \
  skip_j1 "$kestrune /j1 '/*' '/~JTREE/*.KE' 'aozora/*.txt' > /dev/null 2>&1" \
  search "$kestrune '/*' 'aozora/*.none' > /dev/null 2>&1 || [ \$? = 3 ]" \
  find "find aozora -type f | wc -l > /dev/null" \
  check "$kestrune --check '/*' 'aozora/*.txt' > /dev/null 2>&1; true" \
  lower "rm -rf lower && mkdir lower ;; $kestrune '/*' '/~lower/tree/*.KE' 'aozora/*.txt' > /dev/null 2>&1" \
  lower_skip "$kestrune '/*' '/~lower/tree/*.KE' 'aozora/*.txt' > /dev/null 2>&1" \
  "${old[@]}" \
  cp "rm -rf CTREE ;; cp -r aozora CTREE"
tree_files=$(find aozora -type f | wc -l)


# --- 5. trees: memory and the up-to-date re-run --------------------------------
# GNU time's %M: the peak resident set in KiB; kestrune's own messages go
# to /dev/null, the figure to a file.
before=$baseline
peak_of() { # command... -> its peak resident set in KiB
  /usr/bin/time -o "$results/time.txt" -f %M "$@" >/dev/null 2>&1 || true
  tail -n 1 "$results/time.txt"
}
tree_peak() { # binary -> median over the rounds, converting into a fresh OMEM
  local round
  for round in $(seq "$rounds"); do
    rm -rf OMEM
    peak_of "$1" '/*' '/~OMEM/*.KE' 'aozora/*.txt'
  done | median
  rm -rf OMEM
}
echo "tree memory" >&2
rss_tree=$(tree_peak "$kestrune")
rss_tree_before=$([ -n "$before" ] && tree_peak "$before" || echo "")
# The tree of the collection's shape and size (17,436 texts, each in a
# folder of its own): converted into a fresh folder by default and with
# /j1, again up to date, and searched for a name that nothing matches; and
# the process's own floor (the help, one small file converted). The median
# of one run per round each.
echo "memory on the collection's shape" >&2
"$build/bench/make_inputs" --collection "$corpus" "$work/in" >&2
collection_peaks() { # binary -> "default j1 up-to-date nothing floor one-file" in KiB
  local round
  for round in $(seq "$rounds"); do
    rm -rf OCOLL JCOLL
    echo "$(peak_of "$1" '/*' '/~OCOLL/*.KE' 'collection/*.txt')" \
      "$(peak_of "$1" /j1 '/*' '/~JCOLL/*.KE' 'collection/*.txt')" \
      "$(peak_of "$1" '/*' '/~OCOLL/*.KE' 'collection/*.txt')" \
      "$(peak_of "$1" '/*' 'collection/*.none')" \
      "$(peak_of "$1" '/?')" \
      "$(peak_of "$1" '/~OCOLL/S0.KE' 'collection-texts/s0.txt')"
  done >"$results/collection.peaks"
  rm -rf OCOLL JCOLL
  local column medians=()
  for column in 1 2 3 4 5 6; do
    medians+=("$(awk -v c="$column" '{ print $c }' "$results/collection.peaks" | median)")
  done
  echo "${medians[*]}"
}
collection_files=$(find collection -type f | wc -l)
# Its conversion against cp -r, which writes as many bytes (the texts are
# hard links, which cp -r copies whole), and its up-to-date run against
# find, which lists it.
group collshape \
  convert "rm -rf OCOLL ;; $kestrune '/*' '/~OCOLL/*.KE' 'collection/*.txt' > /dev/null 2>&1" \
  skip "$kestrune '/*' '/~OCOLL/*.KE' 'collection/*.txt' > /dev/null 2>&1" \
  find "find collection -type f | wc -l > /dev/null" \
  cp "rm -rf CCOLL ;; cp -r collection CCOLL"
rm -rf OCOLL CCOLL
collection_entries=$((collection_files + $(find collection -mindepth 1 -type d | wc -l)))
read -r rss_coll rss_coll_j1 rss_coll_skip rss_coll_none rss_floor rss_onefile \
  <<<"$(collection_peaks "$kestrune")"
if [ -n "$before" ]; then
  read -r rss_coll_b rss_coll_j1_b rss_coll_skip_b rss_coll_none_b _ _ \
    <<<"$(collection_peaks "$before")"
fi
rm -rf collection collection-texts
# What one entry (a file or a folder) of the tree costs the search alone,
# above the process's floor, in bytes.
per_entry() { awk -v a="$1" -v f="$rss_floor" -v n="$collection_entries" \
  'BEGIN { printf "%.0f", (a - f) * 1024 / n }'; }
# 500,000 files in 50,000 folders, hard links to 16 small texts: converted
# into a fresh directory, again with every output up to date, and searched
# for a name that nothing matches. One run each.
many_peaks() { # binary -> "converting up-to-date nothing-matches" in KiB
  rm -rf OMANY
  local convert skip none
  convert=$(peak_of "$1" '/*' '/~OMANY/*.KE' 'many/*.txt')
  skip=$(peak_of "$1" '/*' '/~OMANY/*.KE' 'many/*.txt')
  none=$(peak_of "$1" '/*' 'many/*.zzz')
  rm -rf OMANY
  echo "$convert $skip $none"
}
many_files=0
if [ "${BENCH_MANY:-1}" != 0 ]; then
  echo "tree of 500,000 files" >&2
  "$build/bench/make_inputs" --many "$corpus" "$work/in" >&2
  many_files=$(find many -type f | wc -l)
  read -r rss_many rss_many_skip rss_many_none <<<"$(many_peaks "$kestrune")"
  if [ -n "$before" ]; then
    read -r rss_many_b rss_many_skip_b rss_many_none_b <<<"$(many_peaks "$before")"
  fi
  rm -rf many many-texts
fi
if [ -n "$before" ]; then
  group rerun \
    skip10k_before "$before '/~O10K/*.KE' 'flat10000/*.txt' > /dev/null 2>&1" \
    skip10k "$kestrune '/~O10K/*.KE' 'flat10000/*.txt' > /dev/null 2>&1" \
    tree_before "$before '/*' '/~OTREE/*.KE' 'aozora/*.txt' > /dev/null 2>&1" \
    tree "$kestrune '/*' '/~OTREE/*.KE' 'aozora/*.txt' > /dev/null 2>&1"
fi

# --- report ------------------------------------------------------------------
r_tr=$(ratio filter.kestrune filter.tr)
r_z=$(ratio filter.kestrune_z filter.tr)
r_r=$(ratio filter.kestrune_r filter.kestrune)
r_rj1=$(ratio filter.kestrune_rj1 filter.kestrune)
r_rcpu=$(ratio filter.kestrune_r.cpu filter.kestrune.cpu)
r_nkf=$(ratio filter.nkf filter.kestrune)
r_fold=$(ratio filter.fold filter.kestrune)
r_u=$(ratio utf8.kestrune_u utf8.tr)
r_uz=$(ratio utf8.kestrune_uz utf8.tr)
r_pipe=$(ratio utf8.pipeline utf8.kestrune_u)
r_u1=$(ratio utf8.kestrune_u1 utf8.tr)
r_pipe1=$(ratio utf8.pipeline utf8.kestrune_u1)
r_j4=$(ratio filter.kestrune_j4 filter.kestrune)
r_to8=$(ratio encodings.sjis_utf8 encodings.sjis)
r_to8pipe=$(ratio encodings.pipeline encodings.sjis_utf8)
r_euc=$(ratio encodings.eucjp encodings.sjis)
r_auto=$(ratio encodings.auto encodings.sjis)
r_to8d=$(ratio encodings.sjis_utf8_default encodings.sjis_default)
r_to8piped=$(ratio encodings.pipeline_default encodings.sjis_utf8_default)
r_eucd=$(ratio encodings.eucjp_default encodings.sjis_default)
r_autod=$(ratio encodings.auto_default encodings.sjis_default)
r_check=$(ratio tree.check tree.convert)
r_strict=$(ratio levels.sjis_strict levels.sjis)
r_hang=$(ratio levels.sjis_hang levels.sjis)
r_ustrict=$(ratio levels.utf8_strict levels.utf8)
r_uhang=$(ratio levels.utf8_hang levels.utf8)
r_rj4=$(ratio filter.kestrune_rj4 filter.kestrune_j4)
r_lin=$(ratio files.convert10k files.convert1k)
r_cp=$(ratio files.convert10k files.cp10k)
r_skip=$(ratio files.skip10k files.convert10k)
r_tcp=$(ratio tree.convert tree.cp)
r_tskip=$(ratio tree.skip tree.convert)
r_j1cp=$(ratio files.convert10k_j1 files.cp10k)
r_tj1cp=$(ratio tree.convert_j1 tree.cp)
r_tsearch=$(ratio tree.search tree.convert)
r_tlower=$(ratio tree.lower tree.cp)
r_tlowerskip=$(ratio tree.lower_skip tree.lower)
r_twalk=$(ratio tree.walk_floor tree.convert)
r_tskipfloor=$(ratio tree.skip_floor tree.convert)
r_namefloor=$(ratio files.name_floor files.cp10k)
r_tonamefloor=$(ratio files.convert10k files.name_floor)
r_tskipfind=$(ratio tree.skip tree.find)
r_ccp=$(ratio collshape.convert collshape.cp)
r_cskipfind=$(ratio collshape.skip collshape.find)

big_mb=$(awk -v s="$(stat -c %s big.txt)" 'BEGIN { printf "%.1f", s / 1e6 }')
five_mb=$(awk -v s="$(stat -c %s five.txt)" 'BEGIN { printf "%.1f", s / 1e6 }')
big8_mb=$(awk -v s="$(stat -c %s big8.txt)" 'BEGIN { printf "%.1f", s / 1e6 }')
five8_mb=$(awk -v s="$(stat -c %s five8.txt)" 'BEGIN { printf "%.1f", s / 1e6 }')
verdict() { awk -v v="$1" -v op="$2" -v g="$3" 'BEGIN {
  ok = (op == "<=") ? v <= g : v >= g; print ok ? "met" : "NOT MET" }'; }
row() { printf '| %-44s | %8s | %-8s | %-7s |\n' "$1" "$2" "$3" "$4"; }
fmt() { awk -v v="$1" 'BEGIN { printf "%.2f", v }'; }
mib() { awk -v v="$1" 'BEGIN { printf "%.2f", v / 1024 }'; }

echo
echo "kestrune benchmarks: $(nproc) cores, $(uname -m)," \
  "$(awk -F': ' '/model name/ { print $2; exit }' /proc/cpuinfo)"
echo "$rounds rounds of 1 warm-up + $runs runs per command; medians over the rounds"
echo
echo "Ratios (side by side)"
echo
row "figure" "ratio" "goal" "result"
row "--------------------------------------------" "--------" "--------" "-------"
row "filter W=78 / tr -d '\\r'" "$(fmt "$r_tr")" "<= 1.2" "$(verdict "$r_tr" "<=" 1.2)"
row "filter /z (all five rules) / tr -d '\\r'" "$(fmt "$r_z")" "<= 1.4" "$(verdict "$r_z" "<=" 1.4)"
row "filter /r (notation kept whole) / W=78" "$(fmt "$r_r")" "<= 1.3" "$(verdict "$r_r" "<=" 1.3)"
row "  one thread: filter /j1 /r / W=78" "$(fmt "$r_rj1")" "-" "-"
row "  processor time, /r / W=78 (all threads)" "$(fmt "$r_rcpu")" "-" "-"
row "four threads: filter /j4 / filter W=78" "$(fmt "$r_j4")" "-" "-"
row "four threads: /j4 /r / /j4" "$(fmt "$r_rj4")" "-" "-"
row "nkf -S -s -f78 / filter W=78" "$(fmt "$r_nkf")" ">= 15" "$(verdict "$r_nkf" ">=" 15)"
row "fold -b -w 78 / filter W=78" "$(fmt "$r_fold")" "-" "-"
r_rss=$(awk -v a="$rss50" -v b="$rss5" 'BEGIN { printf "%.2f", a / b }')
same=$(awk -v r="$r_rss" 'BEGIN { print (r >= 0.9 && r <= 1.1) ? "met" : "NOT MET" }')
row "peak memory, $five_mb MB input (MiB)" "$(mib "$rss5")" "<= 4" "$(verdict "$(mib "$rss5")" "<=" 4)"
row "peak memory, $big_mb MB input (MiB)" "$(mib "$rss50")" "<= 4" "$(verdict "$(mib "$rss50")" "<=" 4)"
row "peak memory, $big_mb MB input, /r (MiB)" "$(mib "$rss50r")" "-" "-"
row "peak memory, $big_mb MB / $five_mb MB" "$r_rss" "1 +-10%" "$same"
row "UTF-8: filter /u / tr -d '\\r' (same bytes)" "$(fmt "$r_u")" "<= 1.0" "$(verdict "$r_u" "<=" 1.0)"
row "UTF-8: filter /u /z / tr -d '\\r'" "$(fmt "$r_uz")" "-" "-"
row "UTF-8: iconv pipeline / filter /u" "$(fmt "$r_pipe")" ">= 10" "$(verdict "$r_pipe" ">=" 10)"
row "UTF-8, one thread: filter /u /j1 / tr -d '\\r'" "$(fmt "$r_u1")" "-" "-"
row "UTF-8, one thread: iconv pipeline / /u /j1" "$(fmt "$r_pipe1")" "-" "-"
r_rssu=$(awk -v a="$rss50u" -v b="$rss5u" 'BEGIN { printf "%.2f", a / b }')
sameu=$(awk -v r="$r_rssu" 'BEGIN { print (r >= 0.9 && r <= 1.1) ? "met" : "NOT MET" }')
row "UTF-8: peak memory, $big8_mb MB / $five8_mb MB" "$r_rssu" "1 +-10%" "$sameu"
row "--to=utf-8 / Shift-JIS filter" "$(fmt "$r_to8d")" "<= 1.3" "$(verdict "$r_to8d" "<=" 1.3)"
row "iconv pipeline / --to=utf-8" "$(fmt "$r_to8piped")" ">= 10" "$(verdict "$r_to8piped" ">=" 10)"
row "--from=euc-jp / Shift-JIS filter" "$(fmt "$r_eucd")" "<= 1.5" "$(verdict "$r_eucd" "<=" 1.5)"
row "--from=auto on EUC-JP / Shift-JIS filter" "$(fmt "$r_autod")" "-" "-"
row "  one thread: --to=utf-8 /j1 / filter /j1" "$(fmt "$r_to8")" "-" "-"
row "  one thread: iconv pipeline / --to=utf-8 /j1" "$(fmt "$r_to8pipe")" "-" "-"
row "  one thread: --from=euc-jp /j1 / filter /j1" "$(fmt "$r_euc")" "-" "-"
row "  one thread: --from=auto /j1 / filter /j1" "$(fmt "$r_auto")" "-" "-"
row "filter /ls (strict) / default (/j1)" "$(fmt "$r_strict")" "<= 1.05" "$(verdict "$r_strict" "<=" 1.05)"
row "filter /h (hanging) / default (/j1)" "$(fmt "$r_hang")" "<= 1.05" "$(verdict "$r_hang" "<=" 1.05)"
row "UTF-8: /u /ls / /u (/j1)" "$(fmt "$r_ustrict")" "<= 1.05" "$(verdict "$r_ustrict" "<=" 1.05)"
row "UTF-8: /u /h / /u (/j1)" "$(fmt "$r_uhang")" "<= 1.05" "$(verdict "$r_uhang" "<=" 1.05)"
row "10,000 files / 1,000 files" "$(fmt "$r_lin")" "<= 12" "$(verdict "$r_lin" "<=" 12)"
row "10,000 files / cp -r (goal: the naming floor)" "$(fmt "$r_cp")" "-" "-"
row "10,000 files up to date / converting" "$(fmt "$r_skip")" "<= 0.15" "$(verdict "$r_skip" "<=" 0.15)"
row "10,000 files /j1 / cp -r" "$(fmt "$r_j1cp")" "-" "-"
row "  host: naming 10,000 in order / cp -r" "$(fmt "$r_namefloor")" "-" "-"
row "10,000 files / host: naming them in order" "$(fmt "$r_tonamefloor")" "<= 1.3" \
  "$(verdict "$r_tonamefloor" "<=" 1.3)"
row "tree of $tree_files files, recursive / cp -r" "$(fmt "$r_tcp")" "<= 0.5" "$(verdict "$r_tcp" "<=" 0.5)"
row "tree --check / converting" "$(fmt "$r_check")" "<= 1.0" "$(verdict "$r_check" "<=" 1.0)"
row "tree up to date / converting (goal: find)" "$(fmt "$r_tskip")" "-" "-"
row "tree up to date / find TREE -type f | wc -l" "$(fmt "$r_tskipfind")" "<= 1.0" \
  "$(verdict "$r_tskipfind" "<=" 1.0)"
row "tree /j1 / cp -r" "$(fmt "$r_tj1cp")" "-" "-"
row "collection's shape, $collection_files files / cp -r" "$(fmt "$r_ccp")" "<= 0.5" \
  "$(verdict "$r_ccp" "<=" 0.5)"
row "  the same up to date / find TREE -type f | wc -l" "$(fmt "$r_cskipfind")" "<= 1.0" \
  "$(verdict "$r_cskipfind" "<=" 1.0)"
row "tree, searches alone / converting" "$(fmt "$r_tsearch")" "-" "-"
row "  host: the walk alone / converting" "$(fmt "$r_twalk")" "-" "-"
row "  host: up-to-date questions / converting" "$(fmt "$r_tskipfloor")" "-" "-"
row "tree into a folder in small letters / cp -r" "$(fmt "$r_tlower")" "-" "-"
row "  the same up to date / its converting run" "$(fmt "$r_tlowerskip")" "-" "-"
if [ -n "$baseline" ]; then
  r_old10k=$(ratio files.convert10k files.convert10k_old)
  r_oldtree=$(ratio tree.convert tree.convert_old)
  row "10,000 files / BENCH_BASELINE" "$(fmt "$r_old10k")" "<= 1.05" "$(verdict "$r_old10k" "<=" 1.05)"
  row "tree / BENCH_BASELINE" "$(fmt "$r_oldtree")" "<= 1.05" "$(verdict "$r_oldtree" "<=" 1.05)"
  for w in w78:W=78 w20:/w20 z:/z; do
    r_one=$(ratio "onethread.${w%%:*}" "onethread.${w%%:*}_old")
    row "one-thread filter ${w#*:} / BENCH_BASELINE" "$(fmt "$r_one")" "<= 1.05" \
      "$(verdict "$r_one" "<=" 1.05)"
  done
fi
echo
echo "Absolute figures (medians)"
echo
ms() { awk -v v="$(seconds "$1")" 'BEGIN { printf "%.1f ms", v * 1000 }'; }
printf '| %-52s | %12s |\n' "command" "time"
printf '| %-52s | %12s |\n' "----------------------------------------------------" "------------"
t() { printf '| %-52s | %12s |\n' "$1" "$2"; }
t "kestrune /~ < big ($big_mb MB)" "$(ms filter.kestrune)"
t "kestrune /z /~ < big" "$(ms filter.kestrune_z)"
t "kestrune /r /~ < big" "$(ms filter.kestrune_r)"
t "kestrune /j1 /r /~ < big (one thread)" "$(ms filter.kestrune_rj1)"
t "kestrune /j4 /~ < big (four threads)" "$(ms filter.kestrune_j4)"
t "kestrune /j4 /r /~ < big" "$(ms filter.kestrune_rj4)"
t "tr -d '\\r' < big" "$(ms filter.tr)"
if [ -n "$baseline" ]; then
  t "kestrune /~ < big, BENCH_BASELINE" "$(ms onethread.w78_old)"
  t "kestrune /w20 /~ < big" "$(ms onethread.w20)"
  t "kestrune /w20 /~ < big, BENCH_BASELINE" "$(ms onethread.w20_old)"
  t "kestrune /z /~ < big, BENCH_BASELINE" "$(ms onethread.z_old)"
fi
t "nkf -S -s -f78 big" "$(ms filter.nkf)"
t "fold -b -w 78 big" "$(ms filter.fold)"
t "kestrune /u /~ < big8 ($big8_mb MB of UTF-8)" "$(ms utf8.kestrune_u)"
t "kestrune /u /z /~ < big8" "$(ms utf8.kestrune_uz)"
t "kestrune /u /j1 /~ < big8 (one thread)" "$(ms utf8.kestrune_u1)"
t "tr -d '\\r' < big8" "$(ms utf8.tr)"
t "iconv -t CP932 big8 | kestrune /~ | iconv -t UTF-8" "$(ms utf8.pipeline)"
t "kestrune '/~O1K/*.KE' 'flat1000/*.txt'" "$(ms files.convert1k)"
t "kestrune '/~O10K/*.KE' 'flat10000/*.txt'" "$(ms files.convert10k)"
t "the same, all up to date" "$(ms files.skip10k)"
t "the same with /j1" "$(ms files.convert10k_j1)"
t "the same with /j1, all up to date" "$(ms files.skip10k_j1)"
[ -n "$baseline" ] && t "the same by BENCH_BASELINE, without /j1" "$(ms files.convert10k_old)"
t "cp -r flat10000" "$(ms files.cp10k)"
t "host_floor name: naming 10,000 in order alone" "$(ms files.name_floor)"
t "kestrune '/*' '/~OTREE/*.KE' 'aozora/*.txt' ($tree_files files)" "$(ms tree.convert)"
t "the same, all up to date" "$(ms tree.skip)"
t "the same with /j1" "$(ms tree.convert_j1)"
t "the same with /j1, all up to date" "$(ms tree.skip_j1)"
[ -n "$baseline" ] && t "the same by BENCH_BASELINE, without /j1" "$(ms tree.convert_old)"
t "kestrune '/*' 'aozora/*.none' (the searches alone)" "$(ms tree.search)"
t "kestrune '/*' '/~lower/tree/*.KE' 'aozora/*.txt'" "$(ms tree.lower)"
t "the same, all up to date" "$(ms tree.lower_skip)"
t "cp -r aozora" "$(ms tree.cp)"
t "host_floor walk aozora (all threads)" "$(ms tree.walk_floor)"
t "host_floor walk aozora OTREE (up-to-date questions)" "$(ms tree.skip_floor)"
t "find aozora -type f | wc -l" "$(ms tree.find)"
t "kestrune '/*' '/~OCOLL/*.KE' 'collection/*.txt' ($collection_files files)" "$(ms collshape.convert)"
t "the same, all up to date" "$(ms collshape.skip)"
t "cp -r collection" "$(ms collshape.cp)"
t "find collection -type f | wc -l" "$(ms collshape.find)"
echo
printf '| %-52s | %12s |\n' "wrapper in-process (Google Benchmark)" "MB/s"
printf '| %-52s | %12s |\n' "----------------------------------------------------" "------------"
t "W=78, default rules" "$(gbench WrapW78DefaultRules)"
t "W=78, all five rules" "$(gbench WrapW78AllRules)"
t "W=20, default rules" "$(gbench WrapW20DefaultRules)"
t "W=78, notation kept whole (/r)" "$(gbench WrapW78Notation)"
t "W=78, strict (/ls)" "$(gbench WrapW78Strict)"
t "W=78, hanging (/h)" "$(gbench WrapW78Hang)"
t "UTF-8, W=78, default rules (/u)" "$(gbench WrapUtf8W78DefaultRules)"
t "UTF-8, W=78, notation kept whole (/u /r)" "$(gbench WrapUtf8W78Notation)"
t "UTF-8, W=78, strict (/u /ls)" "$(gbench WrapUtf8W78Strict)"
t "UTF-8, W=78, hanging (/u /h)" "$(gbench WrapUtf8W78Hang)"
echo
printf '| %-52s | %12s |\n' "peak resident memory (/usr/bin/time -v)" "KiB"
printf '| %-52s | %12s |\n' "----------------------------------------------------" "------------"
t "kestrune /~ < five ($five_mb MB)" "$rss5"
t "kestrune /~ < big" "$rss50"
t "kestrune /z /~ < five" "$rss5z"
t "kestrune /z /~ < big" "$rss50z"
t "kestrune /u /~ < five8 ($five8_mb MB)" "$rss5u"
t "kestrune /u /~ < big8" "$rss50u"
t "kestrune /r /~ < one line of 100 MB" "$rss_line"
t "kestrune /u /r /~ < one line of 100 MB" "$rss_line8"
t "tree of $tree_files files, converting" "$rss_tree"
[ -n "$before" ] && t "the same, BENCH_BASELINE" "$rss_tree_before"
t "kestrune /? (the process's floor)" "$rss_floor"
t "one small file converted" "$rss_onefile"
t "collection's shape, $collection_files files, converting" "$rss_coll"
t "the same with /j1" "$rss_coll_j1"
t "the same, all up to date" "$rss_coll_skip"
t "the same, target matching nothing" "$rss_coll_none"
if [ -n "$before" ]; then
  t "BENCH_BASELINE, converting" "$rss_coll_b"
  t "BENCH_BASELINE, /j1" "$rss_coll_j1_b"
  t "BENCH_BASELINE, all up to date" "$rss_coll_skip_b"
  t "BENCH_BASELINE, target matching nothing" "$rss_coll_none_b"
fi
if [ "$many_files" -gt 0 ]; then
  t "tree of $many_files files in 50,000 folders, converting" "$rss_many"
  t "the same, all up to date" "$rss_many_skip"
  t "the same, target matching nothing" "$rss_many_none"
  if [ -n "$before" ]; then
    t "BENCH_BASELINE, converting" "$rss_many_b"
    t "BENCH_BASELINE, all up to date" "$rss_many_skip_b"
    t "BENCH_BASELINE, target matching nothing" "$rss_many_none_b"
  fi
fi
echo
echo "Trees (goals of peak memory in MB of 10^6 bytes)"
echo
mb() { awk -v v="$1" 'BEGIN { printf "%.1f", v * 1024 / 1e6 }'; }
row "figure" "value" "goal" "result"
row "--------------------------------------------" "--------" "--------" "-------"
row "peak memory, tree of $tree_files files (MB)" "$(mb "$rss_tree")" "<= 16" \
  "$(verdict "$(mb "$rss_tree")" "<=" 16)"
row "peak memory, collection's shape (MB)" "$(mb "$rss_coll")" "<= 16" \
  "$(verdict "$(mb "$rss_coll")" "<=" 16)"
row "  the same with /j1 (MB)" "$(mb "$rss_coll_j1")" "-" "-"
row "  the same, up to date (MB)" "$(mb "$rss_coll_skip")" "-" "-"
row "  the same, nothing matching (MB)" "$(mb "$rss_coll_none")" "-" "-"
row "  nothing matching, above the floor (B/entry)" "$(per_entry "$rss_coll_none")" "-" "-"
[ -n "$before" ] && row "  BENCH_BASELINE, nothing matching (B/entry)" \
  "$(per_entry "$rss_coll_none_b")" "-" "-"
if [ "$many_files" -gt 0 ]; then
  row "peak memory, $many_files files, converting (MB)" "$(mb "$rss_many")" "<= 100" \
    "$(verdict "$(mb "$rss_many")" "<=" 100)"
  row "the same, up to date (MB)" "$(mb "$rss_many_skip")" "<= 100" \
    "$(verdict "$(mb "$rss_many_skip")" "<=" 100)"
  row "the same, nothing matching (MB)" "$(mb "$rss_many_none")" "-" "-"
fi
row "peak memory, /r on one line of 100 MB (MB)" "$(mb "$rss_line")" "<= 16" \
  "$(verdict "$(mb "$rss_line")" "<=" 16)"
row "the same, /u /r (MB)" "$(mb "$rss_line8")" "<= 16" \
  "$(verdict "$(mb "$rss_line8")" "<=" 16)"
row "10,000 files up to date / converting" "$(fmt "$r_skip")" "<= 0.15" \
  "$(verdict "$r_skip" "<=" 0.15)"
row "tree up to date / converting (goal: find)" "$(fmt "$r_tskip")" "-" "-"
if [ -n "$before" ]; then
  r_oldskip10k=$(ratio rerun.skip10k rerun.skip10k_before)
  r_oldskiptree=$(ratio rerun.tree rerun.tree_before)
  row "10,000 files up to date, this / BENCH_BASELINE" \
    "$(fmt "$r_oldskip10k")" "<= 1.05" "$(verdict "$r_oldskip10k" "<=" 1.05)"
  row "tree up to date, this / BENCH_BASELINE" \
    "$(fmt "$r_oldskiptree")" "<= 1.05" "$(verdict "$r_oldskiptree" "<=" 1.05)"
  echo
  printf '| %-52s | %12s |\n' "up-to-date re-runs, side by side (medians)" "time"
  printf '| %-52s | %12s |\n' "----------------------------------------------------" "------------"
  t "10,000 files up to date, BENCH_BASELINE" "$(ms rerun.skip10k_before)"
  t "10,000 files up to date, this build" "$(ms rerun.skip10k)"
  t "tree up to date, BENCH_BASELINE" "$(ms rerun.tree_before)"
  t "tree up to date, this build" "$(ms rerun.tree)"
fi
