/*
 * Shows what lies after the last section of a PE file, which packers are suspected and whether the
 * file is signed, and saves the overlay on request. Both analyze functions record where the bytes
 * come from and then share one display routine. That routine stores the overlay's range and the
 * signature summary, which the extract button and show_signature_details use later, so an analysis
 * has to come before either has any effect. Overlay bytes of a file on disk are not kept: they are
 * read again when the user extracts them.
 */
#include "views/advanced_analysis_widget.h"

#include "core/shared_bytes.h"

#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <new>

#include "analysis/overlay_parts.h"
#include "ui/file_writer.h"
#include "ui/ui_services.h"
#include "views/signatures_text.h"
#include "core/format.h"

namespace lumen {
namespace {

const QString GREEN = QStringLiteral("color: #00ff00;");
const QString ORANGE = QStringLiteral("color: #ff6600;");
const QString ORANGE_BOLD = QStringLiteral("color: #ff6600; font-weight: bold;");

// Setting a style sheet re-polishes the widget even when it is the same, and
// each load sets these: only a change is applied.
void restyle(QWidget* widget, const QString& style) {
    if (widget->styleSheet() != style) widget->setStyleSheet(style);
}

// Bytes as kilobytes with exactly two decimals, rounded to nearest with ties
// to even, computed in integers so that no tie is lost to binary fractions.
QString kilobytes_two_decimals(uint64_t bytes) {
    // hundredths = bytes * 100 / 1024 = bytes * 25 / 256, split to avoid overflow.
    uint64_t hundredths = (bytes / 256) * 25;
    const uint64_t rest = (bytes % 256) * 25;
    hundredths += rest / 256;
    const uint64_t remainder = rest % 256;
    // 128 of 256 is an exact half and goes to the even neighbour: 128 bytes stay at 12 hundredths
    // (0.12), while 384 bytes go from 37 to 38 (0.38).
    if (remainder > 128 || (remainder == 128 && hundredths % 2 == 1)) ++hundredths;
    return QStringLiteral("%1.%2").arg(hundredths / 100).arg(hundredths % 100, 2, 10, QLatin1Char('0'));
}

QString overlay_part_name(OverlayPart::Kind kind) {
    switch (kind) {
    case OverlayPart::Kind::certificate_table: return QStringLiteral("the certificate table (signature)");
    case OverlayPart::Kind::symbol_table: return QStringLiteral("the COFF symbol and string table");
    }
    // Reached only by a value outside the enumeration. With no default in the switch, compilers
    // that check enumerators can point out a new kind that has no name here.
    return {};
}

// One line per part: "• the certificate table (signature) at 0x00012000, 6,008 bytes".
QString overlay_parts_text(const QList<OverlayPart>& parts) {
    QStringList lines;
    for (const OverlayPart& part : parts)
        lines.append(QStringLiteral("• %1 at %2, %3 bytes")
                         .arg(overlay_part_name(part.kind), hex_address(part.offset), with_thousands(part.size)));
    return lines.join(QLatin1Char('\n'));
}

QTextEdit* read_only_text_box() {
    auto* box = new QTextEdit;
    box->setReadOnly(true);
    box->setMaximumHeight(150);
    return box;
}

// Up to `size` bytes at `offset` of the file at `path`, fewer when the file now
// ends earlier; only what is there is held in memory. Returns the failure's
// description through `error`.
std::optional<QByteArray> read_range(const QString& path, uint64_t offset, uint64_t size, QString& error) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = file.errorString();
        return std::nullopt;
    }
    const qint64 file_size = file.size();
    // The comparison comes before the subtraction, which would otherwise wrap around in unsigned
    // arithmetic when the offset lies past the end. With a file of 1,000 bytes, offset 900 and
    // size 200, available is 100 and so is wanted.
    const uint64_t available =
        file_size > 0 && uint64_t(file_size) > offset ? uint64_t(file_size) - offset : 0;
    const uint64_t wanted = std::min(size, available);
    QByteArray bytes;
    // An empty array is a success and differs from nullopt, which stands for failure with error
    // set.
    if (wanted == 0) return bytes;
    if (!file.seek(qint64(offset))) {
        error = file.errorString();
        return std::nullopt;
    }
    // The size comes from the file and can be very large, so a failed allocation is turned into an
    // ordinary error for the caller to show.
    try {
        bytes.resize(qsizetype(wanted));
    } catch (const std::bad_alloc&) {
        error = QStringLiteral("Not enough memory for %1 bytes").arg(with_thousands(wanted));
        return std::nullopt;
    }
    qint64 done = 0;
    // One read may return fewer bytes than asked for, so reading goes on from done until the
    // buffer is full or the file ends.
    while (done < bytes.size()) {
        const qint64 got = file.read(bytes.data() + done, bytes.size() - done);
        if (got < 0) {
            error = file.errorString();
            return std::nullopt;
        }
        if (got == 0) break;  // the file shrank while reading
        done += got;
    }
    // Drops the tail that was never filled when the file ended early.
    bytes.truncate(qsizetype(done));
    return bytes;
}

}  // namespace

AdvancedAnalysisWidget::AdvancedAnalysisWidget(QWidget* parent) : QWidget(parent) { setup_ui(); }

void AdvancedAnalysisWidget::setup_ui() {
    // Widgets below are created without a parent; adding them to layouts gives them one, and Qt
    // deletes them along with this widget.
    auto* layout = new QVBoxLayout(this);

    auto* overlay_group = new QGroupBox(QStringLiteral("Overlay Detection"));
    auto* overlay_layout = new QVBoxLayout(overlay_group);
    overlay_label = new QLabel(QStringLiteral("No overlay detected"));
    overlay_label->setWordWrap(true);
    overlay_layout->addWidget(overlay_label);
    extract_overlay_btn = new QPushButton(QStringLiteral("Extract Overlay..."));
    // Stays disabled until an analysis finds an overlay to save.
    extract_overlay_btn->setEnabled(false);
    connect(extract_overlay_btn, &QPushButton::clicked, this, &AdvancedAnalysisWidget::extract_overlay);
    overlay_layout->addWidget(extract_overlay_btn);
    layout->addWidget(overlay_group);

    auto* packer_group = new QGroupBox(QStringLiteral("Packer/Protector Detection"));
    auto* packer_layout = new QVBoxLayout(packer_group);
    packer_list = read_only_text_box();
    packer_layout->addWidget(packer_list);
    wrappers_label = new QLabel;
    wrappers_label->setWordWrap(true);
    wrappers_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    wrappers_label->hide();
    packer_layout->addWidget(wrappers_label);
    layout->addWidget(packer_group);

    auto* cert_group = new QGroupBox(QStringLiteral("Digital Signature"));
    auto* cert_layout = new QVBoxLayout(cert_group);
    cert_text = read_only_text_box();
    cert_layout->addWidget(cert_text);
    layout->addWidget(cert_group);

    layout->addStretch();
}

void AdvancedAnalysisWidget::analyze(const pecoff::PEFile& pe, const QString& path, double entropy) {
    filepath = path;
    // An empty image_ is what tells extract_overlay to read from filepath, so an image left from
    // an earlier load has to go.
    image_.clear();
    show_analysis(pe, read_overlay(pe, path), entropy);
}

void AdvancedAnalysisWidget::analyze_image(const pecoff::PEFile& pe, const QString& name, const QByteArray& image,
                                           double entropy) {
    // Here filepath is only a name: while image_ holds bytes, extraction takes them from there and
    // does not open a file.
    filepath = name;
    // QByteArray shares its data between copies, so keeping the image does not duplicate its
    // bytes.
    image_ = image;
    show_analysis(pe, read_overlay(pe, uint64_t(image.size())), entropy);
}

// Only bytes beyond the certificate table and the COFF symbol tables are
// the overlay warned about and saved; those tables are named instead.
void AdvancedAnalysisWidget::show_analysis(const pecoff::PEFile& pe, const OverlayReading& reading, double entropy) {
    // Assigned on each load, also when there is no overlay, so a range from the previous file
    // cannot be extracted. Three outcomes follow: unexplained bytes give the warning and enable
    // the button, known tables alone are listed in green, and neither means the file ends at its
    // last section.
    overlay_data = reading.unexplained;
    if (overlay_data) {
        QString text = QStringLiteral("✓ Overlay detected!\nOffset: %1\nSize: %2 bytes (%3 KB)\n\n"
                                      "This data exists after the last PE section.\n"
                                      "Could be: installer data, resources, or malicious payload.")
                           .arg(hex_address(overlay_data->offset), with_thousands(overlay_data->size),
                                kilobytes_two_decimals(overlay_data->size));
        if (!reading.known_parts.isEmpty())
            text += QStringLiteral("\n\nAlso after the last section, not part of the overlay:\n") +
                    overlay_parts_text(reading.known_parts);
        overlay_label->setText(text);
        restyle(overlay_label, ORANGE_BOLD);
        extract_overlay_btn->setEnabled(true);
    } else if (!reading.known_parts.isEmpty()) {
        overlay_label->setText(QStringLiteral("✓ No overlay detected - the data after the last section is:\n") +
                               overlay_parts_text(reading.known_parts));
        restyle(overlay_label, GREEN);
        extract_overlay_btn->setEnabled(false);
    } else {
        overlay_label->setText(QStringLiteral("✓ No overlay detected - file ends at last section"));
        restyle(overlay_label, GREEN);
        extract_overlay_btn->setEnabled(false);
    }

    const QStringList labels = identify_packer(pe, entropy);
    QString packer_report = QStringLiteral("Detected Packers/Protectors:\n\n");
    for (const QString& label : labels) packer_report += QStringLiteral("• ") + label + QLatin1Char('\n');
    // The verdict and colour hang on this exact label from identify_packer. If its wording changed
    // there alone, every file would be reported as possibly packed.
    const bool unpacked = labels.contains(QStringLiteral("No Packer Detected"));
    packer_report += unpacked ? QStringLiteral("\n✓ File appears to be unpacked")
                              : QStringLiteral("\n⚠ File may be packed or protected");
    packer_list->setPlainText(packer_report);
    restyle(packer_list, unpacked ? GREEN : ORANGE);

    const CertificateInfo certificate = parse_certificate(pe);
    if (certificate.is_signed) {
        cert_text->setPlainText(QStringLiteral("Digital Signature Information:\n\n✓ File is digitally signed\n"
                                               "Signer: ") +
                                certificate.signer +
                                QStringLiteral("\n\nNote: Full certificate validation requires Windows API\n"
                                               "Use sigcheck.exe or Windows properties for full details"));
        restyle(cert_text, GREEN);
    } else {
        cert_text->setPlainText(QStringLiteral("Digital Signature Information:\n\n✗ File is NOT digitally signed\n\n"
                                               "Unsigned files are more likely to be:\n• Malware\n"
                                               "• Modified/tampered files\n• Unofficial software"));
        restyle(cert_text, ORANGE);
    }
    // Kept as the base text for show_signature_details, together with the signed state that picks
    // the kind of details.
    cert_summary_ = cert_text->toPlainText();
    signed_ = certificate.is_signed;
}

void AdvancedAnalysisWidget::show_signature_details(const SignatureTrust& trust) {
    // Empty until the first analysis, when there is nothing to add details to.
    if (cert_summary_.isEmpty()) return;
    // Starts from the stored summary rather than the text on display, so repeated calls replace
    // the details instead of piling them up. A new analysis resets the box to its summary, so
    // details must be supplied again after it.
    cert_text->setPlainText(cert_summary_ + QStringLiteral("\n\n") +
                            (signed_ ? signatures_text(trust) : checksum_text(trust)));
}

void AdvancedAnalysisWidget::show_wrappers(const QString& line) {
    wrappers_label->setText(line);
    // An empty line hides the label. The analysis does not touch it, so the caller has to pass a
    // new line, or an empty one, for each file.
    wrappers_label->setVisible(!line.isEmpty());
}

void AdvancedAnalysisWidget::extract_overlay() {
    // Also covers a call made before any analysis, since the range is dereferenced below.
    if (!overlay_data) return;
    const QString target = ui::services().save_file_name(this, QStringLiteral("Save Overlay Data"),
                                                         QStringLiteral("overlay.bin"),
                                                         QStringLiteral("Binary Files (*.bin);;All Files (*.*)"));
    // An empty name means the user cancelled, which ends the action without a message.
    if (target.isEmpty()) return;

    QString error;
    const std::optional<QByteArray> bytes =
        image_.isEmpty() ? read_range(filepath, overlay_data->offset, overlay_data->size, error)
                         : std::optional<QByteArray>(shared_slice(image_, overlay_data->offset, overlay_data->size));
    if (bytes) {
        // Reading and writing report through the same error string, so a single check below
        // handles a failure of either.
        if (const std::optional<QString> write_error = ui::write_binary_file(target, *bytes)) error = *write_error;
    }
    if (!bytes || !error.isEmpty()) {
        ui::critical(this, QStringLiteral("Error"), QStringLiteral("Failed to extract overlay:\n") + error);
        return;
    }
    ui::information(this, QStringLiteral("Success"),
                    QStringLiteral("Overlay extracted to:\n%1\n\nSize: %2 bytes\n\nAnalyze with:\n"
                                   "• Hex editor (HxD, 010 Editor)\n• binwalk (find embedded files)\n"
                                   "• strings command\n• file command (identify type)")
                        .arg(target, with_thousands(overlay_data->size)));
}

}  // namespace lumen
