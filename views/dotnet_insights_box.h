// The Insights tab's ".NET" box: the runtime, the assembly's identity, how
// many types, methods, references and resources it holds, its TypeRef hash
// and the signs of obfuscation. Empty for a file that is not managed.
#pragma once

#include <QGroupBox>
#include <QString>

#include "analysis/insights.h"

class QPlainTextEdit;
class QPushButton;

namespace lumen {

// The box's text, as shown and as its "Copy" button takes it; "Not a .NET
// assembly" for a file without a CLR header.
QString dotnet_insights_text(const Insights& insights);

class DotnetInsightsBox : public QGroupBox {
    Q_OBJECT
public:
    explicit DotnetInsightsBox(QWidget* parent = nullptr);

    // Shows the box's text for `insights`; nothing clears it.
    void display(const Insights* insights);

    QPlainTextEdit* text = nullptr;
    QPushButton* copy_button = nullptr;

private:
    QString shown_;
};

}  // namespace lumen
