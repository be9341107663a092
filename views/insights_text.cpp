/*
 * Turns the analysis results in Insights into plain text blocks, one function for each block. The
 * functions only read their argument and return a string ending in a newline, so they can be
 * called in any order. Absent data is written out as a line such as "none" or a reason in
 * parentheses, so the reader can tell it from an omitted section. The entropy and
 * suspicious-string texts depend on work that may still be running and return a placeholder while
 * pending_image is set.
 */
#include "views/insights_text.h"

#include <QDateTime>
#include <QStringList>
#include <algorithm>

#include "analysis/rich_products.h"
#include "analysis/header_names.h"
#include "core/format.h"
#include "views/box_text.h"

namespace lumen {
namespace {

// A filled missing field wins over the value and is shown in parentheses: a reason of "no imports"
// prints as "(no imports)".
QString value_or_reason(const Fingerprint& f) {
    return f.missing.isEmpty() ? f.value : QStringLiteral("(%1)").arg(f.missing);
}

QString hex32(uint32_t value) { return hex_address(value); }

// Reads the stamp as seconds since 1970 and shows it in the local time zone, so the date text can
// differ between machines. The raw number beside it does not. Widening to 64 bits keeps stamps
// above 2^31 as later dates instead of negative ones.
QString stamp_text(uint32_t seconds) {
    return QStringLiteral("%1 (%2)").arg(local_time_text(QDateTime::fromSecsSinceEpoch(qint64(seconds), Qt::LocalTime)),
                                         hex32(seconds));
}

void add_rich(QStringList& lines, const std::optional<RichHeader>& rich) {
    if (!rich) {
        lines << QStringLiteral("Rich header: none");
        return;
    }
    // The computed checksum is printed only when the two disagree; otherwise it would add nothing.
    lines << QStringLiteral("Rich header at %1: XOR key %2, checksum %3")
                 .arg(hex_address(rich->offset), hex32(rich->key),
                      rich->checksum_consistent()
                          ? QStringLiteral("consistent")
                          : QStringLiteral("inconsistent (computed %1)").arg(hex32(rich->computed_checksum)));
    lines << QStringLiteral("  Product ID  Build   Count");
    for (const RichEntry& e : rich->entries) {
        // The product identifier is padded to four hex digits, so 0x5d prints as 0x005D. Build and
        // count are right-aligned to 5 and 6 places to stay under the headings.
        QString line = QStringLiteral("  0x%1      %2  %3")
                           .arg(QString::number(e.product_id, 16).toUpper().rightJustified(4, QLatin1Char('0')))
                           .arg(e.build, 5)
                           .arg(e.count, 6);
        // The tool behind the identifier, from the product table.
        if (const RichProduct* product = rich_products().find(e.product_id))
            line += QStringLiteral("  ") + product->display();
        lines << line;
    }
}

// Adds one line per entry, plus an indented line with the PDB path, GUID and age for an entry that
// has CodeView data.
void add_debug(QStringList& lines, const QList<DebugEntry>& entries) {
    if (entries.isEmpty()) {
        lines << QStringLiteral("Debug directory: none");
        return;
    }
    lines << QStringLiteral("Debug directory: %1 entries").arg(entries.size());
    for (const DebugEntry& e : entries) {
        lines << QStringLiteral("  %1, time stamp %2, %3 bytes").arg(e.type_name(), stamp_text(e.time_date_stamp)).arg(e.size_of_data);
        if (e.codeview)
            lines << QStringLiteral("    PDB %1, GUID %2, age %3").arg(e.codeview->pdb_path, e.codeview->guid).arg(e.codeview->age);
    }
}

void add_tls(QStringList& lines, const std::optional<TlsInfo>& tls) {
    if (!tls) {
        lines << QStringLiteral("TLS directory: none");
        return;
    }
    // The end address is printed as stored, without the subtraction that raw_range_text does. The
    // last placeholder becomes empty when the callback list ended properly.
    lines << QStringLiteral("TLS directory: data %1-%2, callbacks at %3, %4 callbacks%5")
                 .arg(hex_address(tls->start_of_raw_data), hex_address(tls->end_of_raw_data),
                      hex_address(tls->address_of_callbacks))
                 .arg(tls->callbacks.size())
                 .arg(tls->callbacks_cut ? QStringLiteral(" (list not terminated inside its section)") : QString());
    for (const uint64_t address : tls->callbacks) lines << QStringLiteral("  %1").arg(hex_address(address));
}

void add_clr(QStringList& lines, const std::optional<ClrInfo>& clr) {
    if (!clr) {
        lines << QStringLiteral("CLR header: none (not a .NET image)");
        return;
    }
    const QStringList flags = clr->flag_names();
    // The flags are always given as a raw number, with the known names after it, so bits without a
    // name stay visible.
    lines << QStringLiteral("CLR header: runtime %1.%2, metadata version %3, flags %4%5")
                 .arg(clr->major_runtime_version)
                 .arg(clr->minor_runtime_version)
                 .arg(clr->metadata_version.isEmpty() ? QStringLiteral("(unreadable)") : clr->metadata_version,
                      hex32(clr->flags),
                      flags.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(flags.join(QStringLiteral(", "))));
}

}  // namespace

QString raw_range_text(uint64_t offset, uint64_t size) {
    // Handled first because an empty range has no last byte: offset + size - 1 would lie before
    // the start, and at offset 0 it would wrap around to the largest 64-bit number.
    if (size == 0) return QStringLiteral("(none)");
    // Both ends are inclusive: offset 0x400 with size 0x200 gives 0x400 and 0x5FF.
    return QStringLiteral("%1-%2").arg(hex_address(offset), hex_address(offset + size - 1));
}

QString fingerprints_text(const Insights& in) {
    return QStringLiteral("imphash:      %1\nRich hash:    %2\nssdeep:       %3\nTLSH:         %4\n"
                          "Authenticode: %5 (SHA-256 image digest)\n")
        .arg(value_or_reason(in.imphash), value_or_reason(in.rich_hash), value_or_reason(in.ssdeep),
             value_or_reason(in.tlsh), value_or_reason(in.authenticode_sha256));
}

QString build_text(const Insights& in) {
    QStringList lines;
    // Each helper appends at least one line even when its structure is absent, so the four parts
    // appear in this fixed order for every file.
    add_rich(lines, in.rich);
    add_debug(lines, in.debug);
    add_tls(lines, in.tls);
    add_clr(lines, in.clr);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString version_manifest_text(const Insights& in) {
    QStringList lines;
    if (!in.version) {
        lines << QStringLiteral("Version resource: none");
    } else {
        lines << QStringLiteral("File version:    %1").arg(in.version->file_version.value_or(QStringLiteral("(none)")));
        lines << QStringLiteral("Product version: %1").arg(in.version->product_version.value_or(QStringLiteral("(none)")));
        // The fixed block is optional on its own: a version resource can have strings without it,
        // and then the flag, OS and type lines are left out.
        if (const auto& fixed = in.version->fixed) {
            const HeaderNames& names = header_names();
            // The mask says which flag bits are valid. With flags 0x3 and mask 0x1, only bit 0x1
            // is named.
            const QStringList flags = flag_names(names.version_file_flags, fixed->file_flags & fixed->file_flags_mask);
            lines << QStringLiteral("File flags:      %1").arg(flags.isEmpty() ? QStringLiteral("(none)") : flags.join(QStringLiteral(", ")));
            lines << QStringLiteral("File OS:         %1").arg(version_os_names(fixed->file_os).join(QStringLiteral(", ")));
            lines << QStringLiteral("File type:       %1").arg(value_name(names.version_file_type, fixed->file_type));
        }
        if (!in.version->translations.isEmpty()) {
            QStringList keys;
            for (const VersionTranslation& t : in.version->translations) keys << t.key();
            lines << QStringLiteral("Translations:    %1").arg(keys.join(QStringLiteral(", ")));
        }
        // The U.S. English or neutral table first, then the others in
        // resource order, each whole.
        const QString preferred = in.version->preferred_table();
        QStringList tables = in.version->tables();
        // The preferred table is taken out before the "Other" line is written and put back in
        // front afterwards. For tables A, B, C with B preferred, that line lists A and C, and the
        // contents follow as B, A, C.
        tables.removeOne(preferred);
        if (!tables.isEmpty()) lines << QStringLiteral("Other StringFileInfo tables: %1").arg(tables.join(QStringLiteral(", ")));
        // Without this test, a resource that has no preferred table would get a heading with no
        // name.
        if (!preferred.isEmpty()) tables.prepend(preferred);
        for (const QString& table : tables) {
            lines << QStringLiteral("StringFileInfo %1:").arg(table);
            // Goes through all strings once per table and keeps those that belong to it, so
            // strings stay in their stored order within a table.
            for (const VersionString& s : in.version->strings)
                if (s.table == table) lines << QStringLiteral("  %1: %2").arg(s.key, s.value);
        }
    }
    if (!in.manifest) {
        lines << QStringLiteral("Manifest: none");
    } else {
        lines << QStringLiteral("Manifest: requestedExecutionLevel %1")
                     .arg(in.manifest->requested_execution_level.isEmpty() ? QStringLiteral("(not set)")
                                                                           : in.manifest->requested_execution_level);
        lines << box_text(*in.manifest);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString being_computed_text() { return QStringLiteral("(being computed)"); }

QString entropy_text(const Insights& in) {
    // The entropy results are not read while the image is still pending, so unfinished numbers
    // cannot pass for real ones.
    if (in.pending_image) return being_computed_text() + QLatin1Char('\n');
    QStringList lines;
    // Columns are separated by tabs. The overlay row further down fills just the first two, as no
    // entropy is printed for it.
    lines << QStringLiteral("Section\tRaw range\tEntropy\tWarning");
    for (const SectionEntropy& s : in.entropy.sections)
        lines << QStringLiteral("%1\t%2\t%3\t%4")
                     .arg(s.name, raw_range_text(s.raw_offset, s.raw_size), fixed_decimals(s.entropy, 2),
                          s.writable_executable ? QStringLiteral("writable and executable") : QString());
    if (in.entropy.overlay)
        lines << QStringLiteral("Overlay\t%1").arg(raw_range_text(in.entropy.overlay->offset, in.entropy.overlay->size));
    lines << QStringLiteral("Block entropy (%1-byte blocks):").arg(in.entropy.block_size);
    // A block's offset is its index times the block size: block 3 of 4096-byte blocks starts at
    // 0x3000. The index is widened first so that the product is computed in 64 bits.
    for (qsizetype i = 0; i < in.entropy.blocks.size(); ++i)
        lines << QStringLiteral("%1\t%2").arg(hex_address(uint64_t(i) * in.entropy.block_size),
                                             fixed_decimals(in.entropy.blocks[i], 3));
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString suspicious_strings_text(const Insights& in) {
    if (in.pending_image) return being_computed_text() + QLatin1Char('\n');
    QStringList lines;
    // Goes through every kind in enum order and prints its title and count even when the count is
    // zero.
    for (size_t k = 0; k < size_t(SuspiciousKind::Count); ++k) {
        const SuspiciousGroup& g = in.suspicious.groups[k];
        lines << QStringLiteral("%1 (%2)").arg(suspicious_kind_title(SuspiciousKind(k))).arg(g.count);
        // Limited both by the strings actually held and by the listing cap, so the loop cannot run
        // past the end of a short group.
        const qsizetype listed = std::min(g.strings.size(), kSuspiciousListedPerKind);
        for (qsizetype i = 0; i < listed; ++i) {
            const StringEntry& s = g.strings.at(i);
            // A string without a file offset of its own shows its plain offset in both places. The
            // section is padded to nine characters but not cut, so a longer name pushes the value
            // to the right. All four fields go into one arg call, so a "%1" inside the string is
            // printed as it is.
            lines << QStringLiteral("  %1  %2  %3  %4")
                         .arg(hex_address(s.offset), QStringLiteral("file ") + hex_address(s.file_offset.value_or(s.offset)),
                              s.section.leftJustified(9), s.value);
        }
        // The remainder is taken from the full count, not from the strings held: a count of 50
        // with 20 listed reports 30 more.
        if (g.count > listed) lines << QStringLiteral("  ... %1 more not listed").arg(g.count - listed);
    }
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString loader_notes_text(const Insights& in) {
    // An empty list gets a visible placeholder, as joining it would leave a bare newline.
    if (in.notes.isEmpty()) return QStringLiteral("(none)\n");
    return in.notes.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

QString mitigations_text(const Insights& in) {
    if (in.mitigations.isEmpty()) return QStringLiteral("(none)\n");
    qsizetype name_width = 0;
    // The first pass finds the longest name, plus one for the colon added below. If that name has
    // 8 characters the width is 9, and "abc:" is padded with five spaces so that the states line
    // up.
    for (const MitigationEntry& m : in.mitigations) name_width = std::max(name_width, m.name.size() + 1);
    QStringList lines;
    for (const MitigationEntry& m : in.mitigations)
        lines << QStringLiteral("%1 %2  %3")
                     .arg((m.name + QLatin1Char(':')).leftJustified(name_width), m.state.leftJustified(14), m.reason);
    return lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
}

}  // namespace lumen
