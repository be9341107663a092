// Tab 1: the file summary in three boxes.
#pragma once

#include <QWidget>
#include <optional>

#include "model/records.h"

namespace lumen {

class PEInfoWidget : public QWidget {
    Q_OBJECT
public:
    explicit PEInfoWidget(QWidget* parent = nullptr);

    void display_info(const std::optional<PEInfo>& info);
};

}  // namespace lumen
