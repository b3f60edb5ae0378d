# TIFF pages as scanners and fax servers write them: every compression, strips, tiles, both fill orders, both
# photometric interpretations and all eight orientations read upright and exact, with their resolution.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

# A fax page: part of chart 1 as raw Group 3 data, wrapped by fax2tiff (204 x 196 dpi, LSB-first fill order).
pamcut 0 0 1728 400 "$(page 1)" > part.pbm
pbmtog3 part.pbm > part.g3 2>/dev/null
fax2tiff -M -o base.tif part.g3 2>/dev/null
tifftopnm base.tif 2>/dev/null > ref.pbm    # the page as libtiff's own tools see it
size=$(size_of ref.pbm)

# kind: how the file is made from base.tif or ref.pbm
declare -A kinds=(
    [g3-1d]="fax2tiff -M -5 -o g3-1d.tif part.g3"
    [g3-2d]="fax2tiff -M -6 -m -o g3-2d.tif part.g3"
    [g4]="fax2tiff -M -8 -o g4.tif part.g3"
    [none]="tiffcp -c none base.tif none.tif"
    [lzw]="tiffcp -c lzw base.tif lzw.tif"
    [packbits]="tiffcp -c packbits base.tif packbits.tif"
    [strips]="tiffcp -c g4 -r 16 base.tif strips.tif"
    [tiles]="tiffcp -c packbits -t -w 256 -l 128 base.tif tiles.tif"
    [min-is-black]="pnmtotiff -minisblack -lzw -xresolution 204 -yresolution 196 ref.pbm"
)
tiff_kind() {
    local kind=$1 row
    if [ "$kind" = min-is-black ]; then ${kinds[$kind]} > $kind.tif 2>/dev/null; else ${kinds[$kind]} 2>/dev/null; fi
    "$ABIC" encode $kind.tif $kind.abic --manifest $kind.csv || fail "$kind: not encoded"
    row=$(sed -n 2p $kind.csv)
    [ "$row" = "$kind.abic,${size%x*},${size#*x},1,204x196" ] || fail "$kind: manifest row '$row'"
    "$ABIC" decode $kind.abic $kind.pbm --size "$size"
    same ref.pbm $kind.pbm
    case $kind in
        min-is-black) tiffinfo min-is-black.tif | grep -q "min-is-black" || fail "the min-is-black fixture is not" ;;
        g3-2d) tiffinfo g3-2d.tif | grep -q "msb-to-lsb" || fail "the MSB-first fixture is not" ;;
        tiles) tiffinfo tiles.tif | grep -q "Tile Width" || fail "the tiled fixture is not" ;;
    esac
}
for kind in "${!kinds[@]}"; do
    run_case "a TIFF of kind $kind" tiff_kind $kind
done

# Orientation N: the page stored as pamflip turns it, the tag saying how to turn it back.
pamcut 300 0 300 200 ref.pbm > small.pbm
flips=(x -null -lr -r180 -tb -xy -r90 -xform=transpose,leftright,topbottom -r270)
orientation_case() {
    local orientation=$1
    pamflip ${flips[$orientation]} small.pbm | pamtopnm > stored.pbm
    pnmtotiff -g4 stored.pbm > o$orientation.tif 2>/dev/null
    tiffset -s 274 $orientation o$orientation.tif
    "$ABIC" encode o$orientation.tif o.abic --manifest o.csv
    "$ABIC" decode o.abic o.pbm --size "$(sed -n 2p o.csv | cut -d, -f2,3 | tr , x)"
    same small.pbm o.pbm
}
for orientation in 1 2 3 4 5 6 7 8; do
    run_case "orientation $orientation" orientation_case $orientation
done

# A resolution in centimetres is given in inches; a unit of "none" (an aspect ratio) is no resolution.
centimetres() {
    tiffcp -c g4 base.tif cm.tif && tiffset -s 296 3 cm.tif && tiffset -s 282 80 cm.tif && tiffset -s 283 80 cm.tif
    "$ABIC" encode cm.tif cm.abic --manifest cm.csv
    grep -q "^cm.abic,${size%x*},${size#*x},1,203.2$" cm.csv || fail "80 dots per cm: $(cat cm.csv)"
}
aspect_ratio() {
    tiffcp -c g4 base.tif aspect.tif && tiffset -s 296 3 aspect.tif && tiffset -s 282 80 aspect.tif && tiffset -s 283 80 aspect.tif
    tiffset -s 296 1 aspect.tif
    "$ABIC" encode aspect.tif aspect.abic --manifest aspect.csv
    [ "$(head -1 aspect.csv)" = "path,width,height,depth" ] || fail "an aspect ratio was taken for a resolution: $(cat aspect.csv)"
}
run_case "a resolution in centimetres" centimetres
run_case "an aspect ratio is no resolution" aspect_ratio

run_case "no temporary file left" no_temp_files
end_cases
