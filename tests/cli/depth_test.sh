# Colours and depth: which images are bilevel, what --depth 1 and -v say, and 16 levels never thresholded unasked.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

# Two-colour images: bilevel only when the colours are pure black and white. Yellow on white and red on blue keep
# their luminance as 16 levels (yellow 13, red 4, blue 2); black on white is bilevel. 1-bit PNG and TIFF palettes.
# colours | expected depth | expected levels of the left and right halves (16-level) or pbm
cases=(
  "yellow white|4|13 15"
  "red blue|4|4 2"
  "black white|1|pbm"
)
for entry in "${cases[@]}"; do
    IFS='|' read -r colours depth levels <<< "$entry"
    set -- $colours
    ppmmake "$1" 8 4 > left.ppm
    ppmmake "$2" 8 4 > right.ppm
    pnmcat -lr left.ppm right.ppm > two.ppm
    pnmtopng two.ppm > two.png
    pamtotiff -indexbits=1 two.ppm > two.tif 2>/dev/null   # a 1-bit palette (black and white give 8-bit gray)
    images=(two.png)
    [ "$depth" = 1 ] || images+=(two.tif)
    for image in "${images[@]}"; do
        "$ABIC" encode -v "$image" two.abic 2> encode.err
        grep -q "16 x 4 $([ "$depth" = 1 ] && echo bilevel || echo 16-level)" encode.err \
            || fail "$colours $image: not depth $depth: $(cat encode.err)"
        if [ "$depth" = 1 ]; then
            "$ABIC" decode two.abic two.pbm --size 16x4
            same two.ppm two.pbm
        else
            "$ABIC" decode two.abic two.pgm --size 16x4 --depth 4
            got=$(pamtopnm -plain two.pgm | sed -n 4p | awk '{print $1, $16}')
            [ "$got" = "$levels" ] || fail "$colours $image: levels $got, expected $levels"
        fi
    done
done
# The PNG of the two-colour case really is a 1-bit palette (what the readers saw as bilevel before).
# (IHDR's bit depth and colour type are bytes 24 and 25 of the file.)
[ "$(od -An -tu1 -j24 -N2 two.png | tr -s ' ')" = " 1 3" ] || fail "pnmtopng did not make a 1-bit palette PNG"

# --depth 1 on a colour image thresholds its luminance at half, and -v says so: yellow (13) white, blue (2) black.
ppmmake yellow 8 4 > left.ppm; ppmmake blue 8 4 > right.ppm
pnmcat -lr left.ppm right.ppm | pnmtopng > yb.png
"$ABIC" encode -v --depth 1 yb.png yb.abic 2> encode.err
grep -q "bilevel (colour to gray, samples quantised to 16 levels, luminance thresholded at half)" encode.err \
    || fail "-v does not say it thresholded: $(cat encode.err)"
"$ABIC" decode yb.abic yb.pbm --size 16x4
[ "$(pamtopnm -plain yb.pbm | sed -n 3p | tr -d ' ')" = "0000000011111111" ] || fail "--depth 1 threshold: $(pamtopnm -plain yb.pbm)"

# -v names each lossy step an input takes, and only those: alpha, colour, samples between the 16 levels.
pnmdepth 15 "$CHARTS/sandra.pgm" > gray15.pgm
pamtopnm < left.ppm > rgb.ppm
pgmmake 0.5 8 4 > alpha.pgm
pnmtopng -alpha=alpha.pgm left.ppm > rgba.png
# image | what -v says after the size and depth ('' for nothing)
cases=(
  "gray15.pgm|16-level ->"
  "$CHARTS/sandra.pgm|16-level (samples quantised to 16 levels) ->"
  "page.pbm|bilevel ->"
  "rgb.ppm|16-level (colour to gray, samples quantised to 16 levels) ->"
  "rgba.png|16-level (alpha dropped, colour to gray, samples quantised to 16 levels) ->"
)
cp "$(page 1)" page.pbm
for entry in "${cases[@]}"; do
    "$ABIC" encode -v "${entry%%|*}" notes.abic 2> notes.err
    grep -qF " ${entry#*|} " notes.err || fail "-v for ${entry%%|*}: $(cat notes.err)"
done

# -v's percentage is of the planes without their rows' padding: 33 x 9 bilevel is 38 bytes (padded, 72).
pbmmake -white 33 9 > narrow.pbm
"$ABIC" encode -v narrow.pbm narrow.abic 2> notes.err
want=$(awk -v n="$(stat -c %s narrow.abic)" 'BEGIN { printf "%.1f%%", 100 * n / 38 }')
grep -qF "($want of the uncompressed planes)" notes.err || fail "-v percentage, expected $want: $(cat notes.err)"

# A 16-level stream is not written as PBM unless --threshold asks for it, in decode and in batch --to pbm.
gsize=$(size_of gray15.pgm)
"$ABIC" encode gray15.pgm gray.abic
set +e
"$ABIC" decode gray.abic gray.pbm --size "$gsize" --depth 4 2> decode.err; got=$?
set -e
[ "$got" -eq 2 ] && grep -qF "gray.pbm: a PBM holds two levels and this stream has 16; write .pgm or .png" decode.err \
    || fail "16 levels to PBM: exit $got: $(cat decode.err)"
[ ! -e gray.pbm ] || fail "the refused PBM was written"
"$ABIC" decode gray.abic gray.pbm --size "$gsize" --depth 4 --threshold 2> decode.err
grep -qF "gray.pbm: the 16 levels were thresholded at half" decode.err || fail "--threshold says nothing: $(cat decode.err)"
pamthreshold -simple -threshold=0.5 gray15.pgm > threshold.pam 2>/dev/null
same threshold.pam gray.pbm
printf 'path,width,height,depth\ngray.abic,%s,%s,4\n' "${gsize%x*}" "${gsize#*x}" > gray.csv
set +e
"$ABIC" batch gray.csv --out-dir out --to pbm 2> batch.err; got=$?
set -e
[ "$got" -eq 1 ] && grep -qF "gray.csv:2: out/gray.pbm: a PBM holds two levels" batch.err \
    || fail "batch 16 levels to PBM: exit $got: $(cat batch.err)"
[ ! -e out/gray.pbm ] || fail "batch wrote the refused PBM"
"$ABIC" batch gray.csv --out-dir out --to pbm --threshold 2> batch.err
grep -qF "thresholded at half" batch.err || fail "batch --threshold says nothing: $(cat batch.err)"
same threshold.pam out/gray.pbm

# --depth for an encoding batch.
printf 'path\ngray15.pgm\n' > enc.csv
"$ABIC" batch -q enc.csv --out-dir enc --depth 1
"$ABIC" encode --depth 1 gray15.pgm single.abic
cmp enc/gray15.abic single.abic || fail "batch --depth 1 gives another stream than encode --depth 1"

no_temp_files
echo "depth: all passed"
