# Colours and depth: which images are bilevel, what --depth 1 and -v say, and 16 levels never thresholded unasked.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

# two COLOURS NAME: NAME.ppm, 8 x 4 pixels of each colour side by side, and NAME.png and NAME.tif of it.
two() {
    local colours=$1 name=$2
    set -- $colours
    ppmmake "$1" 8 4 > $name-left.ppm
    ppmmake "$2" 8 4 > $name-right.ppm
    pnmcat -lr $name-left.ppm $name-right.ppm > $name.ppm
    pnmtopng $name.ppm > $name.png
    pamtotiff -indexbits=1 $name.ppm > $name.tif 2>/dev/null   # a 1-bit palette (black and white give 8-bit gray)
}

# Two-colour images: bilevel only when the colours are pure black and white. Yellow on white and red on blue keep
# their luminance as 16 levels (yellow 13, red 4, blue 2); black on white is bilevel. 1-bit PNG and TIFF palettes.
two_colours() {
    local colours=$1 depth=$2 levels=$3 ext=$4 name got image
    name=$(echo "$colours" | tr ' ' -)
    two "$colours" $name
    image=$name.$ext
    "$ABIC" encode -v "$image" $name.abic 2> $name.err
    grep -q "16 x 4 $([ "$depth" = 1 ] && echo bilevel || echo 16-level)" $name.err \
        || fail "$colours $image: not depth $depth: $(cat $name.err)"
    if [ "$depth" = 1 ]; then
        "$ABIC" decode $name.abic $name.pbm --size 16x4
        same $name.ppm $name.pbm
    else
        "$ABIC" decode $name.abic $name.pgm --size 16x4 --depth 4
        got=$(pamtopnm -plain $name.pgm | sed -n 4p | awk '{print $1, $16}')
        [ "$got" = "$levels" ] || fail "$colours $image: levels $got, expected $levels"
    fi
}
# colours | expected depth | expected levels of the left and right halves (16-level) or pbm
cases=(
  "yellow white|4|13 15"
  "red blue|4|4 2"
  "black white|1|pbm"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r colours depth levels <<< "$entry"
    exts=(png)
    [ "$depth" = 1 ] || exts+=(tif)
    for ext in "${exts[@]}"; do
        run_case "$colours as .$ext: depth $depth" two_colours "$colours" "$depth" "$levels" $ext
    done
done
# The PNG of the two-colour case really is a 1-bit palette (what the readers saw as bilevel before).
# (IHDR's bit depth and colour type are bytes 24 and 25 of the file.)
palette_png() {
    two "black white" palette
    [ "$(od -An -tu1 -j24 -N2 palette.png | tr -s ' ')" = " 1 3" ] || fail "pnmtopng did not make a 1-bit palette PNG"
}
run_case "the two-colour PNG is a 1-bit palette" palette_png

# --depth 1 on a colour image thresholds its luminance at half, and -v says so: yellow (13) white, blue (2) black.
ppmmake yellow 8 4 > yellow.ppm
threshold_colour() {
    ppmmake blue 8 4 > blue.ppm
    pnmcat -lr yellow.ppm blue.ppm | pnmtopng > yb.png
    "$ABIC" encode -v --depth 1 yb.png yb.abic 2> encode.err
    grep -q "bilevel (colour to gray, samples quantised to 16 levels, luminance thresholded at half)" encode.err \
        || fail "-v does not say it thresholded: $(cat encode.err)"
    "$ABIC" decode yb.abic yb.pbm --size 16x4
    [ "$(pamtopnm -plain yb.pbm | sed -n 3p | tr -d ' ')" = "0000000011111111" ] || fail "--depth 1 threshold: $(pamtopnm -plain yb.pbm)"
}
run_case "--depth 1 thresholds a colour image, and -v says so" threshold_colour

# -v names each lossy step an input takes, and only those: alpha, colour, samples between the 16 levels.
pnmdepth 15 "$CHARTS/sandra.pgm" > gray15.pgm
pamtopnm < yellow.ppm > rgb.ppm
pgmmake 0.5 8 4 > alpha.pgm
pnmtopng -alpha=alpha.pgm yellow.ppm > rgba.png
cp "$(page 1)" page.pbm
lossy_steps() {
    local entry=$1
    "$ABIC" encode -v "${entry%%|*}" notes.abic 2> notes.err
    grep -qF " ${entry#*|} " notes.err || fail "-v for ${entry%%|*}: $(cat notes.err)"
}
# image | what -v says after the size and depth ('' for nothing)
cases=(
  "gray15.pgm|16-level ->"
  "$CHARTS/sandra.pgm|16-level (samples quantised to 16 levels) ->"
  "page.pbm|bilevel ->"
  "rgb.ppm|16-level (colour to gray, samples quantised to 16 levels) ->"
  "rgba.png|16-level (alpha dropped, colour to gray, samples quantised to 16 levels) ->"
)
for entry in "${cases[@]}"; do
    run_case "-v for ${entry%%|*}" lossy_steps "$entry"
done

# An alpha that -v says is dropped is dropped: the colours stay as they are, in every format, however the file
# is laid out. The image: its left half white, its right half black, every pixel transparent (alpha 0). The TIFFs are made from its raw samples with raw2tiff, their extra
# sample then tagged as unassociated alpha (tiffset), and laid out again by tiffcp.
pgmmake 0 16 8 > clear.pgm
ppmmake rgb:ff/ff/ff 8 8 > white.ppm
ppmmake rgb:00/00/00 8 8 > black.ppm
pnmcat -lr white.ppm black.ppm > halves.ppm
ppmtopgm halves.ppm > halves.pgm
pamstack -tupletype RGB_ALPHA halves.ppm clear.pgm > rgba.pam 2>/dev/null
pamstack -tupletype GRAYSCALE_ALPHA halves.pgm clear.pgm > ga.pam 2>/dev/null
pamtopng rgba.pam > clear-rgba.png
pamtopng ga.pam > clear-ga.png
tail -c 512 rgba.pam > rgba.raw
tail -c 256 ga.pam > ga.raw
pamdepth 65535 rgba.pam | tail -c 1024 > rgba16.raw
# Associated alpha: the colours stored multiplied by an alpha of 128 (white is then 128).
perl -e 'for $y (1..8) { print((pack("C4", 128, 128, 128, 128)) x 8, (pack("C4", 0, 0, 0, 128)) x 8) }' > assoc.raw
unassociated() { tiffset -s 338 1 2 "$1"; }
declare -A alpha_kinds=(
    [rgba.pam]=":"
    [ga.pam]=":"
    [clear-rgba.png]=":"
    [clear-ga.png]=":"
    [rgba.tif]="raw2tiff -w 16 -l 8 -d byte -b 4 -p rgb -c none rgba.raw rgba.tif && unassociated rgba.tif"
    [ga.tif]="raw2tiff -w 16 -l 8 -d byte -b 2 -p minisblack -c none ga.raw ga.tif && unassociated ga.tif"
    [rgba16.tif]="raw2tiff -w 16 -l 8 -d short -M -b 4 -p rgb -c lzw rgba16.raw rgba16.tif && unassociated rgba16.tif"
    [rgba-tiles.tif]="tiffcp -t -w 16 -l 16 rgba.tif rgba-tiles.tif"
    [rgba-planes.tif]="tiffcp -p separate -c zip rgba.tif rgba-planes.tif"
    [rgba-strips.tif]="tiffcp -r 3 -c lzw rgba.tif rgba-strips.tif"
    [assoc.tif]="raw2tiff -w 16 -l 8 -d byte -b 4 -p rgb -c none assoc.raw assoc.tif && tiffset -s 338 1 1 assoc.tif"
)
alpha_dropped() {
    local kind=$1
    eval "${alpha_kinds[$kind]}" 2>/dev/null
    "$ABIC" encode -v "$kind" "$kind.abic" 2> "$kind.err"
    grep -qF "16-level (alpha dropped" "$kind.err" || fail "$kind: -v says $(cat "$kind.err")"
    "$ABIC" decode "$kind.abic" "$kind.pgm" --size 16x8 --depth 4
    same halves.pgm "$kind.pgm"
}
for kind in rgba.pam ga.pam clear-rgba.png clear-ga.png rgba.tif ga.tif rgba16.tif; do
    run_case "alpha dropped, the colours kept: $kind" alpha_dropped $kind
done
alpha_turned() {
    cp rgba.tif turned.tif && tiffset -s 274 6 turned.tif    # stored turned a quarter left: read turned back
    "$ABIC" encode turned.tif turned.abic
    "$ABIC" decode turned.abic turned.pgm --size 8x16 --depth 4
    pamflip -r270 halves.pgm > halves-turned.pgm
    same halves-turned.pgm turned.pgm
}
run_case_after "alpha dropped, the colours kept: rgba.tif" "alpha dropped, the colours kept: an orientation" alpha_turned
for kind in rgba-tiles.tif rgba-planes.tif rgba-strips.tif assoc.tif; do
    run_case_after "alpha dropped, the colours kept: rgba.tif" "alpha dropped, the colours kept: $kind" alpha_dropped $kind
done

# -v's percentage is of the planes without their rows' padding: 33 x 9 bilevel is 38 bytes (padded, 72).
percentage() {
    local want
    pbmmake -white 33 9 > narrow.pbm
    "$ABIC" encode -v narrow.pbm narrow.abic 2> narrow.err
    want=$(awk -v n="$(stat -c %s narrow.abic)" 'BEGIN { printf "%.1f%%", 100 * n / 38 }')
    grep -qF "($want of the uncompressed planes)" narrow.err || fail "-v percentage, expected $want: $(cat narrow.err)"
}
run_case "-v's percentage leaves out the rows' padding" percentage

# A 16-level stream is not written as PBM unless --threshold asks for it, in decode and in batch --to pbm.
gsize=$(size_of gray15.pgm)
pamthreshold -simple -threshold=0.5 gray15.pgm > threshold.pam 2>/dev/null
printf 'path,width,height,depth\ngray.abic,%s,%s,4\n' "${gsize%x*}" "${gsize#*x}" > gray.csv
gray_encode() {
    "$ABIC" encode gray15.pgm gray.abic
}
decode_refuses_pbm() {
    local got
    set +e
    "$ABIC" decode gray.abic gray.pbm --size "$gsize" --depth 4 2> decode.err; got=$?
    set -e
    [ "$got" -eq 2 ] && grep -qF "gray.pbm: a PBM holds two levels and this stream has 16; write .pgm or .png" decode.err \
        || fail "16 levels to PBM: exit $got: $(cat decode.err)"
    [ ! -e gray.pbm ] || fail "the refused PBM was written"
}
decode_threshold() {
    "$ABIC" decode gray.abic gray.pbm --size "$gsize" --depth 4 --threshold 2> decode.err
    grep -qF "gray.pbm: the 16 levels were thresholded at half" decode.err || fail "--threshold says nothing: $(cat decode.err)"
    same threshold.pam gray.pbm
}
batch_refuses_pbm() {
    local got
    set +e
    "$ABIC" batch gray.csv --out-dir out --to pbm 2> batch.err; got=$?
    set -e
    [ "$got" -eq 1 ] && grep -qF "gray.csv:2: out/gray.pbm: a PBM holds two levels" batch.err \
        || fail "batch 16 levels to PBM: exit $got: $(cat batch.err)"
    [ ! -e out/gray.pbm ] || fail "batch wrote the refused PBM"
}
batch_threshold() {
    "$ABIC" batch gray.csv --out-dir out --to pbm --threshold 2> batch.err
    grep -qF "thresholded at half" batch.err || fail "batch --threshold says nothing: $(cat batch.err)"
    same threshold.pam out/gray.pbm
}
run_case "16 levels: encode" gray_encode
run_case_after "16 levels: encode" "decode refuses 16 levels to PBM" decode_refuses_pbm
run_case_after "16 levels: encode" "decode --threshold writes 16 levels as PBM" decode_threshold
run_case_after "16 levels: encode" "batch --to pbm refuses 16 levels" batch_refuses_pbm
run_case_after "16 levels: encode" "batch --to pbm --threshold writes 16 levels as PBM" batch_threshold

# --depth for an encoding batch.
batch_depth() {
    printf 'path\ngray15.pgm\n' > enc.csv
    "$ABIC" batch -q enc.csv --out-dir enc --depth 1
    "$ABIC" encode --depth 1 gray15.pgm single.abic
    cmp enc/gray15.abic single.abic || fail "batch --depth 1 gives another stream than encode --depth 1"
}
run_case "batch --depth 1" batch_depth

run_case "no temporary file left" no_temp_files
end_cases
