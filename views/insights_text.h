// The plain text of each Insights group, as the tab shows it and as its
// "Copy" button puts it on the clipboard.
#pragma once

#include <QString>

#include "analysis/insights.h"

namespace lumen {

QString fingerprints_text(const Insights& insights);
QString build_text(const Insights& insights);
QString version_manifest_text(const Insights& insights);
// The section table and the block entropy, one line each.
QString entropy_text(const Insights& insights);
// Each kind's count and its first kSuspiciousListedPerKind strings: a text
// box lays out and keeps every line it holds (some 700 bytes each), and the
// 60,000 a hostile file fills the kinds with would take 40 MB. The Strings
// tab lists them all.
constexpr qsizetype kSuspiciousListedPerKind = 1000;
QString suspicious_strings_text(const Insights& insights);
QString loader_notes_text(const Insights& insights);
// One line per mitigation: its name, "on", "off" or "not applicable", and why.
QString mitigations_text(const Insights& insights);

// What a box or the entropy map shows while its values are being computed.
QString being_computed_text();

// "0x00001000-0x00001FFF", or "(none)" for an empty range.
QString raw_range_text(uint64_t offset, uint64_t size);

}  // namespace lumen
