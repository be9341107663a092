// Inside a StringTable, for the code that builds and searches one (the
// scanner and the string search); nothing else includes this.
//
// A scanned table lists groups of entries: one section's ASCII strings, then
// its UTF-16 strings, each group in increasing offset and never overlapping.
// Per entry it keeps two bytes: the gap from the end of the group's previous
// entry (or from the section start) to its first byte, and its length in
// characters. A gap or length above 254 is written as 255 and its value taken
// from `escapes`, in entry order (the gap's before the length's). Every
// kMarkEvery-th entry has a mark with its arena position, its offset and its
// first escape, so that any entry is at most kMarkEvery - 1 steps from one.
//
// The arena holds every entry's characters lower-cased, in table order, with
// nothing in between: an entry's text starts where the previous one ends.
//
// What is stored is scanned once per area: the union of buffers whose bytes
// overlap (sections whose headers describe the same or overlapping ranges of
// the image). The rows of the table are listings, one per buffer and
// encoding: a stretch of an area's stored group, the entries that reach into
// the buffer's bytes, each clipped to them as a scan of the buffer alone
// would clip it, and shown under the buffer's name and file offset. Only a
// listing's first and last entries can be clipped. Row and stored indices
// are the same when no two buffers share their bytes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/string_table.h"

namespace lumen {

struct StringTable::Data {
    static constexpr qsizetype kMarkEvery = 64;
    static constexpr uint8_t kEscaped = 255;

    struct Source {
        QByteArray bytes;  // the section's data, shared with its record
        QString name;
        uint64_t file_offset = 0;  // of the buffer's first byte
    };
    // The rows that show stored entries [stored, stored + count) of group
    // `group` under buffer `source`, whose bytes are [begin, end) of the
    // group's source.
    struct Listing {
        qsizetype first = 0;  // row index of its first entry
        qsizetype stored = 0;
        qsizetype count = 0;
        uint32_t group = 0;
        uint32_t source = 0;
        uint64_t begin = 0;
        uint64_t end = 0;
    };
    // An entry of a group's source as a listing shows it: its offset in the
    // source, its length in characters and how many characters the clip
    // took off its start.
    struct Clipped {
        uint64_t offset = 0;
        uint64_t length = 0;
        uint64_t skipped = 0;
    };
    struct Group {
        qsizetype first = 0;  // index of its first entry
        uint32_t source = 0;
        bool unicode = false;
    };
    struct Mark {
        uint64_t arena = 0;
        uint64_t offset = 0;
        uint64_t escape = 0;
    };

    // Distinct for every table ever made in the process, so that a cursor
    // kept between calls knows the table it walked.
    const uint64_t id = next_id();
    static uint64_t next_id();

    // Records given whole (a table made from a list); the rest is then empty.
    QList<StringEntry> entries;

    qsizetype count = 0;  // stored entries (or records given whole)
    uint64_t min_length = 1;  // no entry is shorter
    std::vector<Source> sources;
    std::vector<Group> groups;  // by `first`; empty groups are left out
    std::vector<uint8_t> gaps;
    std::vector<uint8_t> lengths;
    std::vector<uint64_t> escapes;
    std::vector<Mark> marks;
    std::unique_ptr<char[]> arena;
    uint64_t arena_size = 0;
    std::vector<Listing> listings;  // by `first`, covering every row
    qsizetype rows = 0;

    bool scanned() const { return entries.isEmpty(); }
    // Whether every row is the stored entry of the same index.
    bool rows_are_stored() const { return !scanned() || rows_stored; }
    bool rows_stored = false;  // set by the scanner
    // Index of the group holding entry i.
    size_t group_of(qsizetype i) const;
    // Index of the listing holding row i, and the stored entry behind it.
    size_t listing_of(qsizetype row) const;
    qsizetype stored_of(qsizetype row, size_t listing) const {
        return listings[listing].stored + (row - listings[listing].first);
    }
    // An entry at `offset` of `length` characters of `unit` bytes, clipped
    // to the bytes of `l`.
    static Clipped clip(const Listing& l, uint64_t offset, uint64_t length, uint64_t unit);
    // The end of stored group g's entries.
    qsizetype group_end(size_t g) const { return g + 1 < groups.size() ? groups[g + 1].first : count; }
};

// Walks the entries of a scanned table in order, knowing each one's offset,
// length and group.
class StringCursor {
public:
    explicit StringCursor(const StringTable::Data& d) : d_(&d) {}

    // Moves to entry i (any direction; forward steps when it is near).
    void seek(qsizetype i);
    // Moves to the next entry; only while index() + 1 < the entry count.
    void step();

    // The first entry of group g that ends after `position` of the group's
    // source (Edge::End) or starts at or after it (Edge::Start); the
    // group's end if there is none. Leaves the cursor on an entry of the group.
    enum class Edge { Start, End };
    qsizetype first_past(size_t g, uint64_t position, Edge edge);

    qsizetype index() const { return index_; }
    uint64_t offset() const { return offset_; }
    uint64_t length() const { return length_; }
    const StringTable::Data::Group& group() const { return d_->groups[group_]; }

private:
    void read_codes(uint64_t& gap);
    void enter_group(size_t group);

    const StringTable::Data* d_;
    qsizetype index_ = -1;
    uint64_t offset_ = 0;
    uint64_t length_ = 0;
    uint64_t escape_ = 0;  // the next escape to read
    size_t group_ = 0;
    qsizetype group_end_ = 0;
    uint64_t unit_ = 1;  // bytes per character in the group
};

}  // namespace lumen
