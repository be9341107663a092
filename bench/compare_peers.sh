#!/usr/bin/env bash
# lumen-report against the tools people run for the same digests, on the
# same files in one run: `ssdeep -r`, `tlsh -r`, `pehash` through
# `xargs -P` (one per core) and `sha256sum` the same way. A peer that is
# not installed is named and skipped. Prints each one's median wall time of
# RUNS runs, files and MB per second, and the ratios: lumen-report's
# throughput against pehash's, and against ssdeep -r and tlsh -r run one
# after the other. When ssdeep or tlsh is installed, lumen-report's digests
# are compared with theirs file by file ("identical: N of N").
#   usage: bench/compare_peers.sh [DIRECTORY] [LUMEN_REPORT] [RUNS]
# DIRECTORY defaults to tests/fixtures, LUMEN_REPORT to build/report/lumen-report.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
dir="${1:-$root/tests/fixtures}"
report="${2:-$root/build/report/lumen-report}"
runs="${3:-3}"
cores="$(nproc)"
[ -x "$report" ] || { echo "no lumen-report at $report" >&2; exit 2; }
[ -d "$dir" ] || { echo "no directory $dir" >&2; exit 2; }

files="$(find "$dir" -type f | wc -l)"
bytes="$(find "$dir" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')"
echo "load average at start: $(cut -d' ' -f1-3 /proc/loadavg); $cores cores"
echo "$files files, $(awk -v b="$bytes" 'BEGIN {printf "%.1f", b / 1048576}') MB under $dir"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Median wall seconds of `runs` runs of the command; its last output stays in $work/out.
median_seconds() {
    local times=()
    for _ in $(seq "$runs"); do
        local start end
        start="$(date +%s.%N)"
        "$@" >"$work/out" 2>/dev/null || true
        end="$(date +%s.%N)"
        times+=("$(awk -v a="$start" -v b="$end" 'BEGIN {printf "%.4f", b - a}')")
    done
    printf '%s\n' "${times[@]}" | sort -g | awk '{t[NR] = $1} END {print t[int((NR + 1) / 2)]}'
}

declare -A seconds
line() {
    printf '  %-28s median %8.3f s  %8.1f files/s  %8.1f MB/s\n' "$1" "$2" \
        "$(awk -v n="$files" -v s="$2" 'BEGIN {print n / s}')" \
        "$(awk -v b="$bytes" -v s="$2" 'BEGIN {print b / 1048576 / s}')"
}

seconds[lumen]="$(median_seconds "$report" --jsonl -j "$cores" "$dir")"
cp "$work/out" "$work/lumen.jsonl"
line "lumen-report (full)" "${seconds[lumen]}"
seconds[lean]="$(median_seconds "$report" --jsonl --no-insights -j "$cores" "$dir")"
line "lumen-report --no-insights" "${seconds[lean]}"

peer() {  # name, then the command
    local name="$1"
    shift
    if ! command -v "$1" >/dev/null 2>&1; then
        echo "  $name: not installed, skipped"
        return
    fi
    seconds[$name]="$(median_seconds "$@")"
    cp "$work/out" "$work/$name.out"
    line "$name" "${seconds[$name]}"
}

peer ssdeep ssdeep -r "$dir"
peer tlsh tlsh -r "$dir"
if command -v pehash >/dev/null 2>&1; then
    peer pehash bash -c 'find "$1" -type f -print0 | xargs -0 -P "$2" -n 16 pehash' _ "$dir" "$cores"
else
    echo "  pehash: not installed, skipped"
fi
peer sha256sum bash -c 'find "$1" -type f -print0 | xargs -0 -P "$2" -n 16 sha256sum' _ "$dir" "$cores"

ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }
echo "ratios (throughput of lumen-report full mode against):"
[ -n "${seconds[pehash]:-}" ] && echo "  pehash:               $(ratio "${seconds[pehash]}" "${seconds[lumen]}")x (budget 2)"
if [ -n "${seconds[ssdeep]:-}" ] && [ -n "${seconds[tlsh]:-}" ]; then
    both="$(awk -v a="${seconds[ssdeep]}" -v b="${seconds[tlsh]}" 'BEGIN {print a + b}')"
    echo "  ssdeep -r + tlsh -r:  $(ratio "$both" "${seconds[lumen]}")x (budget 1)"
fi
[ -n "${seconds[sha256sum]:-}" ] && echo "  sha256sum:            $(ratio "${seconds[sha256sum]}" "${seconds[lumen]}")x"
echo "  its own --no-insights: $(ratio "${seconds[lean]}" "${seconds[lumen]}")x"

# The digests, file by file, against the tools' (when they are installed).
if command -v python3 >/dev/null 2>&1 && { [ -f "$work/ssdeep.out" ] || [ -f "$work/tlsh.out" ]; }; then
    python3 - "$work" <<'EOF'
import json, os, sys
work = sys.argv[1]
ours = {}
for line in open(os.path.join(work, "lumen.jsonl")):
    o = json.loads(line)
    fp = o.get("insights", {})
    ours[os.path.realpath(o["path"])] = (fp.get("ssdeep", {}).get("value"), fp.get("tlsh", {}).get("value"))
# Files lumen-report gives no digest for (not PE files) are counted apart.
def check(name, pairs):
    ours_too = [(path, value) for path, value in pairs if ours.get(path, (None, None))[name == "tlsh"] is not None]
    same = sum(1 for path, value in ours_too if value == ours[path][name == "tlsh"])
    print(f"{name} identical: {same} of {len(ours_too)} ({len(pairs) - len(ours_too)} files without a digest of ours)")
if os.path.exists(os.path.join(work, "ssdeep.out")):
    pairs = []
    for line in open(os.path.join(work, "ssdeep.out")):
        if line.startswith("ssdeep,") or "," not in line: continue
        value, path = line.rstrip("\n").split(",", 1)
        pairs.append((os.path.realpath(path.strip('"')), value))
    check("ssdeep", pairs)
if os.path.exists(os.path.join(work, "tlsh.out")):
    pairs = []
    for line in open(os.path.join(work, "tlsh.out")):
        parts = line.rstrip("\n").split("\t")
        if len(parts) < 2: continue
        value = parts[0] if parts[0].startswith("T1") else "T1" + parts[0]
        pairs.append((os.path.realpath(parts[1]), value))
    check("tlsh", pairs)
EOF
fi
