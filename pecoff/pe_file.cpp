#include "pecoff/pe_file.h"

#include <algorithm>

#include "pecoff/file_handle.h"
#include "pecoff/image_view.h"
#include "pecoff/limits.h"

namespace pecoff {

using detail::hex;
using detail::le16;
using detail::le32;
using detail::le64;

struct PEFile::Impl {
    std::string path;
    std::unique_ptr<FileHandle> file;
    uint64_t file_size = 0;
    uint64_t header_extent = 0;
    DosHeader dos;
    CoffHeader coff;
    OptionalHeader optional;
    std::vector<SectionHeader> sections;
    bool has_imports = false;
    std::vector<ImportDescriptor> imports;
    bool has_exports = false;
    ExportDirectory exports;
    std::unique_ptr<ResourceDirectory> resources;
    std::vector<CertificateEntry> certificates;
    std::vector<std::string> warnings;

    // Reads exactly `size` header bytes at `offset`; false when the file is shorter.
    bool read(uint64_t offset, uint64_t size, uint8_t* out) const {
        const auto n = file->read(offset, size, out);
        return n && *n == size;
    }
    bool parse_headers(std::string& error);
    bool parse_optional_header(uint64_t at, std::string& error);
    bool parse_section_table(uint64_t at, std::string& error);
};

// Headers: anything wrong here fails the load, since nothing after them can
// be located without them.
bool PEFile::Impl::parse_headers(std::string& error) {
    uint8_t dos_raw[64];
    if (!read(0, 2, dos_raw) || dos_raw[0] != 'M' || dos_raw[1] != 'Z') {
        error = "not a PE file: no MZ signature";
        return false;
    }
    if (!read(0, sizeof dos_raw, dos_raw)) {
        error = "not a PE file: DOS header truncated at offset 0x0 (file is " + std::to_string(file_size) + " bytes)";
        return false;
    }
    dos.e_magic = le16(dos_raw);
    dos.e_lfanew = le32(dos_raw + 0x3C);
    const uint64_t pe = dos.e_lfanew;
    uint8_t signature[4];
    if (!read(pe, 4, signature)) {
        error = "not a PE file: e_lfanew " + hex(pe) + " points past the end of the file (size " + hex(file_size) + ")";
        return false;
    }
    if (signature[0] != 'P' || signature[1] != 'E' || signature[2] != 0 || signature[3] != 0) {
        error = "not a PE file: no PE signature at offset " + hex(pe);
        return false;
    }
    uint8_t c[20];
    if (!read(pe + 4, sizeof c, c)) {
        error = "COFF header truncated at offset " + hex(pe + 4);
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
    return parse_section_table(optional_at + coff.size_of_optional_header, error);
}

bool PEFile::Impl::parse_optional_header(uint64_t at, std::string& error) {
    uint8_t magic[2];
    if (coff.size_of_optional_header < 2 || !read(at, 2, magic)) {
        error = "optional header truncated at offset " + hex(at);
        return false;
    }
    optional.magic = le16(magic);
    if (optional.magic != 0x10B && optional.magic != 0x20B) {
        error = "unknown optional header magic " + hex(optional.magic) + " at offset " + hex(at);
        return false;
    }
    const bool plus = optional.is_pe32_plus();
    const uint32_t fixed = plus ? 112 : 96;
    if (coff.size_of_optional_header < fixed) {
        error = "SizeOfOptionalHeader " + hex(coff.size_of_optional_header) + " at offset " + hex(at - 4) +
                " is too small for a " + (plus ? "PE32+" : "PE32") + " optional header";
        return false;
    }
    uint8_t o[112 + 16 * 8];
    // Directories beyond the declared size of the header are not read.
    const uint32_t room = (coff.size_of_optional_header - fixed) / 8;
    const uint32_t wanted = fixed + 8 * std::min<uint32_t>(room, 16);
    if (!read(at, wanted, o)) {
        error = "optional header truncated at offset " + hex(at) + " (needs " + std::to_string(wanted) +
                " bytes, file is " + std::to_string(file_size) + " bytes)";
        return false;
    }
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
    const uint32_t count = std::min<uint32_t>({optional.number_of_rva_and_sizes, 16, room});
    for (uint32_t i = 0; i < count; ++i)
        optional.data_directories.push_back({le32(o + fixed + 8 * i), le32(o + fixed + 8 * i + 4)});
    return true;
}

bool PEFile::Impl::parse_section_table(uint64_t at, std::string& error) {
    const uint32_t count = coff.number_of_sections;
    if (count > limits::kMaxSections) {
        error = "COFF header at offset " + hex(at - coff.size_of_optional_header - 20) + " declares " +
                std::to_string(count) + " sections; at most " + std::to_string(limits::kMaxSections) +
                " are supported";
        return false;
    }
    std::vector<uint8_t> raw(size_t(count) * 40);
    if (!read(at, raw.size(), raw.data())) {
        error = "section table truncated at offset " + hex(at) + " (" + std::to_string(count) + " sections need " +
                std::to_string(raw.size()) + " bytes, file is " + std::to_string(file_size) + " bytes)";
        return false;
    }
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
    uint64_t raw_total = 0;
    for (const SectionHeader& s : sections)
        if (s.pointer_to_raw_data < file_size)
            raw_total += std::min<uint64_t>(s.size_of_raw_data, file_size - s.pointer_to_raw_data);
    if (raw_total > limits::kSectionDataPerFileByte * file_size) {
        error = "section table at offset " + hex(at) + ": the sections' raw data adds up to " +
                std::to_string(raw_total) + " bytes, more than " + std::to_string(limits::kSectionDataPerFileByte) +
                " times the file's size";
        return false;
    }
    return true;
}

PEFile::PEFile() : d(std::make_unique<Impl>()) {}
PEFile::~PEFile() = default;

std::unique_ptr<PEFile> PEFile::open(const std::string& path, std::string& error) {
    std::unique_ptr<PEFile> pe(new PEFile());
    Impl& d = *pe->d;
    d.path = path;
    d.file = FileHandle::open(path, error);
    if (!d.file) return nullptr;
    d.file_size = d.file->size();
    if (!d.parse_headers(error)) return nullptr;

    // RVAs below SizeOfHeaders (and below every section) map into the headers.
    d.header_extent = d.optional.size_of_headers;
    for (const SectionHeader& s : d.sections)
        if (s.size_of_raw_data) d.header_extent = std::min<uint64_t>(d.header_extent, s.virtual_address);

    // Directories: a malformed one is skipped in part or whole, never fatal.
    const uint64_t budget =
        std::max(limits::kMinParseBudget, limits::kParseBudgetPerFileByte * d.file_size);
    detail::ImageView view(*d.file, d.sections, d.header_extent, budget);
    detail::ParseInput in{view, d.optional.image_base, d.optional.is_pe32_plus()};
    const DataDirectory none;
    d.has_exports = detail::parse_exports(in, pe->data_directory(DIR_EXPORT).value_or(none), d.exports);
    d.has_imports = detail::parse_imports(in, pe->data_directory(DIR_IMPORT).value_or(none), d.imports);
    d.resources = detail::parse_resources(in, pe->data_directory(DIR_RESOURCE).value_or(none));
    d.certificates = detail::parse_certificates(in, pe->data_directory(DIR_SECURITY).value_or(none));
    d.warnings = view.take_warnings();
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

std::optional<uint64_t> PEFile::rva_to_offset(uint64_t rva) const {
    const auto span = detail::map_rva(d->sections, d->header_extent, d->file_size, rva);
    if (!span) return std::nullopt;
    return span->offset;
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
    const auto span = detail::map_rva(d->sections, d->header_extent, d->file_size, rva);
    if (size == 0) return std::vector<uint8_t>();
    if (!span || span->available < size) return std::nullopt;
    auto bytes = read_at(span->offset, size);
    if (!bytes || bytes->size() != size) return std::nullopt;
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
