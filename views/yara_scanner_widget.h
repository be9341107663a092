// Tab 7: compile YARA rules and scan the loaded file.
#pragma once

#include <QString>
#include <QWidget>

#include "model/constants.h"

namespace lumen {

class YARAScannerWidget : public QWidget {
    Q_OBJECT
public:
    explicit YARAScannerWidget(QWidget* parent = nullptr, bool yara_available = HAS_YARA);

    void set_file(const QString& filepath);
};

}  // namespace lumen
