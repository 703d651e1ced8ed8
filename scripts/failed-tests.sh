#!/usr/bin/env bash
# Names the failed tests in the output of one test step, one a line, for the
# summary of scripts/test.sh.
#   scripts/failed-tests.sh vitest|node-test|ctest|fuzz LOG
#     vitest     the "FAIL  file > suite > test" lines of its failure report
#     node-test  node's test runner: "not ok" lines (TAP, its reporter when
#                not on a terminal, as under test.sh) or its terminal layout's
#                "failing tests:" list; a suite whose failed subtests are
#                named is not named again
#     ctest      the last "The following tests FAILED:" list; when the tests
#                never ran, the build's FAILED: lines instead
#     fuzz       scripts/fuzz.sh's "FAILED fuzz target" lines with the input
#                that failed; when nothing ran, the build's FAILED: lines
# At most 50 names; then how many more.
set -euo pipefail
usage="usage: scripts/failed-tests.sh vitest|node-test|ctest|fuzz LOG"
(($# == 2)) || { echo "$usage" >&2; exit 2; }
kind=$1 log=$2

case "$kind" in
  vitest) program='
    /^ *FAIL  / { sub(/^ *FAIL  +/, ""); if (!seen[$0]++) print }' ;;
  node-test) program='
    function depth(line) { match(line, /^ */); return int(RLENGTH / 4) }
    /^ *# Subtest: / { d = depth($0); name[d] = $0; sub(/^ *# Subtest: /, "", name[d]); below[d] = 0; next }
    /^ *not ok [0-9]+ - / {
      if ($0 ~ /# (TODO|SKIP)([ :]|$)/) next
      d = depth($0); test = $0; sub(/^ *not ok [0-9]+ - /, "", test)
      if (d > 0) below[d - 1] = 1
      if (below[d]) next
      path = ""; for (i = 0; i < d; i++) path = path name[i] " > "
      print path test; next
    }
    /failing tests:$/ { summary = 1; next }
    summary && /^✖ / && !/# (TODO|SKIP)/ { sub(/^✖ /, ""); sub(/ \([0-9.]+m?s\)$/, ""); print }' ;;
  ctest) program='
    /^The following tests FAILED:/ { n = 0; listing = 1; next }
    listing && /^[ \t]+[0-9]+ - / { sub(/^[ \t]+[0-9]+ - /, ""); sub(/[ \t]+$/, ""); list[++n] = $0; next }
    { listing = 0 }
    /^FAILED: / { sub(/^FAILED: /, "did not build: "); sub(/[ \t]+$/, ""); built[++b] = $0 }
    END { if (n) for (i = 1; i <= n; i++) print list[i]; else for (i = 1; i <= b; i++) print built[i] }' ;;
  fuzz) program='
    /^FAILED fuzz target / { sub(/^FAILED fuzz target /, ""); name[++n] = $0; next }
    n && /^  input: / { sub(/^  input: /, ""); name[n] = name[n] " (input: " $0 ")"; next }
    /^FAILED: / { sub(/^FAILED: /, "did not build: "); sub(/[ \t]+$/, ""); built[++b] = $0 }
    END { if (n) for (i = 1; i <= n; i++) print name[i]; else for (i = 1; i <= b; i++) print built[i] }' ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

# Colours and carriage returns out first: the patterns read plain lines.
sed 's/\x1b\[[0-9;]*[A-Za-z]//g; s/\r$//' "$log" | awk "$program" |
  awk '{ if (NR <= 50) print; else more++ } END { if (more) print "... and " more " more (see the log)" }'
