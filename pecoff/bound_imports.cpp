// Bound import directory: IMAGE_BOUND_IMPORT_DESCRIPTOR entries, each
// followed by its IMAGE_BOUND_FORWARDER_REF records, up to an all-zero
// descriptor. The linker places the directory in the headers, where an RVA
// is its own file offset, so it is read at that file offset; module names
// are offsets from the directory's start.
#include <algorithm>

#include "pecoff/directory_readers.h"
#include "pecoff/limits.h"

namespace pecoff::detail {

void read_bound_imports(const ReadInput& in, BoundImportsResult& out) {
    ImageView& view = in.view;
    const DataDirectory dir = in.directory(DIR_BOUND_IMPORT);
    if (dir.virtual_address == 0) return;
    const uint64_t start = dir.virtual_address;
    if (start >= view.file_size()) {
        view.warn("bound import directory at offset " + hex(start) + " is past the end of the file; skipped");
        return;
    }
    out.present = true;
    if (start >= in.optional.size_of_headers)
        view.warn("bound import directory at " + hex(start) + " lies past the headers (SizeOfHeaders " +
                  hex(in.optional.size_of_headers) + "); read at that file offset");
    // The records lie within the directory's size, cut at the end of the file.
    const uint64_t end = std::min<uint64_t>(start + dir.size, view.file_size());
    if (start + dir.size > view.file_size())
        view.warn("bound import directory at offset " + hex(start) + " declares " + hex(dir.size) +
                  " bytes; the file ends at " + hex(view.file_size()));
    auto name_of = [&](uint16_t offset, const std::string& what) {
        if (offset >= dir.size)
            view.warn("bound import directory: " + what + " name offset " + hex(offset) +
                      " lies past the directory's " + hex(dir.size) + " bytes");
        auto name = view.cstring(start + offset, view.file_size(), limits::kMaxNameLength);
        if (!name)
            view.warn("bound import directory: " + what + " name at offset " + hex(start + offset) +
                      " is past the end of the file; left empty");
        return name.value_or(std::string());
    };
    // Records and names are charged to the parse budget: every name is a
    // copy, and many records may name the same long bytes.
    auto charged = [&](uint64_t bytes) {
        if (view.charge(bytes)) return true;
        view.warn("bound import descriptors: parse memory budget exhausted; the rest is skipped");
        return false;
    };
    uint64_t at = start;
    for (uint32_t index = 0;; ++index) {
        if (index == limits::kMaxBoundImportDescriptors) {
            view.warn("more than " + std::to_string(limits::kMaxBoundImportDescriptors) +
                      " bound import descriptors; the rest is skipped");
            break;
        }
        uint8_t raw[8];
        if (at + 8 > end || !view.read(at, 8, raw)) {
            view.warn("bound import descriptors run past the directory at offset " + hex(at) + " without a terminator");
            break;
        }
        BoundImportDescriptor d;
        d.time_date_stamp = le32(raw);
        d.offset_module_name = le16(raw + 4);
        d.number_of_forwarder_refs = le16(raw + 6);
        if (d.time_date_stamp == 0 && d.offset_module_name == 0) break;
        at += 8;
        const std::string which = "descriptor " + std::to_string(index);
        if (!charged(sizeof(BoundImportDescriptor) +
                     uint64_t(d.number_of_forwarder_refs) * sizeof(BoundForwarderRef)))
            break;
        d.module_name = name_of(d.offset_module_name, which);
        if (!charged(d.module_name.size())) break;
        bool cut = false;
        for (uint32_t k = 0; k < d.number_of_forwarder_refs; ++k) {
            if (at + 8 > end || !view.read(at, 8, raw)) {
                view.warn("bound import " + which + " declares " + std::to_string(d.number_of_forwarder_refs) +
                          " forwarder references; " + std::to_string(k) + " lie within the directory");
                cut = true;
                break;
            }
            BoundForwarderRef f;
            f.time_date_stamp = le32(raw);
            f.offset_module_name = le16(raw + 4);
            f.reserved = le16(raw + 6);
            f.module_name = name_of(f.offset_module_name, which + " forwarder " + std::to_string(k));
            if (!charged(f.module_name.size())) {
                cut = true;
                break;
            }
            d.forwarders.push_back(std::move(f));
            at += 8;
        }
        out.descriptors.push_back(std::move(d));
        if (cut) break;
    }
}

}  // namespace pecoff::detail
