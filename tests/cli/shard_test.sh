# --shard I/N: the shards of a manifest, encoding or decoding, together take exactly its rows, each once.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

# Eleven small pages of chart 1, listed for encoding.
mkdir -p in
{
    echo path
    for i in $(seq 11); do pamcut $((100 * i)) 0 120 90 "$(page 1)" > in/s$i.pbm; echo "s$i.pbm"; done
} > in/enc.csv
whole_batch() {
    "$ABIC" batch in/enc.csv --out-dir all --manifest all.csv -q
    [ "$(tail -n +2 all.csv | wc -l)" -eq 11 ] || fail "the whole batch did not list 11 files"
}
run_case "the whole batch" whole_batch

shards() {
    local n=$1 rows="" i want got made
    for i in $(seq $n); do
        "$ABIC" batch in/enc.csv --shard $i/$n --out-dir enc-$n --manifest enc-$n-$i.csv -q
        # Shard i/n takes rows i, i + n, ... in manifest order.
        want=$(seq $i $n 11 | sed 's/.*/s&.abic/' | tr '\n' ' ')
        got=$(tail -n +2 enc-$n-$i.csv | cut -d, -f1 | sed 's|.*/||' | tr '\n' ' ')
        [ "$got" = "$want" ] || fail "--shard $i/$n took '$got', not '$want'"
        rows+=$(tail -n +2 enc-$n-$i.csv | sed 's|^enc-[0-9]*/||')$'\n'
    done
    diff <(tail -n +2 all.csv | sed 's|^all/||' | sort) <(echo -n "$rows" | grep . | sort) ||
        fail "the $n shards together are not the rows of the manifest, each once"
    # Decoding shards of the manifest the encoding wrote: each output made once, all of them made.
    for i in $(seq $n); do "$ABIC" batch all.csv --shard $i/$n --out-dir dec-$n/$i --to pbm -q; done
    made=$(find dec-$n -name '*.pbm' | sed 's|.*/||' | sort)
    [ "$made" = "$(seq 11 | sed 's/.*/s&.pbm/' | sort)" ] || fail "decoding in $n shards made: $made"
}
for n in 1 3 4 11 12; do
    run_case_after "the whole batch" "--shard I/$n for every I" shards $n
done
# The decoding manifest names all/sN.abic: its folder is kept below --out-dir.
shard_outputs() {
    local i
    for i in 1 5 11; do cmp in/s$i.pbm dec-4/$(( (i - 1) % 4 + 1 ))/all/s$i.pbm || fail "shard output s$i differs"; done
}
run_case_after "--shard I/4 for every I" "the outputs of 4 decoding shards" shard_outputs

# Shards share the output folder: a line whose output an earlier line of another shard has fails, as unsharded.
shared_folder() {
    local got
    mkdir -p in/sub
    pamflip -lr in/s1.pbm > in/sub/s1.pbm
    printf 'path,output\ns1.pbm,s1.abic\nsub/s1.pbm,s1.abic\n' > in/dup.csv
    "$ABIC" batch in/dup.csv --shard 1/2 --out-dir dup -q
    set +e
    "$ABIC" batch in/dup.csv --shard 2/2 --out-dir dup 2> dup.err; got=$?
    set -e
    [ "$got" -eq 1 ] && grep -q "dup.csv:3: sub/s1.pbm: its output dup/s1.abic is already that of line 2" dup.err ||
        fail "a name taken in another shard: $got $(cat dup.err)"
    cmp dup/s1.abic all/s1.abic || fail "the second shard overwrote the first one's output"
}
run_case_after "the whole batch" "shards share the output folder" shared_folder

# A row that fails by its values alone (a depth of 9) claims no output in another shard either.
shard_failed_row() {
    printf 'path,width,height,depth\nall/s1.abic,120,90,9\nall/s1.abic,120,90,1\n' > fixed.csv
    run "$ABIC" batch fixed.csv --shard 1/2 --out-dir fixed --to pbm -q
    [ "$got" -eq 1 ] || fail "the row of depth 9 passed"
    "$ABIC" batch fixed.csv --shard 2/2 --out-dir fixed --to pbm -q 2> fixed.err || fail "the corrected row failed: $(cat fixed.err)"
    cmp in/s1.pbm fixed/all/s1.pbm || fail "the corrected row's output differs"
}
run_case_after "the whole batch" "a row that fails by its values claims nothing in another shard" shard_failed_row

bad_shard() {
    local shard=$1 got
    set +e
    "$ABIC" batch in/enc.csv --shard "$shard" --out-dir bad 2> bad.err; got=$?
    set -e
    [ "$got" -eq 2 ] && grep -q -- "--shard $shard" bad.err || fail "--shard $shard: $got $(cat bad.err)"
    [ ! -e bad ] || fail "a bad --shard made the output folder"
}
for shard in 0/3 4/3 1/0 3 a/b 1/ /2; do
    run_case "a bad --shard $shard" bad_shard "$shard"
done

run_case "no temporary file left" no_temp_files
end_cases
