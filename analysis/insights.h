// What the Insights tab shows about a document: fingerprints, build facts,
// version and manifest, the entropy map, suspicious strings and loader notes.
// Computed once from the document by plain functions; the values outlive it.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>

#include "model/clr_header.h"
#include "model/data_directories.h"
#include "model/debug_directory.h"
#include "model/dotnet_metadata.h"
#include "model/manifest.h"
#include "analysis/entropy_map.h"
#include "analysis/fuzzy_digest_job.h"
#include "analysis/image_insights_job.h"
#include "analysis/signature_trust.h"
#include "model/rich_header.h"
#include "analysis/suspicious_strings.h"
#include "model/tls_directory.h"
#include "model/version_info.h"

namespace lumen {

class PEContents;
class PEParser;

// A value, or the reason it cannot exist ("no imports", ...).
struct Fingerprint {
    QString value;
    QString missing;
};

struct Insights {
    Fingerprint imphash;
    Fingerprint rich_hash;
    Fingerprint ssdeep;
    Fingerprint tlsh;
    Fingerprint authenticode_sha256;

    std::optional<RichHeader> rich;
    QList<DebugEntry> debug;
    std::optional<TlsInfo> tls;
    std::optional<ClrInfo> clr;
    // The .NET metadata, read on first use; for the .NET box and the TypeRef hash.
    std::shared_ptr<const DotnetMetadata> dotnet;

    std::optional<VersionInfo> version;
    std::optional<ManifestInfo> manifest;

    EntropyMap entropy;
    SuspiciousStrings suspicious;
    QStringList notes;
    // The exploit mitigations the image asks for, one each.
    QList<MitigationEntry> mitigations;
    // The signatures with their verdicts and the PE checksum; nothing while
    // the image values are being computed (or when they were stopped).
    std::optional<SignatureTrust> trust;

    // While ssdeep and TLSH are still being computed: the job computing them
    // (their fingerprints then say "being computed").
    std::shared_ptr<const FuzzyDigestJob> pending_fuzzy;
    // While the values that take time in proportion to the file (the image
    // digest, the section and block entropy, the suspicious strings) are
    // still being computed: the job computing them. The digest then says
    // "being computed", and the entropy map and the groups are empty.
    std::shared_ptr<const ImageInsightsJob> pending_image;
    // Takes what the pending jobs have finished, or waits for them with
    // `wait`. True when nothing is pending any more.
    bool take_pending(bool wait);
};

// Everything above for `document`, closed or not: a function of what it
// holds. ssdeep and TLSH are taken when their job has them already; else
// they are left pending, computed at normal priority for a caller that waits
// for them with take_pending(true).
Insights compute_insights(const PEParser& document);
// The same, with the signatures checked against `options`; ssdeep and TLSH
// are taken from `fuzzy` and the image-wide values from `image` when a
// caller started them already (image_insight_inputs() of the same document
// and options).
Insights compute_insights(const PEParser& document, const signatures::VerifyOptions& options,
                          std::shared_ptr<const FuzzyDigestJob> fuzzy = nullptr,
                          std::shared_ptr<const ImageInsightsJob> image = nullptr);

// What the image-wide values are computed from, for a job a caller starts
// as soon as the contents are read.
ImageInsightInputs image_insight_inputs(const PEContents& document, const signatures::VerifyOptions& options);

// The same, except that the image-wide values are left pending: they are
// computed on a pooled thread from data the document shares, so the caller
// goes on at once and may close or destroy the document meanwhile. The
// image-wide values' job runs below normal priority, for a window that shows
// them when they come and never waits for them; ssdeep and TLSH, which the
// tab shows a moment after the open, run at normal priority (taken from
// `fuzzy` when the caller started them already, during the load). Dropping
// every copy of the result tells the jobs to stop.
Insights start_insights(const PEParser& document, std::shared_ptr<const FuzzyDigestJob> fuzzy = nullptr);
Insights start_insights(const PEParser& document, const signatures::VerifyOptions& options,
                        std::shared_ptr<const FuzzyDigestJob> fuzzy = nullptr);

}  // namespace lumen
