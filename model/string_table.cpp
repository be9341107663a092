#include "model/string_table.h"

#include <QSet>
#include <algorithm>
#include <optional>

#include "model/string_table_data.h"

namespace lumen {

uint64_t StringTable::Data::next_id() {
    static std::atomic<uint64_t> next{1};
    return next.fetch_add(1);
}

namespace {

// The cursor of this thread's last lookup: a loop over i, i + 1, ... steps
// once per entry instead of walking from a mark each time.
StringCursor& cursor_for(const StringTable::Data& d) {
    thread_local uint64_t table_id = 0;
    thread_local std::optional<StringCursor> cursor;
    if (table_id != d.id || !cursor) {
        cursor.emplace(d);
        table_id = d.id;
    }
    return *cursor;
}

}  // namespace

size_t StringTable::Data::group_of(qsizetype i) const {
    const auto after = std::upper_bound(groups.begin(), groups.end(), i,
                                        [](qsizetype index, const Group& g) { return index < g.first; });
    return size_t(after - groups.begin()) - 1;
}

size_t StringTable::Data::listing_of(qsizetype row) const {
    const auto after = std::upper_bound(listings.begin(), listings.end(), row,
                                        [](qsizetype index, const Listing& l) { return index < l.first; });
    return size_t(after - listings.begin()) - 1;
}

void StringCursor::read_codes(uint64_t& gap) {
    const size_t i = size_t(index_);
    gap = d_->gaps[i] == StringTable::Data::kEscaped ? d_->escapes[escape_++] : d_->gaps[i];
    length_ = d_->lengths[i] == StringTable::Data::kEscaped ? d_->escapes[escape_++] : d_->lengths[i];
}

void StringCursor::enter_group(size_t group) {
    group_ = group;
    group_end_ = group_ + 1 < d_->groups.size() ? d_->groups[group_ + 1].first : d_->count;
    unit_ = d_->groups[group_].unicode ? 2 : 1;
}

void StringCursor::seek(qsizetype i) {
    constexpr qsizetype kEvery = StringTable::Data::kMarkEvery;
    if (index_ < 0 || i < index_ || i - index_ >= kEvery) {
        const StringTable::Data::Mark& mark = d_->marks[size_t(i / kEvery)];
        index_ = i / kEvery * kEvery;
        offset_ = mark.offset;
        escape_ = mark.escape;
        enter_group(d_->group_of(index_));
        uint64_t gap = 0;
        read_codes(gap);  // the mark holds the offset itself
    }
    while (index_ < i) step();
}

void StringCursor::step() {
    uint64_t end = offset_ + length_ * unit_;
    ++index_;
    if (index_ == group_end_) {
        enter_group(group_ + 1);
        end = 0;
    }
    uint64_t gap = 0;
    read_codes(gap);
    offset_ = end + gap;
}

StringTable::StringTable() = default;
StringTable::StringTable(QList<StringEntry> entries) {
    if (entries.isEmpty()) return;
    auto data = std::make_shared<Data>();
    data->count = entries.size();
    data->entries = std::move(entries);
    d_ = std::move(data);
}
StringTable::StringTable(std::initializer_list<StringEntry> entries) : StringTable(QList<StringEntry>(entries)) {}
StringTable::StringTable(std::shared_ptr<const Data> data) : d_(data && data->count ? std::move(data) : nullptr) {}
StringTable::~StringTable() = default;
StringTable::StringTable(const StringTable&) = default;
StringTable& StringTable::operator=(const StringTable&) = default;
StringTable::StringTable(StringTable&&) noexcept = default;
StringTable& StringTable::operator=(StringTable&&) noexcept = default;

qsizetype StringTable::size() const { return d_ ? (d_->scanned() ? d_->rows : d_->count) : 0; }

StringEntry StringTable::at(qsizetype i) const { return at(i, -1); }

namespace {

// The entry the cursor stands on, listed under `source`.
StringEntry entry_at(const StringCursor& cursor, const StringTable::Data::Source& source, qsizetype max_characters) {
    const StringTable::Data::Group& group = cursor.group();
    const qsizetype length = max_characters >= 0 ? std::min<qsizetype>(qsizetype(cursor.length()), max_characters)
                                                 : qsizetype(cursor.length());
    const char* bytes = source.bytes.constData() + cursor.offset();
    StringEntry entry;
    if (group.unicode) {
        entry.value = QString(length, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(entry.value.data());
        for (qsizetype k = 0; k < length; ++k) out[k] = char16_t(uint8_t(bytes[2 * k]));
    } else {
        entry.value = QString::fromLatin1(bytes, length);
    }
    entry.offset = cursor.offset();
    entry.file_offset = source.file_offset + cursor.offset();
    entry.section = source.name;
    entry.encoding = group.unicode ? QStringLiteral("unicode") : QStringLiteral("ascii");
    return entry;
}

}  // namespace

StringEntry StringTable::at(qsizetype i, qsizetype max_characters) const {
    if (!d_->scanned()) {
        StringEntry entry = d_->entries.at(i);
        if (max_characters >= 0 && entry.value.size() > max_characters) entry.value.truncate(max_characters);
        return entry;
    }
    const size_t listing = d_->listing_of(i);
    StringCursor& cursor = cursor_for(*d_);
    cursor.seek(d_->stored_of(i, listing));
    return entry_at(cursor, d_->sources[d_->listings[listing].source], max_characters);
}

StringEntry StringTable::stored_at(qsizetype i) const {
    if (!d_->scanned()) return d_->entries.at(i);
    StringCursor& cursor = cursor_for(*d_);
    cursor.seek(i);
    return entry_at(cursor, d_->sources[cursor.group().source], -1);
}

qsizetype StringTable::length(qsizetype i) const {
    if (!d_->scanned()) return d_->entries.at(i).value.size();
    StringCursor& cursor = cursor_for(*d_);
    cursor.seek(d_->stored_of(i, d_->listing_of(i)));
    return qsizetype(cursor.length());
}

uint64_t StringTable::greatest_offset() const {
    uint64_t greatest = 0;
    if (!d_) return greatest;
    if (!d_->scanned()) {
        for (const StringEntry& e : d_->entries) greatest = std::max(greatest, e.offset);
        return greatest;
    }
    // Offsets increase within a group, so its last entry has its greatest.
    StringCursor& cursor = cursor_for(*d_);
    for (size_t g = 0; g < d_->groups.size(); ++g) {
        cursor.seek(d_->group_end(g) - 1);
        greatest = std::max(greatest, cursor.offset());
    }
    return greatest;
}

uint64_t StringTable::greatest_file_offset() const {
    uint64_t greatest = 0;
    if (!d_) return greatest;
    if (!d_->scanned()) {
        for (const StringEntry& e : d_->entries) greatest = std::max(greatest, e.file_offset.value_or(0));
        return greatest;
    }
    StringCursor& cursor = cursor_for(*d_);
    for (const Data::Listing& l : d_->listings) {
        cursor.seek(d_->group_end(l.group) - 1);
        greatest = std::max(greatest, d_->sources[l.source].file_offset + cursor.offset());
    }
    return greatest;
}

QList<StringTable::Run> StringTable::runs() const {
    QList<Run> runs;
    if (!d_) return runs;
    if (!d_->scanned()) {
        runs.append({0, d_->count, -1});
        return runs;
    }
    std::vector<qsizetype> first_run_of(d_->groups.size(), -1);
    for (const Data::Listing& l : d_->listings) {
        const qsizetype count = d_->group_end(l.group) - d_->groups[l.group].first;
        qsizetype& first = first_run_of[l.group];
        runs.append({l.first, count, first});
        if (first < 0) first = runs.size() - 1;
    }
    return runs;
}

QStringList StringTable::section_names() const {
    QStringList names;
    QSet<QString> seen;
    const auto add = [&](const QString& name) {
        if (!seen.contains(name)) {
            seen.insert(name);
            names.append(name);
        }
    };
    if (!d_) return names;
    if (!d_->scanned()) {
        for (const StringEntry& e : d_->entries) add(e.section);
        return names;
    }
    for (const Data::Listing& l : d_->listings) add(d_->sources[l.source].name);
    return names;
}

}  // namespace lumen
