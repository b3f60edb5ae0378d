#!/usr/bin/env bash
# Pages per second through the abic program: batch conversions of PAGES
# pages (the eight CCITT charts in turn, 1728 x 2376), into a file each and
# into one document (batch --into, a multi-page TIFF and a PDF), on one
# thread and on every core: wall time from the shell's clock, user and
# system CPU and peak memory from /usr/bin/time. Then the peak memory of
# documents of 10, 100 and 1000 pages on every core, and the cost of
# `abic check` of a manifest of CHECK_PAGES pages (default 2000) beside a
# batch decode of it to PBM, both in /dev/shm (a memory file system, so
# that the check, which writes nothing, is weighed against decoding and
# proving, not against a disk): ROUNDS rounds of each in turn, the least
# wall time of each, and their ratio.
#
#   scripts/bench-program.sh [BUILD [PAGES]]     (default: build 400)
#   JOBS=N scripts/bench-program.sh ...          N threads in place of every core
#   ROUNDS=R scripts/bench-program.sh ...        the CPU multiple below from R rounds (default 1)
#   CHECK_PAGES=P scripts/bench-program.sh ...   the check's manifest of P pages (default 2000)
#
# BUILD holds bin/abic and the corpus that scripts/make-corpus.sh makes in
# BUILD/corpus; outputs go to BUILD/bench-program (on the disk the build is
# on, so that every output's fsync is a real one), into a new folder for
# each batch. Where BUILD/bin/abic_bench
# is built (-DABIC_BENCH=ON), the CPU of ABIC -> TIFF G4 is also given as a
# multiple of what the page costs in memory: our decode plus libtiff's
# Group 4 encode, on the same charts, measured just before and just after a
# one-thread batch of its own (the mean of the two, so that the machine's
# drift over the batch counts on both sides); with ROUNDS=R, R such rounds,
# and the rounds' least, middle and greatest multiples are printed (single
# rounds on a shared machine move by a few per cent). A round whose base
# moved by more than 5% from before the batch to after it ran while the
# machine changed speed, and its multiple says nothing: it is run again, at
# most twice, and counted apart if it never holds still.
set -euo pipefail

build=${1:-build}
pages=${2:-400}
abic=$build/bin/abic
corpus=$build/corpus
[[ -x $abic ]] || { echo "$0: $abic is missing (build first)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "$0: /usr/bin/time is missing (scripts/setup.sh installs it)" >&2; exit 1; }
[[ -s $corpus/ccitt8.pbm ]] || bash "$(dirname "$0")/make-corpus.sh" "$corpus" >/dev/null
cores=${JOBS:-$(nproc)}
rounds=${ROUNDS:-1}
[[ $rounds =~ ^[1-9][0-9]*$ ]] || { echo "$0: ROUNDS must be a whole number from 1" >&2; exit 1; }
work=$build/bench-program
rm -rf "$work"
mkdir -p "$work/in"

# The inputs: PBM, ABIC and Group 4 TIFF copies of the charts, and a
# manifest of each kind.
charts=(ccitt1 ccitt2 ccitt3 ccitt4 ccitt5 ccitt6 ccitt7 ccitt8)
for c in "${charts[@]}"; do
    "$abic" encode "$corpus/$c.pbm" "$work/$c.abic"
    "$abic" decode "$work/$c.abic" "$work/$c.tif" --size 1728x2376
done
echo "path,width,height,depth" >"$work/abic.csv"
echo "path" >"$work/pbm.csv"
echo "path" >"$work/tif.csv"
for ((i = 0; i < pages; i++)); do
    c=${charts[i % 8]}
    for kind in abic pbm tif; do
        source=$work/$c.$kind
        [[ $kind == pbm ]] && source=$corpus/$c.pbm
        ln -f "$source" "$work/in/p$i.$kind" 2>/dev/null || cp "$source" "$work/in/p$i.$kind"
    done
    echo "in/p$i.abic,1728,2376," >>"$work/abic.csv"
    echo "in/p$i.pbm" >>"$work/pbm.csv"
    echo "in/p$i.tif" >>"$work/tif.csv"
done

conversions=("ABIC -> TIFF G4:abic.csv:tif" "ABIC -> PNG:abic.csv:png")
if "$abic" batch --help | grep -q '\bpdf\b'; then conversions+=("ABIC -> PDF:abic.csv:pdf"); fi
conversions+=("PBM -> ABIC:pbm.csv:abic" "TIFF G4 -> ABIC:tif.csv:abic")
# Documents: every page into one file (FORMAT's "doc-" says so).
conversions+=("ABIC -> TIFF doc:abic.csv:doc-tif")
if "$abic" batch --help | grep -q '\bpdf\b'; then conversions+=("ABIC -> PDF doc:abic.csv:doc-pdf"); fi

# document_pages FILE: the pages of a multi-page TIFF or a PDF, as their readers count them.
document_pages() {
    case $1 in
    *.tif) tiffinfo "$1" 2>/dev/null | grep -c "TIFF Directory" ;;
    *.pdf) pdfinfo "$1" | awk '/^Pages:/ { print $2 }' ;;
    esac
}

# run MANIFEST FORMAT JOBS [ROUND] [PAGES]: prints "wall cpu system peak" (seconds, and kB resident)
# for one batch of PAGES pages (default: the script's). FORMAT doc-EXT writes one document with
# --into. Each batch writes into a folder of its own, and the outputs are removed only at the end:
# on an ext4 without a journal, every inode freed in the last minute or so is skipped, one by one
# under a lock, when a new file is made, so removing the previous batch's files just before a batch
# would time that search too.
run() {
    local out=$work/out-${1%.csv}-$2-j$3${4:+-r$4} want=${5:-$pages}
    local target=(--out-dir "$out" --to "$2")
    [[ $2 == doc-* ]] && target=(--into "$out.${2#doc-}")
    # The wall time from the shell's clock in microseconds (its decimal point, which follows the
    # locale, taken out): time's own is in hundredths, and a batch on every core can take a third
    # of a second.
    local start=${EPOCHREALTIME/[.,]/}
    /usr/bin/time -o "$work/time" -f "%U %S %M" "$abic" batch "$work/$1" "${target[@]}" -j "$3" -q >/dev/null
    local end=${EPOCHREALTIME/[.,]/}
    local count
    if [[ $2 == doc-* ]]; then
        count=$(document_pages "$out.${2#doc-}")
    else
        count=$(find "$out" -type f | wc -l)
    fi
    [[ $count -eq $want ]] || { echo "$0: $1 to $2 made $count pages, not $want" >&2; exit 1; }
    awk -v start="$start" -v end="$end" '{ printf "%.6f %.3f %.3f %d\n", (end - start) / 1e6, $1 + $2, $2, $3 }' \
        "$work/time"
}

echo "$pages pages (CCITT charts 1-8, 1728 x 2376), $cores threads on $(nproc) cores; outputs in $work"
printf "%-18s %12s %12s %9s %14s %14s %9s %9s\n" "conversion" "pages/s j1" "CPU ms/page" "peak MB" \
    "pages/s j$cores" "CPU ms/page" "peak MB" "scaling"
for entry in "${conversions[@]}"; do
    IFS=: read -r name manifest format <<<"$entry"
    read -r wall1 cpu1 _ peak1 < <(run "$manifest" "$format" 1)
    read -r walln cpun _ peakn < <(run "$manifest" "$format" "$cores")
    # scaling: the rate on every core over cores x the one-thread rate
    awk -v name="$name" -v p="$pages" -v w1="$wall1" -v c1="$cpu1" -v m1="$peak1" -v wn="$walln" -v cn="$cpun" \
        -v mn="$peakn" -v k="$cores" \
        'BEGIN { printf "%-18s %12.0f %12.2f %9.1f %14.0f %14.2f %9.1f %9.2f\n", name, p / w1, 1000 * c1 / p,
                 m1 / 1024, p / wn, 1000 * cn / p, mn / 1024, (p / wn) / (k * p / w1) }'
done

# The peak memory of a document by its number of pages, on every core: the charts in turn.
printf "%-18s" "document, j$cores"
for count in 10 100 1000; do printf " %13s" "peak MB $count p"; done
echo
for kind in tif pdf; do
    [[ $kind == pdf ]] && ! "$abic" batch --help | grep -q '\bpdf\b' && continue
    label=TIFF
    [[ $kind == pdf ]] && label=PDF
    printf "%-18s" "ABIC -> $label doc"
    for count in 10 100 1000; do
        echo "path,width,height,depth" >"$work/doc$count.csv"
        for ((i = 0; i < count; i++)); do echo "${charts[i % 8]}.abic,1728,2376," >>"$work/doc$count.csv"; done
        read -r _ _ _ peak < <(run "doc$count.csv" "doc-$kind" "$cores" "" "$count")
        awk -v m="$peak" 'BEGIN { printf " %13.1f", m / 1024 }'
    done
    echo
done

# abic check of a manifest beside a batch decode of it to PBM, in /dev/shm (else the work folder).
check_pages=${CHECK_PAGES:-2000}
shm=/dev/shm
[[ -d $shm && -w $shm ]] || shm=$work
check_work=$(mktemp -d "$shm/abic-bench-check.XXXXXX")
mkdir -p "$check_work/in"
for c in "${charts[@]}"; do cp "$work/$c.abic" "$check_work/"; done
echo "path,width,height,depth" >"$check_work/m.csv"
for ((i = 0; i < check_pages; i++)); do
    c=${charts[i % 8]}
    ln -f "$check_work/$c.abic" "$check_work/in/p$i.abic"
    echo "in/p$i.abic,1728,2376," >>"$check_work/m.csv"
done
# timed COMMAND...: prints "wall cpu" in seconds.
timed() {
    local start=${EPOCHREALTIME/[.,]/}
    /usr/bin/time -o "$check_work/time" -f "%U %S" "$@" >/dev/null
    local end=${EPOCHREALTIME/[.,]/}
    awk -v start="$start" -v end="$end" '{ printf "%.6f %.3f\n", (end - start) / 1e6, $1 + $2 }' "$check_work/time"
}
best_decode="" best_check="" cpu_decode="" cpu_check=""
for ((r = 1; r <= (rounds > 3 ? rounds : 3); r++)); do
    rm -rf "$check_work/out"
    read -r wall cpu < <(timed "$abic" batch "$check_work/m.csv" --out-dir "$check_work/out" --to pbm -j "$cores" -q)
    [[ $(find "$check_work/out" -type f | wc -l) -eq $check_pages ]] || { echo "$0: the batch made no $check_pages pages" >&2; exit 1; }
    if [[ -z $best_decode ]] || awk -v a="$wall" -v b="$best_decode" 'BEGIN { exit !(a < b) }'; then
        best_decode=$wall cpu_decode=$cpu
    fi
    read -r wall cpu < <(timed "$abic" check "$check_work/m.csv" -o "$check_work/report.csv" -j "$cores" -q)
    [[ $(grep -c ',exact,' "$check_work/report.csv") -eq $check_pages ]] || { echo "$0: the check found rows not exact" >&2; exit 1; }
    if [[ -z $best_check ]] || awk -v a="$wall" -v b="$best_check" 'BEGIN { exit !(a < b) }'; then
        best_check=$wall cpu_check=$cpu
    fi
done
awk -v p="$check_pages" -v k="$cores" -v dw="$best_decode" -v dc="$cpu_decode" -v cw="$best_check" -v cc="$cpu_check" \
    -v where="$shm" 'BEGIN {
        printf "abic check of %d pages, j%d in %s: %.0f pages/s (%.2f ms of CPU a page); batch decode to PBM %.0f pages/s (%.2f ms); check / decode: %.2f x the wall time, %.2f x the CPU\n",
            p, k, where, p / cw, 1000 * cc / p, p / dw, 1000 * dc / p, cw / dw, cc / dc }'
rm -rf "$check_work"

bench=$build/bin/abic_bench
if [[ -x $bench ]]; then
    mkdir -p "$work/charts"
    for c in "${charts[@]}"; do ln -f "$corpus/$c.pbm" "$work/charts/" 2>/dev/null || cp "$corpus/$c.pbm" "$work/charts/"; done
    multiples=()
    user_multiples=()
    unsteady=()
    for ((r = 1; r <= rounds; r++)); do
        for ((try = 1; try <= 3; try++)); do
            "$bench" "$work/charts" --runs 5 --csv "$work/charts-before.csv" >/dev/null
            read -r _ cpu sys _ < <(run abic.csv tif 1 "$r-$try")
            "$bench" "$work/charts" --runs 5 --csv "$work/charts-after.csv" >/dev/null
            # The charts' total in each file: pixels, our decode and G4's encode in Mpixel/s, as
            # seconds for the eight charts, and the mean of the two files. The system's part is
            # mostly the file system making each new file, which costs more for a while after many
            # files were removed (see docs/performance.md).
            line=$(awk -F, -v cpu="$cpu" -v sys="$sys" -v p="$pages" '$1 == "total charts" {
                    base[++files] = $6 / ($13 * 1e6) + $6 / ($12 * 1e6)
                    decode += $6 / ($13 * 1e6) / 2; g4 += $6 / ($12 * 1e6) / 2 }
                END {
                    if (files != 2) exit
                    page = 1000 * (decode + g4) / 8
                    moved = 2 * (base[2] - base[1]) / (base[1] + base[2])
                    if (moved < 0) moved = -moved
                    all = 1000 * cpu / p / page; user = 1000 * (cpu - sys) / p / page
                    printf "%d %.4f %.4f ABIC -> TIFF G4 on one thread: %.2f ms of CPU a page (%.2f of it the system) = %.2f x (our decode %.2f ms + G4 encode %.2f ms); the user part alone %.2f x%s\n",
                        (moved > 0.05), all, user, 1000 * cpu / p, 1000 * sys / p, all, 1000 * decode / 8,
                        1000 * g4 / 8, user, (moved > 0.05) ? sprintf("; the base moved %.0f%% over the batch", 100 * moved) : "" }' \
                "$work/charts-before.csv" "$work/charts-after.csv")
            [[ -n $line ]] || { echo "$0: abic_bench gave no total for the charts" >&2; exit 1; }
            moved=${line%% *}
            line=${line#* }
            echo "${line#* * }"
            ((moved == 0)) && break
        done
        if ((moved == 0)); then
            multiples+=("${line%% *}")
            line=${line#* }
            user_multiples+=("${line%% *}")
        else
            unsteady+=("$r")
        fi
    done
    # spread LABEL MULTIPLE...: the least, middle and greatest of the rounds' multiples.
    spread() {
        local label=$1
        shift
        printf '%s\n' "$@" | sort -n | awk -v n="$#" -v label="$label" '{ m[NR] = $1 } END {
            mid = n % 2 ? m[(n + 1) / 2] : (m[n / 2] + m[n / 2 + 1]) / 2
            printf "ABIC -> TIFF G4 over %d rounds, %s: %.2f to %.2f x, %.2f in the middle\n", n, label, m[1], m[n], mid }'
    }
    if ((${#unsteady[@]} > 0)); then
        echo "ABIC -> TIFF G4: rounds ${unsteady[*]} never held still (the base moved over each try), and are left out below"
    fi
    if ((rounds > 1 && ${#multiples[@]} > 0)); then
        spread "CPU" "${multiples[@]}"
        spread "the user part alone" "${user_multiples[@]}"
    fi
fi
rm -rf "$work"/out-*
