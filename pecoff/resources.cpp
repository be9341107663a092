// Resource directory: the type, name and language levels, walked depth first
// with a fixed depth, so there is no unbounded recursion. Offsets inside the
// tree are relative to the directory's start; data entries hold RVAs.
#include <algorithm>
#include <vector>

#include "pecoff/image_view.h"
#include "pecoff/limits.h"

namespace pecoff::detail {

namespace {

constexpr uint32_t kSubdirectoryFlag = 0x80000000u;

struct Walk {
    ImageView& view;
    uint32_t base;            // RVA of the resource directory
    uint32_t entries = 0;     // entries read over the whole tree
    uint32_t max_entries;     // at most one per 8 bytes of file: more only comes from shared directories
    std::vector<uint32_t> path;  // offsets of the directories being walked
    bool capped = false;
};

std::optional<std::u16string> read_name(Walk& w, uint32_t offset) {
    const uint64_t rva = uint64_t(w.base) + offset;
    const auto length = w.view.u16_rva(rva);
    // The whole string must be in the image before anything is allocated for it.
    if (!length || w.view.readable(rva + 2, uint64_t(*length) * 2) < uint64_t(*length) * 2) return std::nullopt;
    std::vector<uint8_t> raw(size_t(*length) * 2);
    if (!w.view.read_rva(rva + 2, raw.size(), raw.data())) return std::nullopt;
    std::u16string name(*length, u'\0');
    for (size_t i = 0; i < name.size(); ++i) name[i] = char16_t(le16(&raw[i * 2]));
    return name;
}

// Reads the directory at `offset`; `depth` is 1 for the root. At the deepest
// level a further directory gets its header only.
std::unique_ptr<ResourceDirectory> read_directory(Walk& w, uint32_t offset, uint32_t depth) {
    uint8_t header[16];
    if (!w.view.read_rva(uint64_t(w.base) + offset, sizeof header, header)) {
        w.view.warn("resource directory at offset " + hex(offset) + " is not in the file; skipped");
        return nullptr;
    }
    auto dir = std::make_unique<ResourceDirectory>();
    dir->characteristics = le32(header);
    dir->time_date_stamp = le32(header + 4);
    dir->major_version = le16(header + 8);
    dir->minor_version = le16(header + 10);
    if (depth > limits::kMaxResourceDepth) return dir;

    const uint32_t declared = uint32_t(le16(header + 12)) + le16(header + 14);
    const uint64_t entries_rva = uint64_t(w.base) + offset + 16;
    uint32_t count = uint32_t(w.view.readable(entries_rva, uint64_t(declared) * 8) / 8);
    if (count < declared)
        w.view.warn("resource directory at offset " + hex(offset) + " declares " + std::to_string(declared) +
                    " entries; " + std::to_string(count) + " are in the file");
    std::vector<uint8_t> raw(size_t(count) * 8);
    if (count && !w.view.read_rva(entries_rva, raw.size(), raw.data())) return dir;

    w.path.push_back(offset);
    for (uint32_t i = 0; i < count && !w.capped; ++i) {
        if (w.entries >= w.max_entries || !w.view.charge(sizeof(ResourceDirectoryEntry))) {
            w.view.warn("more than " + std::to_string(w.entries) + " resource entries; the rest is skipped");
            w.capped = true;
            break;
        }
        ++w.entries;
        const uint32_t name_field = le32(&raw[i * 8]);
        const uint32_t target = le32(&raw[i * 8 + 4]);
        ResourceDirectoryEntry entry;
        if (name_field & kSubdirectoryFlag) {
            entry.is_named = true;
            // A name string not in the file leaves the name empty.
            auto name = read_name(w, name_field & ~kSubdirectoryFlag);
            if (!name) w.view.warn("resource name at offset " + hex(name_field & ~kSubdirectoryFlag) + " is not in the file");
            if (name && !w.view.charge(name->size() * 2)) name.reset();
            entry.name = name.value_or(std::u16string());
        } else {
            entry.id = name_field;
        }
        if (target & kSubdirectoryFlag) {
            const uint32_t child = target & ~kSubdirectoryFlag;
            bool cycle = false;
            for (uint32_t open : w.path) cycle = cycle || open == child;
            if (cycle) {
                // An entry leading back to a directory on its own path is skipped.
                w.view.warn("resource directory at offset " + hex(child) + " contains itself; entry skipped");
                continue;
            }
            entry.subdirectory = read_directory(w, child, depth + 1);
            if (!entry.subdirectory) continue;  // not in the file: entry skipped
        } else {
            uint8_t data[16];
            if (!w.view.read_rva(uint64_t(w.base) + target, sizeof data, data)) {
                w.view.warn("resource data entry at offset " + hex(target) + " is not in the file; skipped");
                continue;
            }
            ResourceDataEntry d;
            d.offset_to_data = le32(data);
            d.size = le32(data + 4);
            d.code_page = le32(data + 8);
            // Leaves may share one block of data as they like (the document
            // shares the file's bytes), but no file holds a block larger than
            // itself: such an entry is skipped.
            if (d.size > w.view.file_size()) {
                w.view.warn("resource data at RVA " + hex(d.offset_to_data) + " (" + std::to_string(d.size) +
                            " bytes) exceeds what the file can hold; skipped");
                continue;
            }
            entry.data = d;
        }
        dir->entries.push_back(std::move(entry));
    }
    w.path.pop_back();
    return dir;
}

}  // namespace

std::unique_ptr<ResourceDirectory> parse_resources(ParseInput& in, const DataDirectory& dir) {
    if (dir.virtual_address == 0) return nullptr;
    const uint32_t max_entries = uint32_t(std::min<uint64_t>(limits::kMaxResources, in.view.file_size() / 8));
    Walk w{in.view, dir.virtual_address, 0, max_entries, {}, false};
    auto root = read_directory(w, 0, 1);
    note_zero_read(in.view, "resource directory");
    return root;
}

}  // namespace pecoff::detail
