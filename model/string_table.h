// The strings of a document as one compact table. A string found by the
// loader costs a few bytes of index into its section's data (shared, never
// copied) and one byte per character of a lower-cased text arena that serves
// the search; its StringEntry is made on demand. A table can also be made
// from given records, which it then keeps as they are.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <memory>

#include "model/records.h"

namespace lumen {

class StringTable {
public:
    // Iterates the entries in table order, each made on demand.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = StringEntry;
        using difference_type = qsizetype;
        using pointer = void;
        using reference = StringEntry;

        const_iterator() = default;
        StringEntry operator*() const { return table_->at(index_); }
        const_iterator& operator++() {
            ++index_;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index_;
            return before;
        }
        bool operator==(const const_iterator& other) const { return index_ == other.index_; }
        bool operator!=(const const_iterator& other) const { return index_ != other.index_; }

    private:
        friend class StringTable;
        const_iterator(const StringTable* table, qsizetype index) : table_(table), index_(index) {}
        const StringTable* table_ = nullptr;
        qsizetype index_ = 0;
    };
    using iterator = const_iterator;
    using value_type = StringEntry;

    StringTable();
    // A table over the given records, kept as they are.
    StringTable(QList<StringEntry> entries);  // NOLINT: implicit on purpose, records convert
    StringTable(std::initializer_list<StringEntry> entries);
    ~StringTable();
    StringTable(const StringTable&);
    StringTable& operator=(const StringTable&);
    StringTable(StringTable&&) noexcept;
    StringTable& operator=(StringTable&&) noexcept;

    qsizetype size() const;
    bool isEmpty() const { return size() == 0; }
    // The distinct strings stored: fewer than the rows where sections
    // overlap and show the same bytes more than once.
    qsizetype stored_size() const;
    StringEntry at(qsizetype i) const;
    StringEntry operator[](qsizetype i) const { return at(i); }
    StringEntry first() const { return at(0); }
    StringEntry last() const { return at(size() - 1); }
    const_iterator begin() const { return const_iterator(this, 0); }
    const_iterator end() const { return const_iterator(this, size()); }

    // Entry i with at most `max_characters` of its value, and the full
    // value's length in characters: what a cell shows of a huge string.
    StringEntry at(qsizetype i, qsizetype max_characters) const;
    qsizetype length(qsizetype i) const;
    // Stored entry i (see find_stored_strings_where in model/string_search.h)
    // whole, as the bytes it was scanned in hold it: its value, encoding and
    // file offset are those of every row that shows it unclipped; its section
    // and offset are those of the first buffer that starts where those bytes
    // start (the union, where buffers overlap).
    StringEntry stored_at(qsizetype i, qsizetype max_characters = -1) const;

    // The greatest offset of any entry (0 for none), and the distinct
    // section names of the entries: the widest texts of a table's Offset and
    // Section columns, found without making every entry.
    uint64_t greatest_offset() const;
    uint64_t greatest_file_offset() const;
    QStringList section_names() const;

    // The rows in runs, in row order: one buffer's strings of one encoding
    // each, or a part of them (one run of every row, for a table made from
    // records). A run that shows the same stored strings as an earlier one,
    // because its buffer is the same bytes, gives that run's index in
    // `repeats`. Where buffers overlap without being the same bytes, the
    // rows that show strings an earlier run showed whole, at the same place
    // and not cut by the buffer's edges, are runs `shown_before`.
    struct Run {
        qsizetype first = 0;
        qsizetype count = 0;
        qsizetype repeats = -1;
        bool shown_before = false;
    };
    QList<Run> runs() const;

    // The storage, defined in model/string_table_data.h for the scanner and
    // the string search.
    struct Data;
    explicit StringTable(std::shared_ptr<const Data> data);
    const Data* data() const { return d_.get(); }
    std::shared_ptr<const Data> shared_data() const { return d_; }

private:
    std::shared_ptr<const Data> d_;
};

}  // namespace lumen
