#!/bin/sh
# Fails when a file under src/<layer>/ includes a header of a layer it may not
# use, one line per such include with the reason. The build fails on these too
# (each layer sees only the folders of the layers it links), but late and with
# a missing-file error; this also covers a header that no .cpp includes yet.
#   platform, protocol  <-  link  <-  race  <-  host / commands / proxy / web / meeting  <-  app
# proxy relays bytes and decodes them: it uses link and below, not race.
# Usage: scripts/check-layers.sh [FILE...]   (default: every file under src/)
set -eu
cd "$(dirname "$0")/.."

if [ $# -eq 0 ]; then
    set -- $(find src \( -name '*.h' -o -name '*.cpp' \) | sort)
else
    # Only files under src/<layer>/ that still exist (a deleted file is no finding).
    files=""
    for f in "$@"; do
        case "$f" in src/*/*) [ -f "$f" ] && files="$files $f" ;; esac
    done
    set -- $files
fi
[ $# -gt 0 ] || exit 0

# The layers each layer may include besides its own; "layer/header.h"
# includes only (<...> are system and third-party headers).
awk '
BEGIN {
    may["platform"] = ""
    may["protocol"] = ""
    may["link"] = "platform protocol"
    may["race"] = "link platform protocol"
    may["proxy"] = "link platform protocol"
    may["host"] = may["commands"] = may["web"] = may["meeting"] = "race link platform protocol"
    may["app"] = "host commands proxy web meeting race link platform protocol"
    bad = 0
}
FNR == 1 {
    layer = FILENAME
    sub(/^src\//, "", layer)
    sub(/\/.*/, "", layer)
    if (!(layer in may)) {
        print FILENAME ": src/" layer "/ is not a layer this check knows; add it to scripts/check-layers.sh"
        bad = 1
        nextfile
    }
}
/^[ \t]*#[ \t]*include[ \t]*"[a-z_]+\// {
    used = $0
    sub(/^[^"]*"/, "", used)
    sub(/\/.*/, "", used)
    if (used == layer || !(used in may)) next
    if (index(" " may[layer] " ", " " used " ") > 0) next
    print FILENAME ":" FNR ": the " layer " layer may not include " used "/ (it may use: " \
        (may[layer] == "" ? "no other layer" : may[layer]) ")"
    bad = 1
}
END {
    if (bad) {
        print "check-layers: includes across the layers\047 order (docs/architecture.md, The layers)"
        exit 1
    }
}' "$@"
