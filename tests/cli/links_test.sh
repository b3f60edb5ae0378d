# Links and permissions: a symlinked output is written where it points, a hard link is split (as documented), a
# file the user may not write is refused, and an existing output keeps its mode and (for root) its owner.
source "$(dirname "$0")/lib.sh" "$@"
cd "$WORK"

pbm=$(page 2)
size=$(size_of "$pbm")
"$ABIC" encode "$pbm" page.abic
echo old > old.txt

# A symlink to an existing file, and one to a file not there yet: the link stays, the file it names gets the data.
mkdir -p real
cp old.txt real/target.pbm
ln -s real/target.pbm link.pbm
ln -s real/new.pbm dangling.pbm
symlink() {
    local out=$1
    "$ABIC" decode page.abic $out --size "$size"
    [ -L $out ] || fail "$out is no longer a symlink"
    cmp "$(readlink -f $out)" "$pbm" || fail "the file $out points at did not get the image"
}
for out in link.pbm dangling.pbm; do
    run_case "a symlinked output ($out)" symlink $out
done
# A chain of links, relative to the folder each is in.
chain() {
    mkdir -p chain
    ln -s ../real/target.pbm chain/one.pbm
    ln -s chain/one.pbm two.pbm
    cp old.txt real/target.pbm
    "$ABIC" decode page.abic two.pbm --size "$size"
    [ -L two.pbm ] && [ -L chain/one.pbm ] && cmp real/target.pbm "$pbm" || fail "a chain of links was not followed"
}
run_case "a chain of links" chain

# A hard link is split: the name written gets the new file, the other name keeps the old data.
hard_link() {
    cp old.txt first.pbm
    ln first.pbm second.pbm
    "$ABIC" decode page.abic first.pbm --size "$size"
    cmp first.pbm "$pbm" && cmp second.pbm old.txt || fail "hard link: first $(stat -c %s first.pbm), second $(cat second.pbm)"
}
run_case "a hard link is split" hard_link

# A fifo (or a device) is written into, not replaced.
fifo() {
    local reader
    mkfifo stream.pbm
    timeout 120 cat stream.pbm > from-fifo.pbm &
    reader=$!
    "$ABIC" decode page.abic stream.pbm --size "$size"
    wait $reader || fail "nothing read the fifo"
    [ -p stream.pbm ] || fail "the fifo was replaced"
    cmp from-fifo.pbm "$pbm" || fail "the fifo did not carry the image"
}
run_case "a fifo is written into" fifo

# An existing output keeps its mode.
mode() {
    cp old.txt mode.pbm
    chmod 640 mode.pbm
    "$ABIC" decode page.abic mode.pbm --size "$size"
    [ "$(stat -c %a mode.pbm)" = 640 ] || fail "mode 640 became $(stat -c %a mode.pbm)"
}
run_case "an existing output keeps its mode" mode

if [ "$(id -u)" -eq 0 ]; then
    # Root replacing a user's file keeps its owner and group, as cp does.
    owner() {
        cp old.txt owned.pbm
        chown nobody:nogroup owned.pbm
        "$ABIC" decode page.abic owned.pbm --size "$size"
        [ "$(stat -c %U:%G owned.pbm)" = nobody:nogroup ] || fail "owner became $(stat -c %U:%G owned.pbm)"
        cmp owned.pbm "$pbm" || fail "root did not replace the user's file"
    }
    run_case "root keeps a user's file's owner" owner

    # A device is written into, not replaced: a copy of /dev/null made here.
    device() {
        if mknod null.pbm c 1 3 2> /dev/null; then
            "$ABIC" decode page.abic null.pbm --size "$size"
            [ -c null.pbm ] || fail "the device was replaced by a $(stat -c %F null.pbm)"
        else
            echo "links: mknod is not allowed here, the device case is skipped"
        fi
    }
    run_case "a device is written into" device

    # An unprivileged user may not replace a file they cannot write, even in a folder of their own.
    command -v setpriv > /dev/null || fail "setpriv is missing (Debian package util-linux)"
    chmod 755 "$WORK"
    mkdir -p theirs && chown nobody:nogroup theirs
    cp old.txt theirs/roots.abic                       # root's, mode 644
    cp old.txt theirs/readonly.abic && chown nobody:nogroup theirs/readonly.abic && chmod 444 theirs/readonly.abic
    cp "$pbm" theirs/in.pbm
    not_writable() {
        local out=$1 got
        set +e
        TMPDIR=$WORK/theirs as_nobody encode theirs/in.pbm theirs/$out 2> perm.err
        got=$?
        set -e
        [ "$got" -eq 1 ] && grep -qF "theirs/$out: cannot write: Permission denied" perm.err \
            || fail "nobody writing $out: exit $got: $(cat perm.err)"
        cmp theirs/$out old.txt || fail "nobody replaced $out"
        [ -z "$(ls -A theirs | grep -v -e roots.abic -e readonly.abic -e in.pbm)" ] || fail "left in theirs: $(ls -A theirs)"
    }
    for out in roots.abic readonly.abic; do
        run_case "a user may not replace $out" not_writable $out
    done
    # ... and can write one of their own.
    own_file() {
        TMPDIR=$WORK/theirs as_nobody encode theirs/in.pbm theirs/own.abic
        cmp theirs/own.abic page.abic || fail "nobody could not write a file of their own"
    }
    run_case "a user writes a file of their own" own_file
else
    echo "links: not root, the owner and permission cases are skipped"
fi

run_case "no temporary file left" no_temp_files
end_cases
