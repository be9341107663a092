// Tab 6: overlay, packer and signature heuristics, and saving the overlay.
#pragma once

#include <QString>
#include <QWidget>
#include <optional>

#include "analysis/heuristics.h"
#include "analysis/signature_trust.h"
#include "pecoff/pe_file.h"

class QLabel;
class QPushButton;
class QTextEdit;

namespace lumen {

struct OverlayReading;

class AdvancedAnalysisWidget : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedAnalysisWidget(QWidget* parent = nullptr);

    void setup_ui();
    // Runs the three heuristics on the loaded file and shows their results.
    void analyze(const pecoff::PEFile& pe, const QString& filepath, double entropy);
    // The same for a file held in memory only (a document loaded from
    // bytes): the overlay is measured in and saved from `image`.
    void analyze_image(const pecoff::PEFile& pe, const QString& name, const QByteArray& image, double entropy);
    // The wrappers line under the packer list: what the file wraps, found
    // from its structure (wrappers_line()).
    void show_wrappers(const QString& line);
    // Adds the signatures' verdicts and details (or, for an unsigned file,
    // the PE checksum) below the signature text of the last analysis.
    void show_signature_details(const SignatureTrust& trust);
    // Saves the overlay found by the last analysis to a file the user chooses.
    void extract_overlay();

    QString filepath;
    std::optional<OverlayInfo> overlay_data;

    QLabel* overlay_label = nullptr;
    QPushButton* extract_overlay_btn = nullptr;
    QTextEdit* packer_list = nullptr;
    QLabel* wrappers_label = nullptr;
    QTextEdit* cert_text = nullptr;

private:
    void show_analysis(const pecoff::PEFile& pe, const OverlayReading& reading, double entropy);

    QByteArray image_;  // the file's bytes when it is held in memory only; else empty
    QString cert_summary_;  // the signature text of the last analysis
    bool signed_ = false;
};

}  // namespace lumen
