#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan+UBSan) and runs every target for
# SECONDS seconds, side by side, starting from the seeds in fuzz/corpus/.
# New inputs go to BUILD/corpus/<target>, crash inputs to BUILD/crashes/<target>.
# Prints one line per target (executions per second, corpus, coverage) and
# exits non-zero when any target crashed, leaked, timed out or ran out of memory.
#   usage: fuzz/run_fuzzers.sh SECONDS [BUILD_DIR] [TARGET...]
set -euo pipefail
seconds="${1:?usage: run_fuzzers.sh SECONDS [BUILD_DIR] [TARGET...]}"
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${2:-$root/build-fuzz}"
shift $(( $# >= 2 ? 2 : 1 ))
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_pe_file fuzz_dotnet fuzz_pe_parser fuzz_manifest fuzz_heuristics fuzz_bundle fuzz_strings fuzz_insights fuzz_signatures fuzz_wrappers fuzz_nsis fuzz_indicators fuzz_ssdeep_differential fuzz_tlsh_differential fuzz_header_fields fuzz_code)

bash "$root/scripts/setup.sh" --test
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DLUMEN_BUILD_FUZZ=ON -DLUMEN_SANITIZE=ON -DLUMEN_BUILD_TESTS=OFF -DLUMEN_BUILD_BENCH=OFF >/dev/null
# The build's own output is kept quiet unless it fails.
if ! cmake --build "$build" --target "${targets[@]}" >"$build/build.log" 2>&1; then
    tail -n 60 "$build/build.log" >&2
    exit 1
fi

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export ASAN_OPTIONS="abort_on_error=1:detect_leaks=1"
pids=()
for t in "${targets[@]}"; do
    mkdir -p "$build/corpus/$t" "$build/crashes/$t"
    # Qt needs no display for these targets; QtCore alone is loaded.
    "$build/fuzz/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2560 -malloc_limit_mb=2048 \
        -print_final_stats=1 -artifact_prefix="$build/crashes/$t/" \
        "$build/corpus/$t" "$root/fuzz/corpus/$t" >"$build/$t.log" 2>&1 &
    pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
    t="${targets[$i]}"
    rc=0
    wait "${pids[$i]}" || rc=$?
    last="$(grep -E '^#[0-9]+' "$build/$t.log" | tail -n 1)"
    execs="$(grep -E '^stat::average_exec_per_sec' "$build/$t.log" | awk '{print $2}')"
    crashes="$(find "$build/crashes/$t" -type f | wc -l)"
    printf '%-16s exit %d  %s/s  corpus %s  cov %s  ft %s  artifacts %s\n' "$t" "$rc" "${execs:-?}" \
        "$(sed -nE 's/.*corp: ([0-9]+\/[0-9a-zA-Z]+).*/\1/p' <<<"$last")" \
        "$(sed -nE 's/.*cov: ([0-9]+).*/\1/p' <<<"$last")" \
        "$(sed -nE 's/.*ft: ([0-9]+).*/\1/p' <<<"$last")" "$crashes"
    if [ "$rc" -ne 0 ] || [ "$crashes" -ne 0 ]; then
        status=1
        grep -E 'ERROR|SUMMARY|runtime error' "$build/$t.log" | head -n 5 | sed 's/^/    /'
    fi
done
exit "$status"
