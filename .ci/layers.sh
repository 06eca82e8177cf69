#!/bin/sh
# Fails when a source file includes a header of a higher layer. The layers, lowest
# first (README, Layout):
#   common/base < config/records < common < config < screen < config/ui < msgbase
#   < bbs < requests < mailtransport < outbound < fileecho < robots < setup
# update sits on top but uses only common/base, config/records, common and screen.
# The test helpers of common/testing are for tests only (*_test.cpp, test helper
# headers, fuzz harnesses *_fuzz.cpp, benchmarks). bench/ may include anything.
set -eu
cd "$(dirname "$0")/.."
find . -path ./build -prune -o -path ./.git -prune -o \( -name '*.h' -o -name '*.cpp' \) -print |
  sed 's#^\./##' | sort | xargs awk '
function layer(path,    n, i, best, bestlen, p) {
  best = ""; bestlen = 0
  for (p in rank)
    if ((index(path, p "/") == 1) && length(p) > bestlen) { best = p; bestlen = length(p) }
  return best
}
function testfile(path) {
  return path ~ /_test\.cpp$/ || path ~ /_fuzz\.cpp$/ || path ~ /test_support\.h$/ || path ~ /_testing\.h$/ ||
         index(path, "common/testing/") == 1 || index(path, "bench/") == 1
}
BEGIN {
  n = split("common/base config/records common config screen config/ui msgbase bbs requests mailtransport outbound fileecho robots setup update", order, " ")
  for (i = 1; i <= n; i++) rank[order[i]] = i
  rank["common/testing"] = rank["common/base"]  # its headers use only the standard library
  rank["bench"] = 100
  updateUses["common/base"] = updateUses["config/records"] = updateUses["common"] = 1
  updateUses["common/testing"] = updateUses["screen"] = updateUses["update"] = 1
  bad = 0
}
/^[ \t]*#[ \t]*include[ \t]*"/ {
  inc = $0
  sub(/^[^"]*"/, "", inc); sub(/".*$/, "", inc)
  from = layer(FILENAME); to = layer(inc)
  if (from == "" || to == "") next
  why = ""
  if (to == "common/testing" && !testfile(FILENAME)) why = "test helpers are for tests only"
  else if (from == "update" && !(to in updateUses)) why = "update uses only common, config/records and screen"
  else if (rank[to] > rank[from]) why = to " is above " from
  if (why != "") { printf "%s:%d: includes \"%s\": %s\n", FILENAME, FNR, inc, why; bad = 1 }
}
END { exit bad }
' || { echo "layers: a file includes a header of a higher layer" >&2; exit 1; }
