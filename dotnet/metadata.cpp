// read_metadata: the CLR header and metadata root, then the heaps, the tables
// stream and the lists made from its rows.
#include "dotnet/metadata.h"

#include "dotnet/internal.h"
#include "pecoff/pe_file.h"

namespace dotnet {

// Runs the reading steps over one Metadata in a fixed order: read_root fills the root and the byte
// buffer, the used streams become heap views, read_tables decodes the rows, and the user strings
// and the lists come last because they need the heaps and the rows. The heap views and the tables
// pointer refer to locals of this call and end with it. Notes gather across the steps and reach
// the result only through take() before returning.
Metadata read_metadata(const pecoff::PEFile& pe) {
    Metadata out;
    detail::Notes notes;
    std::vector<uint8_t> bytes;
    if (!pe.is_open()) {
        if (pe.data_directory(14) && pe.data_directory(14)->virtual_address) {
            out.present = true;
            notes.add("the file is closed; the metadata is not read");
            out.notes = notes.take();
        }
        return out;
    }
    if (detail::read_root(pe, out, bytes, notes)) {
        detail::Heaps heaps;
        heaps.notes = &notes;
        const StreamHeader* tables = nullptr;
        for (const StreamHeader& s : out.root.streams) {
            if (!s.used) continue;
            detail::Heap h{nullptr, 0, true};
            // An offset past the buffer leaves the null, zero-length view, so the stream still
            // counts as present but holds nothing.
            if (s.offset <= bytes.size()) h = {bytes.data() + s.offset, s.usable, true};
            switch (s.kind) {
            case StreamKind::tables:
            // read_root marks only the first of the two forms as used, so at most one stream is
            // kept here.
            case StreamKind::uncompressed_tables: tables = &s; break;
            case StreamKind::strings: heaps.strings_heap = h; break;
            case StreamKind::user_strings: heaps.user_strings_heap = h; break;
            case StreamKind::guid: heaps.guid_heap = h; break;
            case StreamKind::blob: heaps.blob_heap = h; break;
            case StreamKind::unknown: break;
            }
        }
        out.string_heap_size = heaps.strings_heap.size;
        out.blob_heap_size = heaps.blob_heap.size;
        out.guid_heap_size = heaps.guid_heap.size;
        out.user_string_heap_size = heaps.user_strings_heap.size;
        if (tables && tables->offset <= bytes.size())
            detail::read_tables(bytes.data() + tables->offset, tables->usable,
                                tables->kind == StreamKind::uncompressed_tables, out, notes);
        else
            notes.add("metadata: no tables stream");
        if (!heaps.strings_heap.present) notes.add("metadata: no #Strings heap; names read as empty");
        detail::read_user_strings(heaps.user_strings_heap, out, notes);
        detail::read_views(pe, heaps, out, notes);
    }
    out.notes = notes.take();
    return out;
}

}  // namespace dotnet
