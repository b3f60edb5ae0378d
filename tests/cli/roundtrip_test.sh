# Real pages through abic and back: exact through PBM, PNG and TIFF (read back by libpng and libtiff),
# from PNG and TIFF inputs, inverted, and 16-level from a grayscale photograph.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

pbm=$(page 1)
size=$(size_of "$pbm")
pnmdepth 15 "$CHARTS/sandra.pgm" > gray15.pgm
gsize=$(size_of gray15.pgm)

# Every chart through PBM; the first two through PNG and TIFF as well.
chart_pbm() {
    local n=$1 pbm size
    pbm=$(page "$n")
    size=$(size_of "$pbm")
    "$ABIC" encode "$pbm" c$n.abic
    [ "$(stat -c %s c$n.abic)" -lt "$(stat -c %s "$pbm")" ] || fail "chart $n: the ABIC file is not smaller than the PBM"
    "$ABIC" decode c$n.abic c$n.pbm --size "$size"
    cmp "$pbm" c$n.pbm || fail "chart $n: PBM round trip differs"
}
chart_png_tif() {
    local n=$1 pbm size
    pbm=$(page "$n")
    size=$(size_of "$pbm")
    "$ABIC" decode c$n.abic c$n.png --size "$size" --dpi 200
    "$ABIC" decode c$n.abic c$n.tif --size "$size" --dpi 204x196
    same "$pbm" c$n.png
    same "$pbm" c$n.tif
    "$CHECK" info c$n.png | grep -q "depth=1 gray dpi=200x200" || fail "chart $n: PNG is not 1-bit gray at 200 dpi: $("$CHECK" info c$n.png)"
    "$CHECK" info c$n.tif | grep -q "depth=1 g4 min-is-white dpi=204x196" || fail "chart $n: TIFF is not G4 min-is-white: $("$CHECK" info c$n.tif)"
    # Encoding the PNG or TIFF gives the very stream the PBM gave.
    for ext in png tif; do
        "$ABIC" encode c$n.$ext again-$n.abic
        cmp c$n.abic again-$n.abic || fail "chart $n: encoding the $ext gives another stream"
    done
}
for n in 1 2 3 4 5 6 7 8; do
    run_case "chart $n through PBM" chart_pbm $n
    [ $n -le 2 ] || continue
    run_case_after "chart $n through PBM" "chart $n through PNG and TIFF" chart_png_tif $n
done

# Bilevel TIFFs are read row by row as stored: each kind gives the stream of its PBM, on a width that leaves
# row padding in the last byte.
pamcut -width 1723 -height 600 "$pbm" > odd.pbm
odd_width() {
    "$ABIC" encode odd.pbm odd.abic
}
bilevel_tiff() {
    local kind=$1
    # shellcheck disable=SC2086
    pamtotiff $kind odd.pbm > odd.tif 2>/dev/null
    "$ABIC" encode odd.tif again.abic
    cmp odd.abic again.abic || fail "a bilevel TIFF ($kind) gives another stream than its PBM"
}
run_case "a page of odd width encodes" odd_width
for kind in "-g4" "-g4 -minisblack" "-none -minisblack" "-none -miniswhite" "-packbits -rowsperstrip 7" "-lzw"; do
    run_case_after "a page of odd width encodes" "a bilevel TIFF ($kind)" bilevel_tiff "$kind"
done

# --invert on encoding and on decoding undo each other; one alone gives the negative.
invert() {
    pnminvert "$pbm" > negative.pbm
    "$ABIC" encode --invert "$pbm" inverted.abic
    "$ABIC" decode inverted.abic inverted.pbm --size "$size"
    same negative.pbm inverted.pbm
    "$ABIC" decode --invert inverted.abic back.pbm --size "$size"
    cmp "$pbm" back.pbm || fail "--invert twice does not give the page back"
}
run_case "--invert" invert

# 16 levels: a gray photograph at maxval 15 is exact through PGM, PNG and TIFF; a PNG of it gives the same stream.
gray_encode() {
    "$ABIC" encode gray15.pgm gray.abic
}
gray_through() {
    local ext=$1
    "$ABIC" decode gray.abic gray.$ext --size "$gsize" --depth 4
    same gray15.pgm gray.$ext
    case $ext in
        png) "$CHECK" info gray.png | grep -q "depth=4 gray" || fail "16-level PNG is not 4-bit gray: $("$CHECK" info gray.png)" ;;
        tif) "$CHECK" info gray.tif | grep -q "depth=4 deflate min-is-black" || fail "16-level TIFF is not 4-bit Deflate min-is-black: $("$CHECK" info gray.tif)" ;;
        pgm) "$CHECK" info gray.pgm | grep -q "magic=P5 maxval=15 extra=0" || fail "16-level PGM is not P5 maxval 15: $("$CHECK" info gray.pgm)" ;;
    esac
}
gray_tiff_compressed() {
    # Compressed: within twice the PNG's size, where the raw samples would be half a byte a pixel.
    [ "$(stat -c %s gray.tif)" -le $(( 2 * $(stat -c %s gray.png) )) ] || fail "16-level TIFF of $(stat -c %s gray.tif) bytes, PNG $(stat -c %s gray.png)"
}
gray_from_png() {
    pnmtopng gray15.pgm > gray15.png
    "$ABIC" encode gray15.png from-png.abic
    cmp gray.abic from-png.abic || fail "the 16-level PNG gives another stream than the PGM"
}
run_case "16 levels: encode" gray_encode
for ext in pgm png tif; do
    run_case_after "16 levels: encode" "16 levels through $ext" gray_through $ext
done
run_case_after "16 levels through png|16 levels through tif" "16 levels: the TIFF is compressed" gray_tiff_compressed
run_case_after "16 levels: encode" "16 levels: a PNG gives the PGM's stream" gray_from_png

# An 8-bit photograph is quantised as round(v x 15 / 255), as pnmdepth does it.
quantised() {
    "$ABIC" encode "$CHARTS/sandra.pgm" sandra.abic
    "$ABIC" decode sandra.abic sandra.pgm --size "$gsize" --depth 4
    same gray15.pgm sandra.pgm
}
run_case "an 8-bit photograph is quantised to 16 levels" quantised

# Other kinds of gray and colour input give the stream of the gray PGM they were made from (luminance of R=G=B is
# the gray value): RGB PPM and PNG, 16-bit PNG, and 8-bit gray and RGB TIFF (libtiff renders no 6-bit TIFF, so
# those start from an 8-bit copy).
pamdepth 255 "$CHARTS/sandra.pgm" > gray255.pgm
ppmtoppm < "$CHARTS/sandra.pgm" > rgb.ppm
pnmtopng rgb.ppm > rgb.png
pamdepth 65535 "$CHARTS/sandra.pgm" | pnmtopng > gray16.png
pamtotiff gray255.pgm > gray8.tif 2>/dev/null
ppmtoppm < gray255.pgm | pamtotiff -lzw > rgb.tif 2>/dev/null
input_kind() {
    local input=$1 gray=$2
    "$ABIC" encode "$gray" "kind-$input-gray.abic"
    "$ABIC" encode "$input" "kind-$input.abic"
    cmp "kind-$input.abic" "kind-$input-gray.abic" || fail "$input gives another stream than the gray PGM it was made from"
}
for pair in rgb.ppm:$CHARTS/sandra.pgm rgb.png:$CHARTS/sandra.pgm gray16.png:$CHARTS/sandra.pgm \
            gray8.tif:gray255.pgm rgb.tif:gray255.pgm; do
    run_case "${pair%%:*} gives the stream of its gray PGM" input_kind "${pair%%:*}" "${pair#*:}"
done

# A bilevel page written as PGM is black 0 and white 255, not levels of 15.
bilevel_pgm() {
    "$ABIC" decode c1.abic c1.pgm --size "$size"
    "$CHECK" info c1.pgm | grep -q "magic=P5 maxval=255 extra=0" || fail "bilevel PGM: $("$CHECK" info c1.pgm)"
    same "$pbm" c1.pgm
}
run_case_after "chart 1 through PBM" "a bilevel page as PGM" bilevel_pgm

# .pnm is PBM or PGM by depth; .pam is P7, BLACKANDWHITE or GRAYSCALE; both read back by libnetpbm, in any case.
bilevel_pnm() {
    "$ABIC" decode c1.abic c1.pnm --size "$size"
    cmp c1.pnm "$pbm" || fail "a bilevel .pnm is not the PBM"
}
bilevel_pam() {
    "$ABIC" decode c1.abic c1.PAM --size "$size"
    "$CHECK" info c1.PAM | grep -q "magic=P7 maxval=1" || fail "bilevel PAM: $("$CHECK" info c1.PAM)"
    same "$pbm" c1.PAM
    head -c 200 c1.PAM | grep -qa "TUPLTYPE BLACKANDWHITE" || fail "bilevel PAM lacks its tuple type"
}
gray_pnm() {
    "$ABIC" decode gray.abic gray.pnm --size "$gsize" --depth 4
    cmp gray.pnm gray.pgm || fail "a 16-level .pnm is not the PGM"
}
gray_pam() {
    "$ABIC" decode gray.abic - --size "$gsize" --depth 4 --to pam > gray.pam
    "$CHECK" info gray.pam | grep -q "magic=P7 maxval=15" || fail "16-level PAM: $("$CHECK" info gray.pam)"
    head -c 200 gray.pam | grep -qa "TUPLTYPE GRAYSCALE" || fail "16-level PAM lacks its tuple type"
    same gray15.pgm gray.pam
}
run_case_after "chart 1 through PBM" "a bilevel .pnm" bilevel_pnm
run_case_after "chart 1 through PBM" "a bilevel .PAM" bilevel_pam
run_case_after "16 levels through pgm" "a 16-level .pnm" gray_pnm
run_case_after "16 levels: encode" "a 16-level PAM" gray_pam

# Forced depths: a page at depth 4 is black 0 and white 15; a photograph at depth 1 is thresholded at half.
page_at_depth_4() {
    "$ABIC" encode --depth 4 "$pbm" page4.abic
    "$ABIC" decode page4.abic page4.pgm --size "$size" --depth 4
    same "$pbm" page4.pgm
}
photo_at_depth_1() {
    "$ABIC" encode --depth 1 gray15.pgm gray1.abic
    "$ABIC" decode gray1.abic gray1.pbm --size "$gsize"
    pamthreshold -simple -threshold=0.5 gray15.pgm > threshold.pam 2>/dev/null
    same threshold.pam gray1.pbm
}
run_case "a page forced to depth 4" page_at_depth_4
run_case "a photograph forced to depth 1" photo_at_depth_1

run_case "no temporary file left" no_temp_files
end_cases
