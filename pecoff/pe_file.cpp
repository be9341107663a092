#include "pecoff/pe_file.h"

#include <algorithm>

#include "pecoff/directory_readers.h"
#include "pecoff/file_handle.h"
#include "pecoff/image_view.h"
#include "pecoff/limits.h"
#include "pecoff/relocated_view.h"
#include "pecoff/section_map.h"

namespace pecoff {

using detail::hex;
using detail::le16;
using detail::le32;
using detail::le64;

constexpr uint64_t kPage = 0x1000;

struct PEFile::Impl {
    std::string path;
    std::unique_ptr<FileHandle> file;
    uint64_t file_size = 0;
    DosHeader dos;
    CoffHeader coff;
    OptionalHeader optional;
    std::vector<SectionHeader> sections;
    std::unique_ptr<detail::SectionMap> map;
    bool has_imports = false;
    std::vector<ImportDescriptor> imports;
    bool has_exports = false;
    ExportDirectory exports;
    std::unique_ptr<ResourceDirectory> resources;
    std::vector<CertificateEntry> certificates;
    detail::Notes notes;
    std::vector<std::string> warnings;
    bool one_piece = false;  // mapped as one piece (SectionAlignment below the page size)
    // The optional header as the loader uses it: ImageBase is the base the
    // image is loaded at (kRelocatedImageBase when it had to be moved).
    OptionalHeader loaded;
    detail::FilePatches patches;  // the bytes relocations changed, when moved

    // Reads `size` header bytes at `offset`. The loader maps the headers in
    // whole pages, so bytes past the end of the file read as zero; returns
    // how many came from the file.
    uint64_t read_header(uint64_t offset, uint64_t size, uint8_t* out) const {
        std::fill(out, out + size, uint8_t(0));
        const auto n = file->read(offset, size, out);
        if (n) patches.apply(offset, *n, out);
        return n ? *n : 0;
    }
    // "file ends at 0x61 inside the COFF header at offset 0x5C"
    std::string ends_inside(const char* what, uint64_t at) const {
        return "file ends at " + hex(file_size) + " inside the " + what + " at offset " + hex(at);
    }
    uint64_t budget() const { return std::max(limits::kMinParseBudget, limits::kParseBudgetPerFileByte * file_size); }
    // Runs `read` over a fresh view of the open file and moves the notes it
    // wrote into the result.
    template <class Result, class Read>
    Result read_on_demand(Read read) const {
        Result result;
        if (!file) {
            result.notes.push_back("the file is closed; nothing was read");
            return result;
        }
        detail::Notes own_notes;
        detail::ImageView view(*file, *map, own_notes, budget(), &patches);
        const detail::ReadInput in{view, coff, loaded, sections};
        read(in, result);
        result.notes = own_notes.take();
        return result;
    }
    bool parse_headers(std::string& error);
    bool parse_optional_header(uint64_t at, std::string& error);
    void parse_section_table(uint64_t at);
    void build_map();
    void relocate_if_unusable();
};

// Headers, read as the Windows loader reads them. Only what nothing else can
// stand in for fails the load: the MZ header with e_lfanew, the PE signature
// and the COFF header must be in the file.
bool PEFile::Impl::parse_headers(std::string& error) {
    uint8_t dos_raw[64];
    if (file_size == 0) {
        error = "not a PE file: file is empty";
        return false;
    }
    if (read_header(0, 2, dos_raw) < 2 || dos_raw[0] != 'M' || dos_raw[1] != 'Z') {
        error = "not a PE file: no MZ signature";
        return false;
    }
    if (read_header(0, sizeof dos_raw, dos_raw) < sizeof dos_raw) {
        error = "not a PE file: " + ends_inside("DOS header", 0);
        return false;
    }
    dos.e_magic = le16(dos_raw);
    dos.e_lfanew = le32(dos_raw + 0x3C);
    const uint64_t pe = dos.e_lfanew;
    if (pe >= file_size) {
        error = "not a PE file: e_lfanew " + hex(pe) + " points past the end of the file (size " + hex(file_size) + ")";
        return false;
    }
    uint8_t signature[4];
    static const uint8_t kSignature[4] = {'P', 'E', 0, 0};
    const uint64_t signature_bytes = read_header(pe, 4, signature);
    if (!std::equal(signature, signature + signature_bytes, kSignature)) {
        error = "not a PE file: no PE signature at offset " + hex(pe);
        return false;
    }
    if (signature_bytes < 4) {
        error = "not a PE file: " + ends_inside("PE signature", pe);
        return false;
    }
    uint8_t c[20];
    if (read_header(pe + 4, sizeof c, c) < sizeof c) {
        error = ends_inside("COFF header", pe + 4);
        return false;
    }
    coff.machine = le16(c);
    coff.number_of_sections = le16(c + 2);
    coff.time_date_stamp = le32(c + 4);
    coff.pointer_to_symbol_table = le32(c + 8);
    coff.number_of_symbols = le32(c + 12);
    coff.size_of_optional_header = le16(c + 16);
    coff.characteristics = le16(c + 18);
    const uint64_t optional_at = pe + 24;
    if (!parse_optional_header(optional_at, error)) return false;
    // The section table starts SizeOfOptionalHeader bytes after the start of
    // the optional header, whatever that field says, so it may lie over the
    // optional header's own fields.
    parse_section_table(optional_at + coff.size_of_optional_header);
    return true;
}

bool PEFile::Impl::parse_optional_header(uint64_t at, std::string& error) {
    uint8_t o[112 + 16 * 8];
    const uint64_t present = read_header(at, sizeof o, o);
    optional.magic = le16(o);
    if (optional.magic != 0x10B && optional.magic != 0x20B) {
        error = "unknown optional header magic " + hex(optional.magic) + " at offset " + hex(at);
        if (present < 2) error += " (" + ends_inside("optional header", at) + ")";
        return false;
    }
    const bool plus = optional.is_pe32_plus();
    // Every field is read at its fixed place, whatever SizeOfOptionalHeader
    // says: the loader does not look at that field to read them.
    optional.address_of_entry_point = le32(o + 16);
    optional.image_base = plus ? le64(o + 24) : le32(o + 28);
    optional.section_alignment = le32(o + 32);
    optional.file_alignment = le32(o + 36);
    optional.size_of_image = le32(o + 56);
    optional.size_of_headers = le32(o + 60);
    optional.checksum = le32(o + 64);
    optional.subsystem = le16(o + 68);
    optional.dll_characteristics = le16(o + 70);
    optional.number_of_rva_and_sizes = le32(o + (plus ? 108 : 92));
    optional.major_linker_version = o[2];
    optional.minor_linker_version = o[3];
    optional.major_os_version = le16(o + 40);
    optional.minor_os_version = le16(o + 42);
    optional.major_image_version = le16(o + 44);
    optional.minor_image_version = le16(o + 46);
    optional.major_subsystem_version = le16(o + 48);
    optional.minor_subsystem_version = le16(o + 50);
    optional.size_of_stack_reserve = plus ? le64(o + 72) : le32(o + 72);
    optional.size_of_stack_commit = plus ? le64(o + 80) : le32(o + 76);
    optional.size_of_heap_reserve = plus ? le64(o + 88) : le32(o + 80);
    optional.size_of_heap_commit = plus ? le64(o + 96) : le32(o + 84);
    // Data directories likewise: NumberOfRvaAndSizes of them (at most 16),
    // at their fixed places.
    const uint32_t fixed = plus ? 112 : 96;
    const uint32_t count = std::min<uint32_t>(optional.number_of_rva_and_sizes, 16);
    for (uint32_t i = 0; i < count; ++i)
        optional.data_directories.push_back({le32(o + fixed + 8 * i), le32(o + fixed + 8 * i + 4)});
    const uint32_t used = fixed + 8 * count;
    if (coff.size_of_optional_header < used)
        notes.add("SizeOfOptionalHeader " + hex(coff.size_of_optional_header) + " at offset " + hex(at - 4) +
                  " is smaller than the " + hex(used) + " bytes of the " + (plus ? "PE32+" : "PE32") +
                  " optional header and its " + std::to_string(count) +
                  " data directories: the fields are read at their fixed places and the section table at " +
                  hex(at + coff.size_of_optional_header) + ", over them, as the Windows loader does");
    if (present < used)
        notes.add(ends_inside("optional header", at) +
                  "; the header bytes after it read as zeros, as in the mapped image");
    error.clear();
    return true;
}

void PEFile::Impl::parse_section_table(uint64_t at) {
    // NumberOfSections is read as stored (at most 65,535). Rows past the end
    // of the file read as zeros up to the end of its last page, as mapped;
    // rows beyond that page are not in the image and are dropped.
    const uint32_t declared = coff.number_of_sections;
    const uint64_t page_end = std::max<uint64_t>((file_size + kPage - 1) / kPage * kPage, kPage);
    const uint32_t count =
        uint32_t(std::min<uint64_t>(declared, at < page_end ? (page_end - at) / 40 : 0));
    if (count < declared)
        notes.add("section table at offset " + hex(at) + ": NumberOfSections is " + std::to_string(declared) +
                  " but only " + std::to_string(count) + " rows lie before the end of the file's last page (" +
                  hex(page_end) + "); the other rows are dropped");
    std::vector<uint8_t> raw(size_t(count) * 40);
    if (read_header(at, raw.size(), raw.data()) < raw.size())
        notes.add(ends_inside("section table", at) + "; the rows after it read as zeros, as in the mapped image");
    sections.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t* r = &raw[size_t(i) * 40];
        SectionHeader& s = sections[i];
        std::copy(r, r + 8, s.name.begin());
        s.virtual_size = le32(r + 8);
        s.virtual_address = le32(r + 12);
        s.size_of_raw_data = le32(r + 16);
        s.pointer_to_raw_data = le32(r + 20);
        s.pointer_to_relocations = le32(r + 24);
        s.pointer_to_linenumbers = le32(r + 28);
        s.number_of_relocations = le16(r + 32);
        s.number_of_linenumbers = le16(r + 34);
        s.characteristics = le32(r + 36);
    }
}

void PEFile::Impl::build_map() {
    // RVAs below SizeOfHeaders, and below every section, are the headers.
    uint64_t header_extent = optional.size_of_headers;
    for (const SectionHeader& s : sections)
        if (s.size_of_raw_data || s.virtual_size)
            header_extent = std::min<uint64_t>(header_extent, s.virtual_address);
    // With a SectionAlignment below the page size (and FileAlignment equal to
    // it), the Windows loader maps the file as one piece in whole pages: every
    // RVA below max(SizeOfHeaders, SizeOfImage) rounded up to the page size
    // that no section covers is the file byte at that offset, and zero past
    // the end of the file.
    const uint32_t alignment = optional.section_alignment;
    one_piece = alignment < kPage && alignment == optional.file_alignment;
    if (one_piece) {
        const uint64_t extent = std::max<uint64_t>(optional.size_of_headers, optional.size_of_image);
        header_extent = (extent + kPage - 1) / kPage * kPage;
        notes.add("SectionAlignment " + hex(alignment) +
                  " is below the page size: the image is the file mapped as one piece, each RVA below " +
                  hex(header_extent) + " (max(SizeOfHeaders, SizeOfImage " + hex(optional.size_of_image) +
                  ") rounded up to the page size) at its own file offset, zeros past the end of the file, as the "
                  "Windows loader maps it");
    }
    map = std::make_unique<detail::SectionMap>(sections, optional.file_alignment, header_extent, file_size,
                                               alignment, one_piece);
    for (size_t i = 0; i < sections.size(); ++i) {
        const SectionHeader& s = sections[i];
        const uint64_t mapped = map->mapped_raw_pointer(s);
        if (s.size_of_raw_data && mapped != s.pointer_to_raw_data)
            notes.add("section #" + std::to_string(i + 1) + ": PointerToRawData " + hex(s.pointer_to_raw_data) +
                      " is not a multiple of 0x200; its RVAs map from file offset " + hex(mapped) +
                      ", rounded down as the Windows loader does (its data is read as stored)");
    }
}

// A 32-bit image whose ImageBase the loader cannot use is moved to
// kRelocatedImageBase and its base relocations applied; the directories are
// then read from that relocated image, as the program would see them. The
// relocations go to a copy of the pages they touch, and are worked out only
// for such an image. When the image is mapped as one writable piece the
// headers are relocated too, and read again from the relocated bytes.
void PEFile::Impl::relocate_if_unusable() {
    loaded = optional;
    const std::string why = detail::unusable_image_base(optional);
    if (why.empty()) return;
    const uint64_t base = optional.image_base;
    const uint64_t delta = (detail::kRelocatedImageBase - base) & 0xFFFFFFFFu;
    detail::Notes relocation_notes;
    uint64_t applied = 0;
    {
        detail::ImageView view(*file, *map, relocation_notes, budget());
        const detail::ReadInput in{view, coff, optional, sections};
        applied = detail::apply_relocations(in, delta, one_piece, patches);
    }
    if (one_piece && patches.touches_below(optional.size_of_headers)) {
        // Read the headers again, over the relocated bytes; should they no
        // longer make a PE header, the loader's first reading stands.
        const DosHeader old_dos = dos;
        const CoffHeader old_coff = coff;
        const OptionalHeader old_optional = optional;
        const std::vector<SectionHeader> old_sections = sections;
        std::vector<std::string> old_notes = notes.take();
        optional = OptionalHeader();
        sections.clear();
        std::string error;
        if (parse_headers(error)) {
            build_map();
            notes.add("the base relocations change the headers, which this image maps writable: the headers are "
                      "read again from the relocated bytes");
        } else {
            dos = old_dos;
            coff = old_coff;
            optional = old_optional;
            sections = old_sections;
            notes = detail::Notes();
            for (std::string& line : old_notes) notes.add(std::move(line));
            build_map();
            notes.add("the base relocations change the headers so that they are no PE header (" + error +
                      "); the headers are read as stored");
        }
    }
    loaded = optional;
    loaded.image_base = detail::kRelocatedImageBase;
    notes.add("ImageBase " + hex(base) + " " + why + ", which a 32-bit image cannot be loaded at: the Windows loader " +
              "moves it to " + hex(detail::kRelocatedImageBase) + " (delta " + hex(delta) + "); " +
              std::to_string(applied) + " base relocation(s) applied to a copy of the bytes they touch, and the " +
              "directories read from the relocated image");
    for (std::string& line : relocation_notes.take()) notes.add(std::move(line));
}

PEFile::PEFile() : d(std::make_unique<Impl>()) {}
PEFile::~PEFile() = default;

std::unique_ptr<PEFile> PEFile::open(const std::string& path, std::string& error) {
    auto file = FileHandle::open(path, error);
    if (!file) return nullptr;
    return open(std::move(file), path, error);
}

std::unique_ptr<PEFile> PEFile::open(std::unique_ptr<FileHandle> file, const std::string& path,
                                     std::string& error) {
    std::unique_ptr<PEFile> pe(new PEFile());
    Impl& d = *pe->d;
    d.path = path;
    d.file = std::move(file);
    d.file_size = d.file->size();
    if (!d.parse_headers(error)) return nullptr;
    d.build_map();
    d.relocate_if_unusable();

    // Directories: a malformed one is skipped in part or whole, never fatal.
    detail::ImageView view(*d.file, *d.map, d.notes, d.budget(), &d.patches);
    detail::ParseInput in{view, d.optional.image_base, d.optional.is_pe32_plus()};
    const DataDirectory none;
    d.has_exports = detail::parse_exports(in, pe->data_directory(DIR_EXPORT).value_or(none), d.exports);
    d.has_imports = detail::parse_imports(in, pe->data_directory(DIR_IMPORT).value_or(none), d.imports);
    d.resources = detail::parse_resources(in, pe->data_directory(DIR_RESOURCE).value_or(none));
    d.certificates = detail::parse_certificates(in, pe->data_directory(DIR_SECURITY).value_or(none));
    d.warnings = d.notes.take();
    return pe;
}

const std::string& PEFile::path() const { return d->path; }
uint64_t PEFile::file_size() const { return d->file_size; }
const DosHeader& PEFile::dos_header() const { return d->dos; }
const CoffHeader& PEFile::coff_header() const { return d->coff; }
const OptionalHeader& PEFile::optional_header() const { return d->optional; }

std::optional<DataDirectory> PEFile::data_directory(unsigned index) const {
    if (index >= d->optional.data_directories.size()) return std::nullopt;
    return d->optional.data_directories[index];
}

const std::vector<SectionHeader>& PEFile::sections() const { return d->sections; }
bool PEFile::has_import_directory() const { return d->has_imports; }
const std::vector<ImportDescriptor>& PEFile::imports() const { return d->imports; }
bool PEFile::has_export_directory() const { return d->has_exports; }
const ExportDirectory& PEFile::exports() const { return d->exports; }
const ResourceDirectory* PEFile::resource_root() const { return d->resources.get(); }

bool PEFile::has_certificate_table() const {
    const auto dir = data_directory(DIR_SECURITY);
    return dir && (dir->virtual_address || dir->size) && !d->certificates.empty();
}

const std::vector<CertificateEntry>& PEFile::certificates() const { return d->certificates; }
const std::vector<std::string>& PEFile::warnings() const { return d->warnings; }

LoadConfigResult PEFile::read_load_config() const {
    return d->read_on_demand<LoadConfigResult>(detail::read_load_config);
}
ExceptionDirectoryResult PEFile::read_exception_directory() const {
    return d->read_on_demand<ExceptionDirectoryResult>(detail::read_exception_directory);
}
DelayImportsResult PEFile::read_delay_imports() const {
    return d->read_on_demand<DelayImportsResult>(detail::read_delay_imports);
}
BoundImportsResult PEFile::read_bound_imports() const {
    return d->read_on_demand<BoundImportsResult>(detail::read_bound_imports);
}
RelocationsResult PEFile::read_relocations() const {
    return d->read_on_demand<RelocationsResult>(detail::read_relocations);
}
SymbolTableResult PEFile::read_symbol_table() const {
    return d->read_on_demand<SymbolTableResult>(detail::read_symbol_table);
}
ValueDirectoriesResult PEFile::read_value_directories() const {
    return d->read_on_demand<ValueDirectoriesResult>(detail::read_value_directories);
}
ExDllCharacteristicsResult PEFile::read_ex_dll_characteristics() const {
    return d->read_on_demand<ExDllCharacteristicsResult>(detail::read_ex_dll_characteristics);
}

MitigationInputs PEFile::mitigation_inputs(const LoadConfig* load_config) const {
    MitigationInputs in;
    in.pe32_plus = d->optional.is_pe32_plus();
    in.dll_characteristics = d->optional.dll_characteristics;
    in.coff_characteristics = d->coff.characteristics;
    in.load_config = load_config;
    in.ex_dll_characteristics = read_ex_dll_characteristics().value;
    // Relocations exist when the directory's first block is in the image and
    // at least as long as its header.
    const auto dir = data_directory(DIR_BASERELOC);
    if (dir && dir->virtual_address && dir->size >= 8) {
        const auto header = read_rva(dir->virtual_address, 8);
        in.has_relocations = header && detail::le32(header->data() + 4) >= 8;
    }
    return in;
}

std::optional<RvaSpan> PEFile::map_rva(uint64_t rva) const { return d->map->at(rva); }

bool PEFile::is_relocated() const { return d->loaded.image_base != d->optional.image_base; }
uint64_t PEFile::loaded_image_base() const { return d->loaded.image_base; }
void PEFile::apply_relocated_bytes(uint64_t offset, uint64_t size, uint8_t* out) const {
    d->patches.apply(offset, size, out);
}
void PEFile::apply_relocated_zero_filled(uint64_t rva, uint64_t size, uint8_t* out) const {
    d->patches.apply_zero_filled(rva, size, out);
}

std::optional<uint64_t> PEFile::rva_to_offset(uint64_t rva) const {
    const auto span = d->map->at(rva);
    if (!span || !span->file_bytes) return std::nullopt;
    return span->file_offset;
}

std::optional<std::vector<uint8_t>> PEFile::read_at(uint64_t offset, uint64_t size) const {
    if (!d->file) return std::nullopt;
    const uint64_t available = offset < d->file_size ? d->file_size - offset : 0;
    std::vector<uint8_t> bytes(std::min(size, available));
    const auto n = d->file->read(offset, bytes.size(), bytes.data());
    if (!n) return std::nullopt;
    bytes.resize(*n);
    return bytes;
}

std::optional<std::vector<uint8_t>> PEFile::read_rva(uint64_t rva, uint64_t size) const {
    if (!d->file) return std::nullopt;
    std::vector<RvaSpan> spans;
    for (uint64_t done = 0; done < size;) {
        const auto span = d->map->at(rva + done);
        if (!span) return std::nullopt;
        spans.push_back(*span);
        done += span->file_bytes + span->zero_bytes;
    }
    std::vector<uint8_t> bytes(size_t(size), 0);
    uint64_t done = 0;
    for (const RvaSpan& span : spans) {
        const uint64_t from_file = std::min(span.file_bytes, size - done);
        const auto n = d->file->read(span.file_offset, from_file, bytes.data() + done);
        if (!n || *n != from_file) return std::nullopt;
        d->patches.apply(span.file_offset, from_file, bytes.data() + done);
        d->patches.apply_zero_filled(rva + done + from_file, std::min(span.zero_bytes, size - done - from_file),
                                     bytes.data() + done + from_file);
        done += span.file_bytes + span.zero_bytes;  // zeros already in place
    }
    return bytes;
}

std::optional<uint64_t> PEFile::read_into(uint64_t offset, uint64_t size, uint8_t* out) const {
    if (!d->file) return std::nullopt;
    return d->file->read(offset, size, out);
}

std::optional<std::vector<uint8_t>> PEFile::section_data(const SectionHeader& section) const {
    return read_at(section.pointer_to_raw_data, section.size_of_raw_data);
}

void PEFile::close() { d->file.reset(); }
bool PEFile::is_open() const { return d->file != nullptr; }

}  // namespace pecoff
