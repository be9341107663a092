#!/usr/bin/env bash
# Prints how often each wrapper kind and each carved type is reported over a
# set of files, with the first few files of each wrapper kind, so that a
# change that makes one fire everywhere is seen. Four jobs at a time.
#   bench/wrapper_census.sh [BUILD_DIR] PATH...   (files or directories)
set -euo pipefail
build=build
if [ $# -gt 0 ] && [ -d "$1/report" ]; then build=$1; shift; fi
[ $# -gt 0 ] || { echo "usage: bench/wrapper_census.sh [BUILD_DIR] PATH..." >&2; exit 2; }
"$build/report/lumen-report" --no-insights --no-members -j 4 "$@" 2>/dev/null | python3 -c '
import collections, json, sys
files = 0
kinds, carved = collections.Counter(), collections.Counter()
examples = collections.defaultdict(list)
for line in sys.stdin:
    try:
        report = json.loads(line)
    except ValueError:
        continue
    if "error" in report:
        continue
    files += 1
    for w in report["wrappers"]:
        kinds[w["kind"]] += 1
        if len(examples[w["kind"]]) < 3:
            examples[w["kind"]].append("%s (%s: %s)" % (report.get("path", "?"), w["location"], w["evidence"][:80]))
    for c in report["carved"]:
        carved["%s in %s" % (c["type"], c["location"].split(" ")[0])] += 1
print("files read: %d" % files)
for title, counts in (("wrappers", kinds), ("carved", carved)):
    print("%s: %s" % (title, "none" if not counts else ""))
    for name, n in counts.most_common():
        print("  %6d  %s" % (n, name))
        for example in examples.get(name, []) if title == "wrappers" else []:
            print("          %s" % example)
'
