// Tab 6: overlay, packer and signature heuristics.
#pragma once

#include <QString>
#include <QWidget>

#include "pecoff/pe_file.h"

namespace lumen {

class AdvancedAnalysisWidget : public QWidget {
    Q_OBJECT
public:
    explicit AdvancedAnalysisWidget(QWidget* parent = nullptr);

    void analyze(const pecoff::PEFile& pe, const QString& filepath, double entropy);
};

}  // namespace lumen
