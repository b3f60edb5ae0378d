# Real pages through abic and back: exact through PBM, PNG and TIFF (read back by libpng and libtiff),
# from PNG and TIFF inputs, inverted, and 16-level from a grayscale photograph.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

# Every chart through PBM; the first two through PNG and TIFF as well.
for n in 1 2 3 4 5 6 7 8; do
    pbm=$(page $n)
    size=$(size_of "$pbm")
    "$ABIC" encode "$pbm" c$n.abic
    [ "$(stat -c %s c$n.abic)" -lt "$(stat -c %s "$pbm")" ] || fail "chart $n: the ABIC file is not smaller than the PBM"
    "$ABIC" decode c$n.abic c$n.pbm --size "$size"
    cmp "$pbm" c$n.pbm || fail "chart $n: PBM round trip differs"
    [ $n -le 2 ] || continue
    "$ABIC" decode c$n.abic c$n.png --size "$size" --dpi 200
    "$ABIC" decode c$n.abic c$n.tif --size "$size" --dpi 204x196
    same "$pbm" c$n.png
    same "$pbm" c$n.tif
    "$CHECK" info c$n.png | grep -q "depth=1 gray dpi=200x200" || fail "chart $n: PNG is not 1-bit gray at 200 dpi: $("$CHECK" info c$n.png)"
    "$CHECK" info c$n.tif | grep -q "depth=1 g4 min-is-white dpi=204x196" || fail "chart $n: TIFF is not G4 min-is-white: $("$CHECK" info c$n.tif)"
    # Encoding the PNG or TIFF gives the very stream the PBM gave.
    for ext in png tif; do
        "$ABIC" encode c$n.$ext again.abic
        cmp c$n.abic again.abic || fail "chart $n: encoding the $ext gives another stream"
    done
done

# Bilevel TIFFs are read row by row as stored: each kind gives the stream of its PBM, on a width that leaves
# row padding in the last byte.
pamcut -width 1723 -height 600 "$(page 1)" > odd.pbm
"$ABIC" encode odd.pbm odd.abic
for kind in "-g4" "-g4 -minisblack" "-none -minisblack" "-none -miniswhite" "-packbits -rowsperstrip 7" "-lzw"; do
    # shellcheck disable=SC2086
    pamtotiff $kind odd.pbm > odd.tif 2>/dev/null
    "$ABIC" encode odd.tif again.abic
    cmp odd.abic again.abic || fail "a bilevel TIFF ($kind) gives another stream than its PBM"
done

# --invert on encoding and on decoding undo each other; one alone gives the negative.
pbm=$(page 1)
size=$(size_of "$pbm")
pnminvert "$pbm" > negative.pbm
"$ABIC" encode --invert "$pbm" inverted.abic
"$ABIC" decode inverted.abic inverted.pbm --size "$size"
same negative.pbm inverted.pbm
"$ABIC" decode --invert inverted.abic back.pbm --size "$size"
cmp "$pbm" back.pbm || fail "--invert twice does not give the page back"

# 16 levels: a gray photograph at maxval 15 is exact through PGM, PNG and TIFF; a PNG of it gives the same stream.
pnmdepth 15 "$CHARTS/sandra.pgm" > gray15.pgm
gsize=$(size_of gray15.pgm)
"$ABIC" encode gray15.pgm gray.abic
for ext in pgm png tif; do
    "$ABIC" decode gray.abic gray.$ext --size "$gsize" --depth 4
    same gray15.pgm gray.$ext
done
"$CHECK" info gray.png | grep -q "depth=4 gray" || fail "16-level PNG is not 4-bit gray: $("$CHECK" info gray.png)"
"$CHECK" info gray.tif | grep -q "depth=4 deflate min-is-black" || fail "16-level TIFF is not 4-bit Deflate min-is-black: $("$CHECK" info gray.tif)"
# Compressed: within twice the PNG's size, where the raw samples would be half a byte a pixel.
[ "$(stat -c %s gray.tif)" -le $(( 2 * $(stat -c %s gray.png) )) ] || fail "16-level TIFF of $(stat -c %s gray.tif) bytes, PNG $(stat -c %s gray.png)"
"$CHECK" info gray.pgm | grep -q "magic=P5 maxval=15 extra=0" || fail "16-level PGM is not P5 maxval 15: $("$CHECK" info gray.pgm)"
pnmtopng gray15.pgm > gray15.png
"$ABIC" encode gray15.png from-png.abic
cmp gray.abic from-png.abic || fail "the 16-level PNG gives another stream than the PGM"

# An 8-bit photograph is quantised as round(v x 15 / 255), as pnmdepth does it.
"$ABIC" encode "$CHARTS/sandra.pgm" sandra.abic
"$ABIC" decode sandra.abic sandra.pgm --size "$gsize" --depth 4
same gray15.pgm sandra.pgm

# Other kinds of gray and colour input give the stream of the gray PGM they were made from (luminance of R=G=B is
# the gray value): RGB PPM and PNG, 16-bit PNG, and 8-bit gray and RGB TIFF (libtiff renders no 6-bit TIFF, so
# those start from an 8-bit copy).
pamdepth 255 "$CHARTS/sandra.pgm" > gray255.pgm
"$ABIC" encode gray255.pgm gray255.abic
ppmtoppm < "$CHARTS/sandra.pgm" > rgb.ppm
pnmtopng rgb.ppm > rgb.png
pamdepth 65535 "$CHARTS/sandra.pgm" | pnmtopng > gray16.png
pamtotiff gray255.pgm > gray8.tif 2>/dev/null
ppmtoppm < gray255.pgm | pamtotiff -lzw > rgb.tif 2>/dev/null
for pair in rgb.ppm:sandra.abic rgb.png:sandra.abic gray16.png:sandra.abic gray8.tif:gray255.abic rgb.tif:gray255.abic; do
    "$ABIC" encode "${pair%%:*}" kind.abic
    cmp kind.abic "${pair#*:}" || fail "${pair%%:*} gives another stream than the gray PGM it was made from"
done

# A bilevel page written as PGM is black 0 and white 255, not levels of 15.
"$ABIC" decode c1.abic c1.pgm --size "$(size_of "$(page 1)")"
"$CHECK" info c1.pgm | grep -q "magic=P5 maxval=255 extra=0" || fail "bilevel PGM: $("$CHECK" info c1.pgm)"
same "$(page 1)" c1.pgm

# .pnm is PBM or PGM by depth; .pam is P7, BLACKANDWHITE or GRAYSCALE; both read back by libnetpbm, in any case.
"$ABIC" decode c1.abic c1.pnm --size "$(size_of "$(page 1)")"
cmp c1.pnm "$(page 1)" || fail "a bilevel .pnm is not the PBM"
"$ABIC" decode c1.abic c1.PAM --size "$(size_of "$(page 1)")"
"$CHECK" info c1.PAM | grep -q "magic=P7 maxval=1" || fail "bilevel PAM: $("$CHECK" info c1.PAM)"
same "$(page 1)" c1.PAM
head -c 200 c1.PAM | grep -qa "TUPLTYPE BLACKANDWHITE" || fail "bilevel PAM lacks its tuple type"
"$ABIC" decode gray.abic gray.pnm --size "$gsize" --depth 4
cmp gray.pnm gray.pgm || fail "a 16-level .pnm is not the PGM"
"$ABIC" decode gray.abic - --size "$gsize" --depth 4 --to pam > gray.pam
"$CHECK" info gray.pam | grep -q "magic=P7 maxval=15" || fail "16-level PAM: $("$CHECK" info gray.pam)"
head -c 200 gray.pam | grep -qa "TUPLTYPE GRAYSCALE" || fail "16-level PAM lacks its tuple type"
same gray15.pgm gray.pam

# Forced depths: a page at depth 4 is black 0 and white 15; a photograph at depth 1 is thresholded at half.
"$ABIC" encode --depth 4 "$pbm" page4.abic
"$ABIC" decode page4.abic page4.pgm --size "$size" --depth 4
same "$pbm" page4.pgm
"$ABIC" encode --depth 1 gray15.pgm gray1.abic
"$ABIC" decode gray1.abic gray1.pbm --size "$gsize"
pamthreshold -simple -threshold=0.5 gray15.pgm > threshold.pam 2>/dev/null
same threshold.pam gray1.pbm

no_temp_files
echo "roundtrip: all passed"
