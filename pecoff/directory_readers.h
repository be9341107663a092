// The readers behind PEFile::read_*: each walks one directory through the
// view, records what it skipped, cut or read unusually with view.warn(), and
// fills its result (pecoff/directories.h). None of them fails.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "pecoff/directories.h"
#include "pecoff/image_view.h"

namespace pecoff::detail {

struct ReadInput {
    ImageView& view;
    const CoffHeader& coff;
    const OptionalHeader& optional;
    const std::vector<SectionHeader>& sections;
    // The data directory entry at `index`, or an empty one.
    DataDirectory directory(unsigned index) const {
        return index < optional.data_directories.size() ? optional.data_directories[index] : DataDirectory{};
    }
};

void read_load_config(const ReadInput& in, LoadConfigResult& out);
void read_exception_directory(const ReadInput& in, ExceptionDirectoryResult& out);
void read_delay_imports(const ReadInput& in, DelayImportsResult& out);
void read_bound_imports(const ReadInput& in, BoundImportsResult& out);
void read_relocations(const ReadInput& in, RelocationsResult& out);
void read_symbol_table(const ReadInput& in, SymbolTableResult& out);
void read_value_directories(const ReadInput& in, ValueDirectoriesResult& out);
void read_ex_dll_characteristics(const ReadInput& in, ExDllCharacteristicsResult& out);

// Appends to `out` the `count` entries of `entry_size` bytes at `rva` (each
// made by `decode(bytes)`), as many as the image holds without a gap and the
// parse budget allows; returns how many were read. Reads in chunks, so a
// large table costs its vector and one small buffer.
template <class T, class Decode>
uint64_t read_entries(ImageView& view, uint64_t rva, uint64_t count, uint32_t entry_size, std::vector<T>& out,
                      Decode decode) {
    // An image spans at most 4 GiB, so no count beyond that can be backed.
    const uint64_t n = view.readable(rva, std::min<uint64_t>(count, UINT32_MAX) * entry_size) / entry_size;
    if (n == 0 || !view.charge(n * sizeof(T))) return 0;
    out.reserve(out.size() + size_t(n));
    constexpr uint64_t kChunk = 4096;
    std::vector<uint8_t> buffer(size_t(std::min(n, kChunk) * entry_size));
    uint64_t done = 0;
    while (done < n) {
        const uint64_t step = std::min(n - done, kChunk);
        if (!view.read_rva(rva + done * entry_size, step * entry_size, buffer.data())) break;
        for (uint64_t i = 0; i < step; ++i) out.push_back(decode(buffer.data() + i * entry_size));
        done += step;
    }
    return done;
}

}  // namespace pecoff::detail
