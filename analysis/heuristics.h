// Quick judgements over the parsed file: data appended after the last section,
// packer and protector signs, and the presence of an Authenticode signature.
// They read the section table, the import directory and the certificate table
// as stored, keep no state and never fail towards their caller.
#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>

#include "pecoff/pe_file.h"

namespace lumen {

// Bytes after the greatest end of any section's raw data.
struct OverlayInfo {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// What is known of the signature without decoding it: only `is_signed` and
// `signer` are ever filled.
struct CertificateInfo {
    bool is_signed = false;
    bool valid = false;
    QString signer = QStringLiteral("Not signed");
    QString issuer;
    QString serial;
    QString valid_from;
    QString valid_to;
    QString algorithm;
};

// The overlay of the file at `filepath` (measured now), or nothing when the
// file ends at or before the greatest raw-data end, or cannot be measured.
std::optional<OverlayInfo> detect_overlay(const pecoff::PEFile& pe, const QString& filepath);

// Packer and protector labels in a fixed order; never empty.
QStringList identify_packer(const pecoff::PEFile& pe, double entropy);

CertificateInfo parse_certificate(const pecoff::PEFile& pe);

}  // namespace lumen
