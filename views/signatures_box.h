// The Insights tab's "Signatures" box: the verdict of each signature and the
// PE checksum first, then each signature with its certificates, in a
// read-only text box whose every value can be selected and copied, and a
// "Copy" button for the whole text.
#pragma once

#include <QGroupBox>
#include <optional>

#include "analysis/signature_trust.h"

class QPlainTextEdit;
class QPushButton;

namespace lumen {

class SignaturesBox : public QGroupBox {
    Q_OBJECT
public:
    explicit SignaturesBox(QWidget* parent = nullptr);

    // Shows `trust`; nothing with `pending` says the values are being
    // computed, nothing without it clears the box.
    void show_trust(const std::optional<SignatureTrust>& trust, bool pending);

    QPlainTextEdit* text = nullptr;
    QPushButton* copy_button = nullptr;
};

}  // namespace lumen
