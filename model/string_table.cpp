#include "model/string_table.h"

namespace lumen {

struct StringTable::Data {
    QList<StringEntry> entries;
};

StringTable::StringTable() = default;
StringTable::StringTable(QList<StringEntry> entries)
    : d_(entries.isEmpty() ? nullptr : std::make_shared<Data>(Data{std::move(entries)})) {}
StringTable::StringTable(std::initializer_list<StringEntry> entries) : StringTable(QList<StringEntry>(entries)) {}
StringTable::~StringTable() = default;
StringTable::StringTable(const StringTable&) = default;
StringTable& StringTable::operator=(const StringTable&) = default;
StringTable::StringTable(StringTable&&) noexcept = default;
StringTable& StringTable::operator=(StringTable&&) noexcept = default;

qsizetype StringTable::size() const { return d_ ? d_->entries.size() : 0; }

StringEntry StringTable::at(qsizetype i) const { return d_->entries.at(i); }

}  // namespace lumen
