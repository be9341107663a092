// Bounds-checked reader of PE32 and PE32+ images. Plain C++17, no Qt.
//
// PEFile::open parses the headers, the section table and the import, export,
// resource and certificate directories eagerly into plain structures, reading
// the file through a handle (a file opened by path, or the file's bytes already
// held in memory by the caller). Names are kept as the raw bytes stored in the file;
// decoding them is the caller's business. Section data and data at an RVA are
// read on demand while the file is open; close() releases the handle and keeps
// every parsed structure.
//
// Headers are read the way the Windows loader reads them (see pe_file.cpp);
// open() fails, with a message saying what is missing and where, only for a
// file that has no MZ header, PE signature or whole COFF header, or whose
// optional header has an unknown magic. Broken directories never fail it:
// what cannot be read is skipped (see each parser for what exactly) and
// noted in warnings(). Ceilings on counts and sizes are in pecoff/limits.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pecoff/directories.h"

namespace pecoff {

class FileHandle;

struct DosHeader {
    uint16_t e_magic = 0;
    uint32_t e_lfanew = 0;
};

struct CoffHeader {
    uint16_t machine = 0;
    uint16_t number_of_sections = 0;
    uint32_t time_date_stamp = 0;
    uint32_t pointer_to_symbol_table = 0;
    uint32_t number_of_symbols = 0;
    uint16_t size_of_optional_header = 0;
    uint16_t characteristics = 0;
};

struct DataDirectory {
    uint32_t virtual_address = 0;
    uint32_t size = 0;
};

enum DirectoryIndex : unsigned {
    DIR_EXPORT = 0,
    DIR_IMPORT = 1,
    DIR_RESOURCE = 2,
    DIR_EXCEPTION = 3,
    DIR_SECURITY = 4,  // holds a file offset, not an RVA
    DIR_BASERELOC = 5,
    DIR_DEBUG = 6,
    DIR_ARCHITECTURE = 7,
    DIR_GLOBALPTR = 8,
    DIR_TLS = 9,
    DIR_LOAD_CONFIG = 10,
    DIR_BOUND_IMPORT = 11,  // read at its RVA as a file offset (it lies in the headers)
    DIR_IAT = 12,
    DIR_DELAY_IMPORT = 13,
    DIR_CLR = 14,
    DIR_RESERVED = 15,
};

struct OptionalHeader {
    uint16_t magic = 0;  // 0x10B PE32, 0x20B PE32+
    bool is_pe32_plus() const { return magic == 0x20B; }
    uint32_t address_of_entry_point = 0;
    uint64_t image_base = 0;
    uint32_t section_alignment = 0;
    uint32_t file_alignment = 0;
    uint32_t size_of_image = 0;
    uint32_t size_of_headers = 0;
    uint32_t checksum = 0;
    uint16_t subsystem = 0;
    uint16_t dll_characteristics = 0;
    uint32_t number_of_rva_and_sizes = 0;  // as stored
    uint8_t major_linker_version = 0;
    uint8_t minor_linker_version = 0;
    uint16_t major_os_version = 0;
    uint16_t minor_os_version = 0;
    uint16_t major_image_version = 0;
    uint16_t minor_image_version = 0;
    uint16_t major_subsystem_version = 0;
    uint16_t minor_subsystem_version = 0;
    uint64_t size_of_stack_reserve = 0;  // 32 bits wide in PE32
    uint64_t size_of_stack_commit = 0;
    uint64_t size_of_heap_reserve = 0;
    uint64_t size_of_heap_commit = 0;
    // NumberOfRvaAndSizes entries, at most 16, read at their fixed places
    // whatever SizeOfOptionalHeader says.
    std::vector<DataDirectory> data_directories;
};

// One row of the section table, every field exactly as stored.
struct SectionHeader {
    std::array<uint8_t, 8> name{};
    uint32_t virtual_size = 0;
    uint32_t virtual_address = 0;
    uint32_t size_of_raw_data = 0;
    uint32_t pointer_to_raw_data = 0;
    uint32_t pointer_to_relocations = 0;
    uint32_t pointer_to_linenumbers = 0;
    uint16_t number_of_relocations = 0;
    uint16_t number_of_linenumbers = 0;
    uint32_t characteristics = 0;
};

struct ImportThunk {
    bool by_ordinal = false;
    uint16_t ordinal = 0;   // import by ordinal
    uint16_t hint = 0;      // import by name
    std::string name;       // import by name: raw bytes up to the NUL
    uint32_t name_rva = 0;  // import by name: RVA of the name (after the hint)
    uint64_t iat_address = 0;  // image base + RVA of this thunk's IAT slot
};

struct ImportDescriptor {
    uint32_t original_first_thunk = 0;
    uint32_t time_date_stamp = 0;
    uint32_t forwarder_chain = 0;
    uint32_t name_rva = 0;
    uint32_t first_thunk = 0;
    std::string dll_name;  // raw bytes up to the NUL
    std::vector<ImportThunk> thunks;
};

struct ExportSymbol {
    uint32_t ordinal = 0;      // index in the address table + ordinal base
    uint32_t address = 0;      // address table entry (RVA)
    std::optional<std::string> name;       // raw bytes
    uint32_t name_rva = 0;                 // RVA of the name, when named
    std::optional<std::string> forwarder;  // raw bytes, when the RVA lies in the export directory
};

// How the mapped image holds the bytes from one RVA on, up to the end of the
// section or headers holding it: `file_bytes` bytes of the file from
// `file_offset`, then `zero_bytes` bytes that read as zero (a section past its
// raw data; headers past the end of a tiny file, to the end of its last page).
struct RvaSpan {
    uint64_t file_offset = 0;
    uint64_t file_bytes = 0;
    uint64_t zero_bytes = 0;
};

struct ExportDirectory {
    uint32_t characteristics = 0;
    uint32_t time_date_stamp = 0;
    uint32_t ordinal_base = 0;
    uint32_t number_of_functions = 0;  // as stored
    uint32_t number_of_names = 0;      // as stored
    std::string dll_name;              // raw bytes
    std::vector<ExportSymbol> symbols; // in address-table order
};

struct ResourceDataEntry {
    uint32_t offset_to_data = 0;  // an RVA
    uint32_t size = 0;
    uint32_t code_page = 0;
};

struct ResourceDirectory;

struct ResourceDirectoryEntry {
    bool is_named = false;
    uint32_t id = 0;            // numeric identifier, when not named
    std::u16string name;        // UTF-16 name string, when named
    // Exactly one of these is set for a usable entry.
    std::unique_ptr<ResourceDirectory> subdirectory;
    std::optional<ResourceDataEntry> data;
};

struct ResourceDirectory {
    uint32_t characteristics = 0;
    uint32_t time_date_stamp = 0;
    uint16_t major_version = 0;
    uint16_t minor_version = 0;
    std::vector<ResourceDirectoryEntry> entries;  // in directory order
};

struct CertificateEntry {
    uint64_t file_offset = 0;
    uint32_t length = 0;  // dwLength as declared
    uint16_t revision = 0;
    uint16_t certificate_type = 0;
};

class PEFile {
public:
    // Opens and parses the file at `path`. On failure returns nothing and
    // sets `error` to a plain English message saying what was wrong and where.
    static std::unique_ptr<PEFile> open(const std::string& path, std::string& error);
    // Parses the bytes behind `file` (a file or bytes held in memory, see
    // FileHandle); `path` is only reported back by path().
    static std::unique_ptr<PEFile> open(std::unique_ptr<FileHandle> file, const std::string& path,
                                        std::string& error);

    ~PEFile();
    PEFile(const PEFile&) = delete;
    PEFile& operator=(const PEFile&) = delete;

    const std::string& path() const;
    uint64_t file_size() const;

    const DosHeader& dos_header() const;
    const CoffHeader& coff_header() const;
    const OptionalHeader& optional_header() const;
    // The data directory entry at `index`, or nothing when the header has none.
    std::optional<DataDirectory> data_directory(unsigned index) const;

    const std::vector<SectionHeader>& sections() const;

    bool has_import_directory() const;
    const std::vector<ImportDescriptor>& imports() const;

    bool has_export_directory() const;
    const ExportDirectory& exports() const;

    // Root of the resource tree, or nothing for a file without one.
    const ResourceDirectory* resource_root() const;

    // Certificate table (data directory 4, a file offset): present when the
    // directory entry is non-zero and at least one entry was parsed.
    bool has_certificate_table() const;
    const std::vector<CertificateEntry>& certificates() const;

    // Directories read on demand (records in pecoff/directories.h). Each call
    // walks its directory afresh, bounded like the parse above, and keeps its
    // notes in its result (warnings() does not change). Needs the file open:
    // once it is closed a call reads nothing and says so in its notes. Safe
    // to call from several threads at once, though not while close() runs.
    LoadConfigResult read_load_config() const;
    ExceptionDirectoryResult read_exception_directory() const;
    DelayImportsResult read_delay_imports() const;
    BoundImportsResult read_bound_imports() const;
    RelocationsResult read_relocations() const;
    SymbolTableResult read_symbol_table() const;
    ValueDirectoriesResult read_value_directories() const;
    ExDllCharacteristicsResult read_ex_dll_characteristics() const;
    // The inputs of summarize_mitigations for this image, from the headers,
    // `load_config` (nothing when the image has none), the first base
    // relocation block and the debug directory.
    MitigationInputs mitigation_inputs(const LoadConfig* load_config) const;

    // What the parse skipped, cut or read unusually (headers read with the
    // Windows loader's rules, malformed or capped directory parts), in plain
    // English, in the order met; at most a few dozen lines, the last one
    // saying how many more there were.
    const std::vector<std::string>& warnings() const;

    // The image at an RVA, as the Windows loader maps it: the first section
    // in table order whose raw data as mapped holds it ([VirtualAddress, +
    // SizeOfRawData rounded up to FileAlignment, within the file and within
    // VirtualSize rounded up to SectionAlignment), read from PointerToRawData
    // rounded down to 0x200 when FileAlignment is at least 0x200), else the
    // headers (for an image with a SectionAlignment below the page size, the
    // whole first page-rounded piece), else the first section whose
    // zero-filled tail (up to VirtualSize) holds it.
    std::optional<RvaSpan> map_rva(uint64_t rva) const;
    // Whether the loader moves this image: a 32-bit image whose ImageBase it
    // cannot use (0, or in the kernel range) is loaded at 0x10000 with its
    // base relocations applied. The directories above, read_rva and the
    // on-demand readers then see the relocated bytes; read_at and
    // section_data give the file's bytes as stored.
    bool is_relocated() const;
    // The base the image is loaded at: ImageBase, or 0x10000 when moved.
    uint64_t loaded_image_base() const;
    // Overwrites out[0, size), the file's bytes at `offset`, with what the
    // relocations made of them; nothing changes for an image not moved.
    void apply_relocated_bytes(uint64_t offset, uint64_t size, uint8_t* out) const;
    // Overwrites out[0, size), zero-filled bytes of the image at `rva`, with
    // what the relocations made of them (the loader zeroes the page, then
    // adds the delta); nothing changes for an image not moved.
    void apply_relocated_zero_filled(uint64_t rva, uint64_t size, uint8_t* out) const;

    // File offset of an RVA whose byte the file backs (map_rva); nothing for
    // zero-filled bytes and for RVAs outside the image.
    std::optional<uint64_t> rva_to_offset(uint64_t rva) const;

    // Reads `size` bytes at file offset `offset`; fewer when the file ends
    // earlier. Fails (nothing) when the file is closed or unreadable.
    std::optional<std::vector<uint8_t>> read_at(uint64_t offset, uint64_t size) const;
    // Reads `size` bytes of the image at an RVA, across sections, with the
    // zero-filled parts as zeros; nothing when the image does not hold them all.
    std::optional<std::vector<uint8_t>> read_rva(uint64_t rva, uint64_t size) const;
    // Reads up to `size` bytes at `offset` straight into `out` (which holds at
    // least `size` bytes). Returns the number of bytes read, or nothing on failure.
    std::optional<uint64_t> read_into(uint64_t offset, uint64_t size, uint8_t* out) const;
    // Raw data of a section: SizeOfRawData bytes at PointerToRawData, cut at the end of the file.
    std::optional<std::vector<uint8_t>> section_data(const SectionHeader& section) const;

    // Releases the file handle; parsed structures stay valid. Idempotent.
    void close();
    bool is_open() const;

private:
    PEFile();
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace pecoff
