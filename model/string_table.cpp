/*
 * Reads strings back from a compact form in which a stored entry is a gap and a length code, added
 * up from the nearest mark by StringCursor. A row goes through its listing to a stored entry, the
 * cursor seeks there, and clip() cuts the entry to the listing's bytes before the text is copied
 * out. Lookups share one cursor per thread, so they leave the table itself unchanged. A table made
 * from records answers from its list instead. An empty table has a null d_, and at(), stored_at()
 * and length() need a table with entries.
 */
#include "model/string_table.h"

#include <QSet>
#include <algorithm>
#include <map>
#include <tuple>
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
    // Ids are compared rather than addresses, since a new table may be placed where a freed one
    // was, and the old cursor would then point into lost data. The returned reference is shared by
    // the lookups of the thread, which move it.
    if (table_id != d.id || !cursor) {
        cursor.emplace(d);
        table_id = d.id;
    }
    return *cursor;
}

}  // namespace

size_t StringTable::Data::group_of(qsizetype i) const {
    // With groups starting at 0, 10 and 25, entry 12 finds 25 as the first start after it and so
    // belongs to group 1. The first group must start at or before i, or the result would wrap
    // around.
    const auto after = std::upper_bound(groups.begin(), groups.end(), i,
                                        [](qsizetype index, const Group& g) { return index < g.first; });
    return size_t(after - groups.begin()) - 1;
}

size_t StringTable::Data::listing_of(qsizetype row) const {
    const auto after = std::upper_bound(listings.begin(), listings.end(), row,
                                        [](qsizetype index, const Listing& l) { return index < l.first; });
    return size_t(after - listings.begin()) - 1;
}

// The gap has to be read before the length, as both may take the next slot of `escapes`: with both
// codes escaped and escape_ at 4, slot 4 is the gap and slot 5 the length.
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
    // A unicode entry of 6 characters at offset 100 ends at 112, and a gap of 4 puts the next at
    // 116.
    uint64_t end = offset_ + length_ * unit_;
    ++index_;
    if (index_ == group_end_) {
        enter_group(group_ + 1);
        // Offsets start again with each group, so the first gap counts from 0. Entering one group
        // per step relies on groups not being empty.
        end = 0;
    }
    uint64_t gap = 0;
    read_codes(gap);
    offset_ = end + gap;
}

// Finds the first entry of group g that starts at or after `position` with Edge::Start, or else
// that ends after it; the group's end if there is none. For entries over bytes 0 to 5 and 8 to 12,
// position 3 gives the second by its start and the first by its end.
qsizetype StringCursor::first_past(size_t g, uint64_t position, Edge edge) {
    using Data = StringTable::Data;
    const qsizetype begin = d_->groups[g].first;
    const qsizetype end = d_->group_end(g);
    // The marks of entries inside the group, whose offsets increase; an entry
    // before a mark at or below `position` ends at or below it too.
    const auto marks_begin = d_->marks.begin() + std::ptrdiff_t((begin + Data::kMarkEvery - 1) / Data::kMarkEvery);
    const auto marks_end = d_->marks.begin() + std::ptrdiff_t((end - 1) / Data::kMarkEvery + 1);
    const auto after = std::upper_bound(marks_begin, marks_end, position,
                                        [](uint64_t p, const Data::Mark& m) { return p < m.offset; });
    qsizetype i = after == marks_begin ? begin : qsizetype(after - d_->marks.begin() - 1) * Data::kMarkEvery;
    seek(i);
    for (;;) {
        const uint64_t at = edge == Edge::Start ? offset_ : offset_ + length_ * unit_;
        if (at > position || (edge == Edge::Start && at == position)) return i;
        // Stops before stepping, so the cursor does not cross into the next group, whose offsets
        // start anew.
        if (i + 1 >= end) return end;
        step();
        ++i;
    }
}

StringTable::Data::Clipped StringTable::Data::clip(const Listing& l, uint64_t offset, uint64_t length, uint64_t unit) {
    Clipped c;
    // Rounds up to a whole character. A unicode entry over bytes 10 to 26, in a listing of bytes
    // 13 to 24, starts at 10 + 4 / 2 * 2 = 14, skips 2 characters and keeps (24 - 14) / 2 = 5.
    c.offset = offset < l.begin ? offset + (l.begin - offset + unit - 1) / unit * unit : offset;
    c.skipped = (c.offset - offset) / unit;
    const uint64_t stop = std::min(offset + length * unit, l.end);
    c.length = stop > c.offset ? (stop - c.offset) / unit : 0;
    return c;
}

StringTable::StringTable() = default;
StringTable::StringTable(QList<StringEntry> entries) {
    // An empty list leaves d_ null, as does data with a count of zero in the constructor below, so
    // data that is held has at least one entry.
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

qsizetype StringTable::stored_size() const { return d_ ? d_->count : 0; }

StringEntry StringTable::at(qsizetype i) const { return at(i, -1); }

namespace {

// Characters [skip, skip + length) of the entry the cursor stands on, at
// `offset` of its group's bytes, shown as entry `offset - shift` of `shown`.
StringEntry entry_at(const StringTable::Data& d, const StringCursor& cursor, const StringTable::Data::Source& shown,
                     uint64_t offset, uint64_t shift, uint64_t length, qsizetype max_characters) {
    const StringTable::Data::Group& group = cursor.group();
    const qsizetype n = max_characters >= 0 ? std::min<qsizetype>(qsizetype(length), max_characters) : qsizetype(length);
    const char* bytes = d.sources[group.source].bytes.constData() + offset;
    StringEntry entry;
    if (group.unicode) {
        entry.value = QString(n, Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(entry.value.data());
        // The values are ASCII, so the low byte of each two-byte unit is the whole character.
        for (qsizetype k = 0; k < n; ++k) out[k] = char16_t(uint8_t(bytes[2 * k]));
    } else {
        entry.value = QString::fromLatin1(bytes, n);
    }
    // With a listing that begins at byte 512, a text at byte 530 is shown at offset 18, and its
    // file offset is 18 past that of the shown source.
    entry.offset = offset - shift;
    entry.file_offset = shown.file_offset + entry.offset;
    entry.section = shown.name;
    entry.encoding = group.unicode ? QStringLiteral("unicode") : QStringLiteral("ascii");
    return entry;
}

// Row `row` of listing `l`, the cursor standing on its stored entry, clipped to the listing's bytes.
StringTable::Data::Clipped clipped_row(const StringCursor& cursor, const StringTable::Data::Listing& l) {
    return StringTable::Data::clip(l, cursor.offset(), cursor.length(), cursor.group().unicode ? 2 : 1);
}

}  // namespace

StringEntry StringTable::at(qsizetype i, qsizetype max_characters) const {
    if (!d_->scanned()) {
        StringEntry entry = d_->entries.at(i);
        if (max_characters >= 0 && entry.value.size() > max_characters) entry.value.truncate(max_characters);
        return entry;
    }
    const Data::Listing& l = d_->listings[d_->listing_of(i)];
    StringCursor& cursor = cursor_for(*d_);
    cursor.seek(d_->stored_of(i, d_->listing_of(i)));
    const Data::Clipped c = clipped_row(cursor, l);
    // The text is read from the source of the stored entry's group, while name and offsets come
    // from the listing's source, which may be another section over the same bytes.
    return entry_at(*d_, cursor, d_->sources[l.source], c.offset, l.begin, c.length, max_characters);
}

StringEntry StringTable::stored_at(qsizetype i, qsizetype max_characters) const {
    if (!d_->scanned()) {
        StringEntry entry = d_->entries.at(i);
        if (max_characters >= 0 && entry.value.size() > max_characters) entry.value.truncate(max_characters);
        return entry;
    }
    StringCursor& cursor = cursor_for(*d_);
    cursor.seek(i);
    return entry_at(*d_, cursor, d_->sources[cursor.group().source], cursor.offset(), 0, cursor.length(), max_characters);
}

qsizetype StringTable::length(qsizetype i) const {
    if (!d_->scanned()) return d_->entries.at(i).value.size();
    const size_t listing = d_->listing_of(i);
    StringCursor& cursor = cursor_for(*d_);
    cursor.seek(d_->stored_of(i, listing));
    return qsizetype(clipped_row(cursor, d_->listings[listing]).length);
}

uint64_t StringTable::greatest_offset() const {
    uint64_t greatest = 0;
    if (!d_) return greatest;
    if (!d_->scanned()) {
        for (const StringEntry& e : d_->entries) greatest = std::max(greatest, e.offset);
        return greatest;
    }
    // Offsets increase within a listing, so its last entry has its greatest.
    StringCursor& cursor = cursor_for(*d_);
    for (const Data::Listing& l : d_->listings) {
        cursor.seek(l.stored + l.count - 1);
        greatest = std::max(greatest, clipped_row(cursor, l).offset - l.begin);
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
        cursor.seek(l.stored + l.count - 1);
        greatest = std::max(greatest, d_->sources[l.source].file_offset + (clipped_row(cursor, l).offset - l.begin));
    }
    return greatest;
}

QList<StringTable::Run> StringTable::runs() const {
    QList<Run> runs;
    if (!d_) return runs;
    if (!d_->scanned()) {
        runs.append({0, d_->count, -1, false});
        return runs;
    }
    // A listing of the same stored entries over the same bytes repeats an
    // earlier one whole. Of the others, the rows that show, unclipped, a
    // stored entry that an earlier run showed unclipped are runs of their own.
    std::map<std::tuple<uint32_t, qsizetype, qsizetype, uint64_t, uint64_t>, qsizetype> first_run_of;
    std::vector<std::map<qsizetype, qsizetype>> shown(d_->groups.size());  // per group: [begin, end) of stored entries
    StringCursor& cursor = cursor_for(*d_);
    const auto whole = [&](const Data::Listing& l, qsizetype stored) {
        cursor.seek(stored);
        const Data::Clipped c = clipped_row(cursor, l);
        return c.skipped == 0 && c.length == cursor.length();
    };
    for (const Data::Listing& l : d_->listings) {
        // The source is not part of the key, so two sections over the same bytes can count as
        // repeats.
        const auto key = std::make_tuple(l.group, l.stored, l.count, l.begin, l.end);
        const auto known = first_run_of.find(key);
        if (known != first_run_of.end()) {
            runs.append({l.first, l.count, known->second, false});
            continue;
        }
        // The index of the next run: a later repeat points to the first run of this listing, even
        // if the listing is split into several.
        first_run_of.emplace(key, runs.size());
        // Rows [from, to) of the stored entries, in pieces by whether they were shown before.
        qsizetype from = l.stored + (whole(l, l.stored) ? 0 : 1);
        // A single clipped row is already left out by `from`; the count test keeps it from being
        // taken off twice.
        qsizetype to = l.stored + l.count - (l.count > 1 && !whole(l, l.stored + l.count - 1) ? 1 : 0);
        if (from >= to) {
            runs.append({l.first, l.count, -1, false});
            continue;
        }
        std::map<qsizetype, qsizetype>& before = shown[l.group];
        const auto row_of = [&](qsizetype stored) { return l.first + (stored - l.stored); };
        const auto add = [&](qsizetype first_stored, qsizetype end_stored, bool shown_before) {
            if (end_stored <= first_stored) return;
            // New pieces of one listing that touch become one run, such as a clipped first row and
            // the new rows after it. The last condition keeps runs of an earlier listing apart.
            if (!runs.isEmpty() && !shown_before && !runs.last().shown_before && runs.last().repeats < 0 &&
                runs.last().first + runs.last().count == row_of(first_stored) && runs.last().first >= l.first) {
                runs.last().count += end_stored - first_stored;
                return;
            }
            runs.append({row_of(first_stored), end_stored - first_stored, -1, shown_before});
        };
        add(l.stored, from, false);
        // For entries [0, 10) with [3, 6) shown before, this gives a new run [0, 3), a shown run
        // [3, 6) and a new run [6, 10), and the merge below leaves [0, 10).
        qsizetype at = from;
        auto it = before.upper_bound(at);
        // The range before may still reach past `at`; as the merged ranges do not overlap, one
        // step back is enough.
        if (it != before.begin()) --it;
        for (; it != before.end() && it->first < to; ++it) {
            const qsizetype lo = std::max(it->first, at), hi = std::min(it->second, to);
            if (hi <= lo) continue;
            add(at, lo, false);
            add(lo, hi, true);
            at = hi;
        }
        add(at, to, false);
        add(to, l.stored + l.count, false);
        // The unclipped rows are shown now: merged into the group's shown ranges.
        qsizetype lo = from, hi = to;
        auto next = before.upper_bound(lo);
        if (next != before.begin() && std::prev(next)->second >= lo) --next;
        while (next != before.end() && next->first <= hi) {
            lo = std::min(lo, next->first);
            hi = std::max(hi, next->second);
            next = before.erase(next);
        }
        before.emplace(lo, hi);
    }
    return runs;
}

QStringList StringTable::section_names() const {
    QStringList names;
    QSet<QString> seen;
    const auto add = [&](const QString& name) {
        // The set answers whether a name is known; the list keeps the order of first appearance.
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
