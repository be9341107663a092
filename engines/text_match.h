// The case-insensitive search of the table filters: a search text, lower-cased
// once, that occurs in a text when it occurs in the text's lower-cased form.
#pragma once

#include <QString>
#include <QStringView>

namespace lumen {

class SearchText {
public:
    explicit SearchText(const QString& text);

    // True for an empty search text; otherwise whether it occurs in text.toLower().
    bool found_in(QStringView text) const;

private:
    QString lowered_;
    bool ascii_ = true;
};

}  // namespace lumen
