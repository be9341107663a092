// Tab 1: the file summary in three boxes (file facts, hashes, header facts).
#pragma once

#include <QWidget>
#include <optional>

#include "model/records.h"

class QPlainTextEdit;

namespace lumen {

class PEInfoWidget : public QWidget {
    Q_OBJECT
public:
    explicit PEInfoWidget(QWidget* parent = nullptr);

    // Fills the three boxes from `info`; no record clears them.
    void display_info(const std::optional<PEInfo>& info);

    QPlainTextEdit* file_info_text = nullptr;
    QPlainTextEdit* hash_text = nullptr;
    QPlainTextEdit* header_text = nullptr;

private:
    void setup_ui();
};

}  // namespace lumen
