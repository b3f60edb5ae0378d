# File identity: an output that is the input, an image given to decode, a stream under an image's name, and
# batch outputs that must not collide.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

pbm=$(page 1)
size=$(size_of "$pbm")
cp "$pbm" page.pbm
"$ABIC" encode page.pbm page.abic

# expect STATUS TEXT ARGS...: abic exits with STATUS and says TEXT on standard error.
expect() {
    local want=$1 text=$2 got
    shift 2
    set +e
    "$ABIC" "$@" > stdout 2> stderr
    got=$?
    set -e
    [ "$got" -eq "$want" ] || fail "abic $*: exit status $got, expected $want; it said: $(cat stderr)"
    grep -qF -- "$text" stderr || fail "abic $*: message lacks \"$text\"; it said: $(cat stderr)"
}

# The output is the input: by its name, through a symlink, through '..', through a hard link. Nothing changes.
mkdir -p sub
ln -s page.pbm link.pbm
ln page.pbm hard.pbm
ln -s page.abic link.abic
own_input() {
    local out=$1
    expect 2 "is the input file itself" encode page.pbm "$out" --force
    cmp page.pbm "$pbm" || fail "encode page.pbm $out changed the input"
}
for out in page.pbm link.pbm sub/../page.pbm "$WORK/page.pbm" hard.pbm; do
    run_case "encode onto its own input as $out" own_input "$out"
done
# A decode onto its own stream (one someone named .pbm), by name and through a symlink.
cp page.abic stream.pbm
ln -s stream.pbm link-stream.pbm
own_stream() {
    local out=$1
    expect 2 "is the input file itself" decode stream.pbm "$out" --size "$size"
    cmp stream.pbm page.abic || fail "decode onto its own input ($out) changed it"
}
for out in stream.pbm link-stream.pbm sub/../stream.pbm; do
    run_case "decode onto its own stream as $out" own_stream "$out"
done

# An image given to decode is named as such, from a file and from standard input.
pnmtopng page.pbm > page.png
pamtotiff -g4 page.pbm > page.tif 2>/dev/null
printf 'P5\n# a comment\n3 2\n255\n\0\0\0\0\0\0' > tiny.pgm
image_to_decode() {
    local file=$1 kind=$2 got
    expect 2 "$file: this is a $kind image, not an ABIC stream; encode converts images to ABIC" \
        decode "$file" out.png --size "$size"
    [ ! -e out.png ] || fail "decode of $file left out.png"
    set +e
    "$ABIC" decode - out.png --size "$size" < "$file" 2> stderr; got=$?
    set -e
    [ "$got" -eq 2 ] && grep -qF "standard input: this is a $kind image" stderr \
        || fail "decode of $kind on standard input: $got $(cat stderr)"
}
for pair in page.pbm:PBM page.png:PNG page.tif:TIFF tiny.pgm:PGM; do
    run_case "a ${pair#*:} image given to decode" image_to_decode "${pair%%:*}" "${pair#*:}"
done
# A named pipe is refused as no regular file before anything is read from it.
named_pipe() {
    local got
    mkfifo pipe.abic
    set +e
    "$ABIC" decode pipe.abic out.png --size "$size" 2> stderr; got=$?
    set -e
    [ "$got" -eq 1 ] && grep -qF "pipe.abic: is not a regular file" stderr || fail "a named pipe: $got $(cat stderr)"
}
run_case "a named pipe given to decode" named_pipe

# A stream that starts with a netpbm magic number but no header is still decoded.
netpbm_magic() {
    printf 'P4\x91\x33\x00\x10' > magic.abic
    "$ABIC" decode -q --no-verify magic.abic magic.pbm --size 16x4 > /dev/null || fail "a stream starting with P4 was refused"
}
run_case "a stream that starts like a PBM" netpbm_magic

# A stream under an image's name is refused unless --force; nothing is written.
image_name() {
    local out=$1
    expect 2 "$out: an ABIC stream would be written under an image's name" encode page.pbm "$out"
    [ ! -e "$out" ] || fail "encode to $out wrote it"
}
for out in out.png out.PBM out.tif out.tiff out.pgm out.pam out.pnm out.ppm; do
    run_case "a stream is not written as $out" image_name "$out"
done
forced() {
    "$ABIC" encode --force page.pbm forced.png
    cmp forced.png page.abic || fail "--force did not write the stream"
}
run_case "--force writes a stream under an image's name" forced

# Batch outputs: names with other dots keep them, and relative folders are kept below --out-dir.
mkdir -p in/a in/b
for n in 001 002 003; do cp page.pbm in/scan.$n; done
cp page.pbm in/a/p1.pbm
pnmcut 0 0 100 100 page.pbm > in/b/p1.pbm
batch_encode_names() {
    printf 'path\nscan.001\nscan.002\nscan.003\na/p1.pbm\nb/p1.pbm\n' > in/encode.csv
    "$ABIC" batch -q in/encode.csv --out-dir enc
    [ "$(cd enc && find . -type f | sort | tr '\n' ' ')" = "./a/p1.abic ./b/p1.abic ./scan.001.abic ./scan.002.abic ./scan.003.abic " ] \
        || fail "batch encode outputs: $(cd enc && find . -type f | sort | tr '\n' ' ')"
}
batch_decode_names() {
    printf 'path,width,height,depth\nscan.001.abic,%s,%s,\na/p1.abic,%s,%s,1\nb/p1.abic,100,100,1\n' \
        "${size%x*}" "${size#*x}" "${size%x*}" "${size#*x}" > enc/decode.csv
    "$ABIC" batch -q enc/decode.csv --out-dir dec --to pbm
    cmp dec/scan.001.pbm page.pbm && cmp dec/a/p1.pbm page.pbm && cmp dec/b/p1.pbm in/b/p1.pbm \
        || fail "batch decode outputs differ: $(cd dec && find . -type f | sort | tr '\n' ' ')"
}
run_case "an encoding batch keeps the names' dots and folders" batch_encode_names
run_case_after "an encoding batch keeps the names' dots and folders" \
    "a decoding batch keeps the names' dots and folders" batch_decode_names
# An input outside the manifest's folder gives its file name alone; an output column names outputs, inside --out-dir.
output_column() {
    local got
    printf 'path,output\n../page.pbm,\na/p1.pbm,named/first.abic\nb/p1.pbm,../escape.abic\n' > in/named.csv
    set +e
    "$ABIC" batch in/named.csv --out-dir outs 2> named.err; got=$?
    set -e
    [ "$got" -eq 1 ] || fail "a batch with an escaping output exited with $got: $(cat named.err)"
    cmp outs/page.abic page.abic && cmp outs/named/first.abic page.abic || fail "named outputs: $(find outs -type f)"
    grep -qF "in/named.csv:4: b/p1.pbm: the output '../escape.abic' must be a path inside --out-dir" named.err \
        || fail "escaping output not reported: $(cat named.err)"
    [ ! -e escape.abic ] || fail "an output left --out-dir"
}
run_case "an output column names outputs inside --out-dir" output_column

run_case "no temporary file left" no_temp_files
end_cases
