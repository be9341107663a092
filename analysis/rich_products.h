// The tools behind Rich header product identifiers. The knowledge is a data
// file (resources/rich_product_ids.tsv, with its source in its comments); this
// reads and checks it, and holds the table the program loaded at start-up.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <cstdint>
#include <optional>

namespace lumen {

struct RichProduct {
    uint16_t id = 0;
    QString name;     // the enumeration's name, "Utc1900_CPP"
    QString tool;     // "Utc1900 C++"
    QString release;  // "VS2015 14.0", or "-" when no release applies

    // "Utc1900 C++ / VS2015 14.0", or the tool alone without a release.
    QString display() const;
};

class RichProductTable {
public:
    // Reads the data file's text: '#' lines are comments, one of them must
    // state the source ("# Source: ..."); every other line holds an
    // identifier ("0x" and four hexadecimal digits, each once), a name, a
    // tool and a release, separated by tabs, none empty. Returns nothing and
    // sets `error` ("line N: ...") when the text breaks a rule.
    static std::optional<RichProductTable> parse(const QByteArray& text, QString& error);

    const RichProduct* find(uint16_t id) const;
    qsizetype size() const { return products_.size(); }

private:
    QHash<uint16_t, RichProduct> products_;
};

// The table in force: empty until one is installed (the program installs the
// data file's at start-up; without it products are shown by number only).
const RichProductTable& rich_products();
void install_rich_products(const RichProductTable& table);

}  // namespace lumen
