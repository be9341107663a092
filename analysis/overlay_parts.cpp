#include "analysis/overlay_parts.h"

#include "model/pe_parser.h"

#include <QFileInfo>
#include <algorithm>

namespace lumen {
namespace {

constexpr uint64_t SYMBOL_RECORD_SIZE = 18;
constexpr uint64_t SECTION_HEADER_SIZE = 40;
// The certificate table starts on an 8-byte boundary; up to 7 bytes before
// it are the padding that puts it there.
constexpr uint64_t CERTIFICATE_ALIGNMENT = 8;

// End of the headers as the file holds them: SizeOfHeaders, or the end of the
// section table when that lies further, cut at the end of the file.
uint64_t headers_end(const pecoff::PEFile& pe, uint64_t file_size) {
    const uint64_t table_end = uint64_t(pe.dos_header().e_lfanew) + 24 +
                               pe.coff_header().size_of_optional_header +
                               SECTION_HEADER_SIZE * pe.coff_header().number_of_sections;
    return std::min(std::max<uint64_t>(pe.optional_header().size_of_headers, table_end), file_size);
}

std::optional<OverlayPart> certificate_part(const pecoff::PEFile& pe, uint64_t file_size) {
    if (!pe.has_certificate_table()) return std::nullopt;
    const std::optional<pecoff::DataDirectory> dir = pe.data_directory(pecoff::DIR_SECURITY);
    if (!dir || dir->virtual_address >= file_size || dir->size == 0) return std::nullopt;
    const uint64_t size = std::min<uint64_t>(dir->size, file_size - dir->virtual_address);
    return OverlayPart{OverlayPart::Kind::certificate_table, dir->virtual_address, size};
}

std::optional<OverlayPart> symbol_part(const pecoff::PEFile& pe, uint64_t file_size) {
    const pecoff::CoffHeader& coff = pe.coff_header();
    if (coff.pointer_to_symbol_table == 0 || coff.pointer_to_symbol_table >= file_size) return std::nullopt;
    const uint64_t start = coff.pointer_to_symbol_table;
    const uint64_t symbols_end = start + SYMBOL_RECORD_SIZE * coff.number_of_symbols;
    if (symbols_end > file_size) return std::nullopt;  // claims more than the file holds: not ours to name
    uint64_t end = symbols_end;
    // The string table follows the records, its first four bytes its size
    // (those four included).
    if (file_size - symbols_end >= 4) {
        if (const auto bytes = pe.read_at(symbols_end, 4); bytes && bytes->size() == 4) {
            const uint64_t size = uint64_t((*bytes)[0]) | uint64_t((*bytes)[1]) << 8 |
                                  uint64_t((*bytes)[2]) << 16 | uint64_t((*bytes)[3]) << 24;
            if (size >= 4 && size <= file_size - symbols_end) end = symbols_end + size;
        }
    }
    if (end == start) return std::nullopt;
    return OverlayPart{OverlayPart::Kind::symbol_table, start, end - start};
}

}  // namespace

OverlayReading read_overlay(const pecoff::PEFile& pe, const QString& filepath) {
    const QFileInfo info(filepath);
    if (!info.isFile() || info.size() < 0) return {};
    return read_overlay(pe, uint64_t(info.size()));
}

OverlayReading read_overlay(const PEContents& document) {
    return document.from_memory() ? read_overlay(document.pe(), uint64_t(document.image().size()))
                                  : read_overlay(document.pe(), document.filepath());
}

OverlayReading read_overlay(const pecoff::PEFile& pe, uint64_t file_size) {
    OverlayReading reading;

    uint64_t begin = headers_end(pe, file_size);
    for (const pecoff::SectionHeader& section : pe.sections())
        begin = std::max(begin, uint64_t(section.pointer_to_raw_data) + section.size_of_raw_data);
    if (begin >= file_size) return reading;
    reading.after_image = OverlayInfo{begin, file_size - begin};

    QList<OverlayPart> parts;
    for (const auto& part : {symbol_part(pe, file_size), certificate_part(pe, file_size)}) {
        if (!part) continue;
        const uint64_t start = std::max(part->offset, begin);
        const uint64_t end = part->offset + part->size;
        if (end <= start) continue;  // wholly inside the image
        parts.append(OverlayPart{part->kind, start, end - start});
    }
    std::sort(parts.begin(), parts.end(),
              [](const OverlayPart& a, const OverlayPart& b) { return a.offset < b.offset; });
    reading.known_parts = parts;

    // Walk the span and note the first and last byte no part holds.
    std::optional<uint64_t> first, last_end;
    uint64_t cursor = begin;
    auto uncovered = [&](uint64_t from, uint64_t to) {
        if (to <= from) return;
        if (!first) first = from;
        last_end = to;
    };
    for (const OverlayPart& part : parts) {
        uint64_t gap_end = part.offset;
        if (part.kind == OverlayPart::Kind::certificate_table && gap_end > cursor &&
            gap_end - cursor < CERTIFICATE_ALIGNMENT && gap_end % CERTIFICATE_ALIGNMENT == 0)
            gap_end = cursor;  // alignment padding belongs to the table
        uncovered(cursor, gap_end);
        cursor = std::max(cursor, part.offset + part.size);
    }
    uncovered(cursor, file_size);
    if (first) reading.unexplained = OverlayInfo{*first, *last_end - *first};
    return reading;
}

}  // namespace lumen
