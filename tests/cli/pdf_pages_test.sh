# Encoding PDFs: a page that is one image gives that image as stored (abic's own PDFs come back to the same streams,
# other tools' PDFs to their pixels, black where poppler shows black), any other page is rendered by poppler.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"
export LC_ALL=C  # sed edits PDFs that hold binary streams

for i in 1 2 3 4; do "$ABIC" encode "$(page $i)" "c$i.abic"; done
pamcut 0 300 1728 800 "$(page 1)" > part.pbm
pamcut 200 400 600 400 "$(page 4)" | pamscale 0.5 | pamdepth 15 > gray.pgm
"$ABIC" encode gray.pgm gray.abic

# same_pixels A B: the two netpbm images are the same file.
same_pixels() { cmp -s "$1" "$2" || fail "$1 and $2 differ"; }

# near_poppler PDF DPI IMAGE.pbm: poppler's rendering of the PDF's first page at DPI, thresholded at half, is the
# image but for the few pixels its resampling moves (under 2 %; an inverted page differs in over 90 %).
near_poppler() {
    local pdf=$1 dpi=$2 image=$3 differ
    pdftoppm -r "$dpi" -gray -f 1 -l 1 -singlefile "$pdf" poppler
    pamthreshold -simple -threshold 0.5 poppler.pgm 2> /dev/null | pamtopnm > poppler.pbm
    [ "$(pamfile poppler.pbm | cut -d, -f2-)" = "$(pamfile "$image" | cut -d, -f2-)" ] ||
        fail "$pdf: poppler's page is $(pamfile poppler.pbm), abic's $(pamfile "$image")"
    differ=$(pamarith -xor poppler.pbm "$image" | pamsumm -mean -brief)
    awk -v d="$differ" 'BEGIN { exit !(d < 0.02) }' || fail "$pdf: $differ of the pixels differ from poppler's"
}

# abic's own PDFs: Group 4 pages of three resolutions and a 16-level page come back to the same streams.
own_pdf() {
    local i
    printf 'path,width,height,depth,dpi\nc1.abic,1728,2376,1,200\nc2.abic,1728,2376,1,204x196\nc3.abic,1728,2376,,\n' \
        > own.csv
    printf 'gray.abic,300,200,4,100\nc4.abic,1728,2376,1,300\n' >> own.csv
    "$ABIC" batch own.csv --into own.pdf -q
    "$ABIC" encode -v own.pdf 'back-%d.abic' --manifest back.csv 2> own.err
    for i in 1 2 3; do cmp "c$i.abic" "back-$i.abic" || fail "page $i: not the same stream"; done
    cmp gray.abic back-4.abic || fail "the 16-level page: not the same stream"
    cmp c4.abic back-5.abic || fail "page 5: not the same stream"
    [ "$(tail -n +2 back.csv | cut -d, -f2-)" = "$(printf '1728,2376,1,200\n1728,2376,1,204x196\n1728,2376,1,200\n300,200,4,100\n1728,2376,1,300')" ] ||
        fail "the manifest: $(cat back.csv)"
    grep -qF "own.pdf page 2: its stored CCITT Group 4 image at 204x196 dpi" own.err &&
        grep -qF "own.pdf page 4: its stored 4-bit gray image (FlateDecode) at 100 dpi" own.err ||
        fail "-v: $(cat own.err)"
    # And from standard input.
    "$ABIC" encode - stdin-%d.abic < own.pdf
    cmp c2.abic stdin-2.abic || fail "from standard input: not the same stream"
}
run_case "abic's own PDFs come back to the same streams" own_pdf

# Other tools' PDFs of one bilevel page: Group 4 (min-is-white and min-is-black TIFFs, so /BlackIs1 both ways) and
# Flate (a 1-bit PNG); each gives the page's pixels, as poppler shows them.
pnmtotiff -g4 part.pbm > part-white.tif 2> /dev/null
pnmtotiff -g4 -minisblack part.pbm > part-black.tif 2> /dev/null
pnmtopng part.pbm > part.png
other_tool() {
    local name=$1 dpi=$2
    shift 2
    "$@" 2> /dev/null
    "$ABIC" encode -v "$name.pdf" "$name.abic" 2> "$name.err"
    grep -qF "$name.pdf: its stored" "$name.err" || fail "not taken as stored: $(cat "$name.err")"
    "$ABIC" decode "$name.abic" "$name.pbm" --size 1728x800
    same_pixels "$name.pbm" part.pbm
    near_poppler "$name.pdf" "$dpi" "$name.pbm"
}
run_case "tiff2pdf, Group 4 min-is-white" other_tool t2p-white 300 tiff2pdf -o t2p-white.pdf part-white.tif
run_case "tiff2pdf, Group 4 min-is-black" other_tool t2p-black 300 tiff2pdf -o t2p-black.pdf part-black.tif
run_case "img2pdf, Group 4 min-is-white" other_tool i2p-white 96 img2pdf -o i2p-white.pdf part-white.tif
run_case "img2pdf, Group 4 min-is-black" other_tool i2p-black 96 img2pdf -o i2p-black.pdf part-black.tif
run_case "img2pdf, a 1-bit PNG (Flate)" other_tool i2p-png 96 img2pdf -o i2p-png.pdf part.png

# Polarity: abic's page with /Decode, /ImageMask and /BlackIs1 set by editing it (qpdf's QDF form, fix-qdf), each
# inverting the page or not, as poppler shows it.
printf 'path,width,height,depth,dpi\npart.abic,1728,800,1,300\n' > part.csv
"$ABIC" encode part.pbm part.abic
"$ABIC" batch part.csv --into part.pdf -q
qpdf --qdf --object-streams=disable part.pdf part-qdf.pdf
pnminvert part.pbm > part-inverted.pbm
polarity() {
    local name=$1 expected=$2 script=$3
    sed "$script" part-qdf.pdf | fix-qdf > "$name.pdf"
    cmp -s part-qdf.pdf <(sed "$script" part-qdf.pdf) && fail "the edit changed nothing"
    "$ABIC" encode -v "$name.pdf" "$name.abic" 2> "$name.err"
    grep -qF "$name.pdf: its stored" "$name.err" || fail "not taken as stored: $(cat "$name.err")"
    "$ABIC" decode "$name.abic" "$name.pbm" --size 1728x800
    same_pixels "$name.pbm" "$expected"
    near_poppler "$name.pdf" 300 "$name.pbm"
}
gray_line='s|^  /ColorSpace /DeviceGray$|'
run_case "/Decode [0 1] keeps the page" polarity decode01 part.pbm "$gray_line  /ColorSpace /DeviceGray /Decode [0 1]|"
run_case "/Decode [1 0] inverts it" polarity decode10 part-inverted.pbm "$gray_line  /ColorSpace /DeviceGray /Decode [1 0]|"
run_case "/BlackIs1 true inverts it" polarity black1 part-inverted.pbm 's|^    /K -1$|    /K -1 /BlackIs1 true|'
run_case "/BlackIs1 true and /Decode [1 0] keep it" polarity black1-decode part.pbm \
    "$gray_line  /ColorSpace /DeviceGray /Decode [1 0]|; s|^    /K -1\$|    /K -1 /BlackIs1 true|"
run_case "an /ImageMask keeps it" polarity mask part.pbm "$gray_line  /ImageMask true|"
run_case "an /ImageMask with /Decode [1 0] inverts it" polarity mask-decode part-inverted.pbm \
    "$gray_line  /ImageMask true /Decode [1 0]|"

# A 16-level page inverted by /Decode [1 0]: each level L comes back as 15 - L.
gray_decode() {
    printf 'path,width,height,depth,dpi\ngray.abic,300,200,4,100\n' > gray.csv
    "$ABIC" batch gray.csv --into gray.pdf -q
    qpdf --qdf --object-streams=disable gray.pdf gray-qdf.pdf
    sed "$gray_line  /ColorSpace /DeviceGray /Decode [1 0]|" gray-qdf.pdf | fix-qdf > gray-inv.pdf
    "$ABIC" encode gray-inv.pdf gray-inv.abic
    "$ABIC" decode gray-inv.abic gray-inv.pgm --size 300x200 --depth 4
    pnminvert gray.pgm > gray-inverted.pgm
    same_pixels gray-inv.pgm gray-inverted.pgm
}
run_case "a 16-level page's /Decode [1 0]" gray_decode

# Gray and colour images as stored: a JPEG (qpdf decodes DCT), an RGB PNG, a palette PNG; 16 levels of their
# luminance, and a palette of black and white stays bilevel.
pamcut 200 400 600 400 "$(page 4)" | pamscale 0.5 > photo.pgm
stored_kinds() {
    local name=$1 words=$2 depth=$3
    shift 3
    "$@"
    "$ABIC" encode -v "$name.pdf" "$name.abic" 2> "$name.err"
    grep -qF "$name.pdf: $words" "$name.err" || fail "-v: $(cat "$name.err")"
    "$ABIC" probe "$name.abic" > "$name.probe"
    grep -qF "$name.abic: 300 x 200 $depth" "$name.probe" || fail "not 300 x 200 $depth: $(cat "$name.probe")"
}
run_case "a gray JPEG" stored_kinds jpeg "its stored 8-bit gray image (DCTDecode) at 96 dpi" 16-level \
    sh -c 'pnmtojpeg photo.pgm > photo.jpg && img2pdf -o jpeg.pdf photo.jpg 2> /dev/null'
run_case "an RGB PNG" stored_kinds rgb "its stored 8-bit RGB image (FlateDecode) at 96 dpi" 16-level \
    sh -c 'pgmtoppm rgb:20/40/80-rgb:ff/f0/e0 photo.pgm | pnmtopng -force > rgb.png && img2pdf -o rgb.pdf rgb.png 2> /dev/null'
printf 'P3\n2 1\n255\n0 0 0 255 255 255\n' > black-white.ppm
printf 'P3\n2 1\n255\n255 0 0 255 255 255\n' > red-white.ppm
pamcut 300 400 300 200 part.pbm > cut.pbm
run_case "a palette of red and white" stored_kinds red "its stored 1-bit RGB palette image (FlateDecode) at 96 dpi" 16-level \
    sh -c 'ppmtoppm < cut.pbm | ppmchange black red | pnmtopng -palette=red-white.ppm > red.png && img2pdf -o red.pdf red.png 2> /dev/null'
black_white_palette() {
    stored_kinds palette "its stored 1-bit RGB palette image (FlateDecode) at 96 dpi" bilevel \
        sh -c 'ppmtoppm < cut.pbm | pnmtopng -palette=black-white.ppm > palette.png && img2pdf -o palette.pdf palette.png 2> /dev/null'
    "$ABIC" decode palette.abic palette.pbm --size 300x200
    same_pixels palette.pbm cut.pbm
}
run_case "a palette of black and white stays bilevel" black_white_palette

# A page that is not one image is rendered with poppler at --dpi (300 by default), bilevel unless --depth 4: as
# pdftoppm renders it, thresholded at half or quantised to 16 levels.
sed 's|^q 414.72 0 0 192 0 0 cm /Im0 Do Q$|0 0 0 rg 100 50 200 60 re f q 414.72 0 0 192 0 0 cm /Im0 Do Q|' part-qdf.pdf |
    fix-qdf > drawn.pdf
rendered() {
    local dpi=$1 depth=$2 size=$3 what=$4 options=()
    [ "$dpi" = default ] || options+=(--dpi "$dpi")
    [ "$depth" = default ] || options+=(--depth "$depth")
    "$ABIC" encode -v drawn.pdf drawn.abic "${options[@]}" 2> drawn.err
    grep -qF "drawn.pdf: rendered at ${dpi/default/300} dpi: the page holds drawings" drawn.err || fail "-v: $(cat drawn.err)"
    local x=${dpi/default/300}
    pdftoppm -rx "${x%x*}" -ry "${x#*x}" -gray -singlefile drawn.pdf drawn-poppler
    if [ "$depth" = 4 ]; then
        "$ABIC" decode drawn.abic drawn.pgm --size "$size" --depth 4
        pamdepth 15 drawn-poppler.pgm > expected.pgm
        same_pixels drawn.pgm expected.pgm
    else
        "$ABIC" decode drawn.abic drawn.pbm --size "$size"
        pamthreshold -simple -threshold 0.5 drawn-poppler.pgm | pamtopnm > expected.pbm
        same_pixels drawn.pbm expected.pbm
    fi
    grep -qF "$what" drawn.err || fail "-v: $(cat drawn.err)"
}
run_case "drawn over: rendered at 300 dpi, bilevel" rendered default default 1728x800 "1728 x 800 bilevel (luminance thresholded at half)"
run_case "drawn over: --dpi 150 --depth 4" rendered 150 4 864x400 "864 x 400 16-level"
run_case "drawn over: --dpi 100x200" rendered 100x200 default 576x534 "576 x 534 bilevel"

# What else makes a page no one image, and what does not: an OCR layer of invisible text over a scan is still one
# image; visible text, a turned page, two images are rendered.
font='s|^    /XObject <<$|    /Font << /F1 << /Type /Font /Subtype /Type1 /BaseFont /Helvetica >> >> /XObject <<|'
page_kind() {
    local name=$1 words=$2 script=$3
    sed "$script" part-qdf.pdf | fix-qdf > "$name.pdf"
    "$ABIC" encode -v "$name.pdf" "$name.abic" 2> "$name.err"
    grep -qF "$name.pdf: $words" "$name.err" || fail "-v: $(cat "$name.err")"
}
content='s|^q 414.72 0 0 192 0 0 cm /Im0 Do Q$|'
run_case "an OCR layer of invisible text" page_kind ocr "its stored CCITT Group 4 image at 300 dpi" \
    "$font; ${content}BT 3 Tr /F1 12 Tf 10 10 Td (scanned text) Tj ET q 414.72 0 0 192 0 0 cm /Im0 Do Q|"
run_case "visible text" page_kind text "rendered at 300 dpi: the page holds text" \
    "$font; ${content}BT /F1 12 Tf 10 10 Td (a caption) Tj ET q 414.72 0 0 192 0 0 cm /Im0 Do Q|"
run_case "a page shown turned" page_kind turned "rendered at 300 dpi: the page is shown turned (/Rotate 90)" \
    's|^  /Type /Page$|  /Type /Page /Rotate 90|'
run_case "an image drawn twice" page_kind twice "rendered at 300 dpi: the page draws 2 objects" \
    "${content}q 414.72 0 0 192 0 0 cm /Im0 Do Q q 100 0 0 50 0 0 cm /Im0 Do Q|"
run_case "an image drawn mirrored" page_kind mirrored "rendered at 300 dpi: its image is drawn turned or mirrored" \
    "${content}q -414.72 0 0 192 414.72 0 cm /Im0 Do Q|"

run_case "a page without resources" page_kind bare "rendered at 300 dpi: the page draws /Im0, which it does not hold" \
    '/^  \/Resources <<$/,/^  >>$/d'

# PDF rows in an encoding batch, beside images; the pages named by the output column's page number.
batch_rows() {
    printf 'path,output\nown.pdf,own-%%02d.abic\npart.pdf,part.abic\nc1.pbm,c1.abic\n' > in.csv
    cp "$(page 1)" c1.pbm
    "$ABIC" batch in.csv --out-dir rows --manifest rows.csv --checksums rows.sha256 -q
    cmp rows/own-02.abic c2.abic && cmp rows/own-04.abic gray.abic && cmp rows/part.abic part.abic ||
        fail "a batch's PDF rows: not the same streams"
    [ "$(tail -n +2 rows.csv | wc -l)" -eq 7 ] || fail "the manifest: $(cat rows.csv)"
    sha256sum -c --quiet rows.sha256 || fail "the checksums: $(cat rows.sha256)"
}
run_case_after "abic's own PDFs come back to the same streams" "PDF rows in an encoding batch" batch_rows

# Refusals and failures: several pages to one name, a page beyond the last, a PDF that is no PDF, a page too large.
failures() {
    run "$ABIC" encode own.pdf one.abic 2> err
    [ "$got" -eq 2 ] && grep -qF "own.pdf: holds 5 pages, and one.abic names one file" err || fail "5 pages: $got $(cat err)"
    "$ABIC" encode own.pdf picked.abic --page 3
    cmp picked.abic c3.abic || fail "--page 3: not page 3's stream"
    run "$ABIC" encode own.pdf p.abic --page 6 2> err
    [ "$got" -eq 2 ] && grep -qF "there is no page 6, the file holds 5 pages" err || fail "--page 6: $got $(cat err)"
    printf '%%PDF-1.4\nnothing more\n' > broken.pdf
    run "$ABIC" encode broken.pdf broken.abic 2> err
    [ "$got" -eq 1 ] && grep -qF "broken.pdf: cannot read the PDF" err || fail "a broken PDF: $got $(cat err)"
    [ ! -e broken.abic ] || fail "a broken PDF left an output"
    run "$ABIC" encode part.pdf big.abic --max-pixels 1000000 2> err
    [ "$got" -eq 1 ] && grep -qF "its image of 1728 x 800 pixels is more than the limit of 1000000 pixels" err ||
        fail "--max-pixels, stored: $got $(cat err)"
    run "$ABIC" encode drawn.pdf big.abic --max-pixels 1000000 2> err
    [ "$got" -eq 1 ] && grep -qF "rendered at 300 dpi the page would be more than the limit of 1000000 pixels" err ||
        fail "--max-pixels, rendered: $got $(cat err)"
    PATH=/nonexistent run "$ABIC" encode drawn.pdf unrendered.abic 2> err
    [ "$got" -eq 1 ] && grep -qF "pdftoppm is missing (Debian's package poppler-utils)" err ||
        fail "no pdftoppm: $got $(cat err)"
    PATH=/nonexistent "$ABIC" encode part.pdf stored.abic || fail "a stored image needed pdftoppm"
    no_temp_files
}
run_case_after "abic's own PDFs come back to the same streams" "refusals and failures" failures

end_cases
