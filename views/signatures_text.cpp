/*
 * Turns the results of a signature check into plain text, one value a line. signatures_text builds
 * the whole report: it starts with the block from signature_verdicts_text, which ends with the
 * line from checksum_text, then adds the general notes and a section for each signature through
 * add_signature. The helpers append to one QStringList passed by reference, so the order of the
 * calls is the order of the lines. Both loops number signatures by their place in the same list,
 * so a verdict and its section carry the same title.
 */
#include "views/signatures_text.h"

#include <QStringList>

namespace lumen {
namespace {

QString text(const std::string& s) { return QString::fromStdString(s); }

// The digits are upper-cased before the prefix goes on, so the x stays small, and zeros fill them
// to the eight a 32-bit value can need: 0x1a2b gives 0x00001A2B.
QString hex32(uint32_t value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

QString yes_no(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

// The title counts from 1 while index counts from 0: index 0 with SHA-256 and nesting 1 gives
// "Signature 1 (SHA-256, nested)". An empty algorithm name shows as unreadable.
QString signature_title(const signatures::Signature& sig, size_t index) {
    QString what = sig.digest_algorithm.empty() ? QStringLiteral("unreadable") : text(sig.digest_algorithm);
    if (sig.nesting > 0) what += QStringLiteral(", nested");
    return QStringLiteral("Signature %1 (%2)").arg(index + 1).arg(what);
}

// "  Name:   value", the values of every level in one column.
void add_value(QStringList& lines, int indent, const QString& name, const QString& value) {
    // The column is counted from the start of the line, indent included, so values at indents 2
    // and 4 line up. The longest name here, "Timestamp authority", takes 2 + 19 + 1 = 22
    // characters and leaves one space; a longer one would push its value out of the column, since
    // leftJustified pads but does not cut.
    constexpr int kValueColumn = 23;
    lines << (QString(indent, QLatin1Char(' ')) + name + QLatin1Char(':')).leftJustified(kValueColumn) + value;
}

void add_certificate(QStringList& lines, const QString& title, const signatures::CertificateInfo& c) {
    lines << QStringLiteral("  ") + title;
    add_value(lines, 4, QStringLiteral("Subject"), text(c.subject));
    add_value(lines, 4, QStringLiteral("Issuer"), text(c.issuer));
    add_value(lines, 4, QStringLiteral("Serial"), text(c.serial));
    add_value(lines, 4, QStringLiteral("Not before"), text(c.not_before));
    add_value(lines, 4, QStringLiteral("Not after"), text(c.not_after));
    add_value(lines, 4, QStringLiteral("SHA-1"), text(c.sha1));
    add_value(lines, 4, QStringLiteral("SHA-256"), text(c.sha256));
    // A key size of zero or less is left out, leaving the algorithm name alone.
    add_value(lines, 4, QStringLiteral("Key"),
              c.key_bits > 0 ? QStringLiteral("%1 %2 bits").arg(text(c.key_algorithm)).arg(c.key_bits)
                             : text(c.key_algorithm));
}

QString trust_text(const signatures::Signature& sig) {
    switch (sig.trust) {
    case signatures::TrustState::trusted: return QStringLiteral("reaches a trusted root");
    case signatures::TrustState::untrusted: return text(sig.trust_detail);
    // Leaves the switch for the return below, where the presence of a signer tells apart the two
    // reasons for an unchecked chain.
    case signatures::TrustState::not_checked: break;
    }
    return sig.signer ? QStringLiteral("not checked (no trust store)") : QStringLiteral("not checked (no signer)");
}

void add_signature(QStringList& lines, const signatures::Signature& sig, size_t index) {
    lines << signature_title(sig, index);
    add_value(lines, 2, QStringLiteral("Verdict"), text(sig.verdict()));
    add_value(lines, 2, QStringLiteral("Certificate entry"),
              QStringLiteral("%1 at offset 0x%2").arg(sig.table_entry).arg(QString::number(sig.entry_offset, 16).toUpper()));
    add_value(lines, 2, QStringLiteral("Signer"),
              sig.signer ? text(sig.signer->subject) : QStringLiteral("(not in the certificate bag)"));
    add_value(lines, 2, QStringLiteral("Digest algorithm"), text(sig.digest_algorithm));
    add_value(lines, 2, QStringLiteral("Signed digest"), text(sig.signed_digest));
    add_value(lines, 2, QStringLiteral("Computed digest"),
              sig.computed_digest ? text(*sig.computed_digest) : QStringLiteral("(not computed)"));
    add_value(lines, 2, QStringLiteral("Digest matches"), yes_no(sig.digest_matches));
    // Yes needs both checks to hold; if either fails the line says no, without telling which.
    add_value(lines, 2, QStringLiteral("Signer verifies"), yes_no(sig.signer_verifies && sig.message_digest_matches));
    if (sig.program_name) add_value(lines, 2, QStringLiteral("Program name"), text(*sig.program_name));
    if (sig.program_url) add_value(lines, 2, QStringLiteral("Program URL"), text(*sig.program_url));
    if (sig.timestamp) {
        const signatures::Timestamp& ts = *sig.timestamp;
        const QString kind = ts.kind == signatures::Timestamp::Kind::rfc3161 ? QStringLiteral("RFC 3161 timestamp")
                                                                             : QStringLiteral("counter-signature");
        // The three strings go in through one arg call, which fills the placeholders in a single
        // pass, so a % in the time text is not taken for another placeholder.
        add_value(lines, 2, QStringLiteral("Signing time"),
                  QStringLiteral("%1 (%2, %3)")
                      .arg(ts.time ? text(*ts.time) : QStringLiteral("(none)"), kind,
                           ts.verifies ? QStringLiteral("verifies") : QStringLiteral("does not verify")));
        add_value(lines, 2, QStringLiteral("Timestamp authority"),
                  ts.authority_subject.empty() ? QStringLiteral("(not found)") : text(ts.authority_subject));
        add_value(lines, 2, QStringLiteral("Timestamp chain"),
                  ts.trust == signatures::TrustState::trusted     ? QStringLiteral("reaches a trusted root")
                  : ts.trust == signatures::TrustState::untrusted ? text(ts.trust_detail)
                                                                  : QStringLiteral("not checked"));
    } else {
        add_value(lines, 2, QStringLiteral("Signing time"), QStringLiteral("(not timestamped)"));
    }
    add_value(lines, 2, QStringLiteral("Chain"), trust_text(sig));
    for (const std::string& note : sig.notes) add_value(lines, 2, QStringLiteral("Note"), text(note));
    if (sig.timestamp)
        for (const std::string& note : sig.timestamp->notes) add_value(lines, 2, QStringLiteral("Note"), text(note));
    // The bag, the signer's certificate (found there) marked.
    for (size_t i = 0; i < sig.certificates.size(); ++i) {
        // Matched by SHA-256 rather than by position, so the bag may be in any order and each copy
        // of the signer's certificate is marked; without a signer none is.
        const bool is_signer = sig.signer && sig.signer->sha256 == sig.certificates[i].sha256;
        add_certificate(lines,
                        QStringLiteral("Certificate %1 of %2%3")
                            .arg(i + 1)
                            .arg(sig.certificates.size())
                            .arg(is_signer ? QStringLiteral(" (signer)") : QString()),
                        sig.certificates[i]);
    }
}

}  // namespace

QString checksum_text(const SignatureTrust& trust) {
    if (!trust.checksum) return QStringLiteral("PE checksum: could not be computed");
    const pecoff::ChecksumStatus& c = *trust.checksum;
    using State = pecoff::ChecksumStatus::State;
    return QStringLiteral("PE checksum: stored %1, computed %2 (%3)")
        .arg(hex32(c.stored), hex32(c.computed),
             c.state == State::not_set   ? QStringLiteral("not set")
             : c.state == State::matches ? QStringLiteral("matches")
                                         : QStringLiteral("differs"));
}

QString signature_verdicts_text(const SignatureTrust& trust) {
    QStringList lines;
    const auto& all = trust.signatures.signatures;
    // No signatures at all and a table with nothing readable get different lines; the checksum
    // line follows in either case.
    if (!trust.signatures.present) lines << QStringLiteral("Not signed");
    else if (all.empty()) lines << QStringLiteral("Certificate table holds no readable signature");
    for (size_t i = 0; i < all.size(); ++i)
        lines << signature_title(all[i], i) + QStringLiteral(": ") + text(all[i].verdict());
    lines << checksum_text(trust);
    return lines.join(QLatin1Char('\n'));
}

QString signatures_text(const SignatureTrust& trust) {
    // The verdict block enters as one list element with line breaks inside; join only adds the
    // break after it.
    QStringList lines{signature_verdicts_text(trust)};
    for (const std::string& note : trust.signatures.notes) lines << QStringLiteral("Note: ") + text(note);
    const auto& all = trust.signatures.signatures;
    for (size_t i = 0; i < all.size(); ++i) {
        lines << QString();
        add_signature(lines, all[i], i);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace lumen
