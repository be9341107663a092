// Tab 3: the strings of every section, with filters and export.
#pragma once

#include <QList>
#include <QWidget>

#include "model/records.h"

namespace lumen {

class StringsWidget : public QWidget {
    Q_OBJECT
public:
    explicit StringsWidget(QWidget* parent = nullptr);

    void display_strings(const QList<StringEntry>& strings);
};

}  // namespace lumen
