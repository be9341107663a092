// The document load, then every insights reader over it: the Rich header,
// debug, TLS and CLR directories, version resource and manifest, suspicious
// strings, block and section entropy, the image digest, ssdeep and TLSH;
// the .NET metadata read on first use after the file is closed, its TypeRef
// hash and obfuscation hints.
#include <QString>

#include "fuzz/fuzz_file.h"
#include "analysis/dotnet_summary.h"
#include "analysis/insights.h"
#include "analysis/typeref_hash.h"
#include "model/pe_parser.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lumen::fuzz::silence_stdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static lumen::fuzz::FuzzFile file;
    const QString path = QString::fromStdString(file.write(data, size));
    try {
        lumen::PEParser parser(path);
        lumen::Insights in = lumen::compute_insights(parser);
        in.take_pending(true);
        if (in.ssdeep.value.isEmpty()) __builtin_trap();
        if (in.entropy.sections.size() != parser.sections().size()) __builtin_trap();
        if (in.tls && in.tls->callbacks.size() > qsizetype(lumen::kMaxTlsCallbacks)) __builtin_trap();
        if (in.debug.size() > qsizetype(lumen::kMaxDebugEntries)) __builtin_trap();
        if (in.rich && in.rich->decoded.size() % 8 != 0) __builtin_trap();
        parser.close();
        const dotnet::Metadata& md = in.dotnet->metadata();
        if (md.present && !in.dotnet->managed()) __builtin_trap();
        if (lumen::typeref_hash(md).isEmpty() != md.type_refs.empty()) __builtin_trap();
        lumen::obfuscation_hints(md);
        // The insights are a function of the document: closed, it gives the same.
        lumen::Insights closed = lumen::compute_insights(parser);
        closed.take_pending(true);
        if (closed.debug.size() != in.debug.size() || bool(closed.tls) != bool(in.tls) ||
            bool(closed.clr) != bool(in.clr) || closed.rich_hash.value != in.rich_hash.value ||
            bool(closed.version) != bool(in.version) || closed.notes != in.notes ||
            closed.authenticode_sha256.value != in.authenticode_sha256.value)
            __builtin_trap();
    } catch (const lumen::PEParseError&) {
    }
    return 0;
}
