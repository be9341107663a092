/*
 * Loads a PE file, from disk or from bytes in memory, and fills the tables that the rest of the
 * program shows. Both constructors obtain the image, start the digests on it and hand over to
 * _load, which opens the image with pecoff, runs the _parse_ steps in order and waits for the
 * digests last. Sections, most resources and the overlay are slices sharing the image's buffer.
 * Oddities that do not stop the load become notes through _add_note, while failures leave the
 * constructors as PEParseError.
 */
#include "model/pe_parser.h"

#include <QFile>
#include <algorithm>
#include <memory>

#include "core/diagnostic.h"
#include "core/constants.h"
#include "model/file_hash.h"
#include "model/image_reader.h"
#include "core/shared_bytes.h"
#include "model/strings_scan.h"
#include "core/utf8_strings.h"
#include "pecoff/file_handle.h"
#include "pecoff/limits.h"

namespace lumen {

namespace {

QString architecture_name(uint16_t machine) {
    switch (machine) {
        case 0x014C: return QStringLiteral("x86 (32-bit)");
        case 0x8664: return QStringLiteral("x64 (64-bit)");
        case 0x01C0: return QStringLiteral("ARM");
        case 0xAA64: return QStringLiteral("ARM64");
        // An unlisted value is shown in hex without padding, so 0x0200 reads "Unknown (0x200)".
        default: return QStringLiteral("Unknown (0x%1)").arg(machine, 0, 16);
    }
}

QString subsystem_name(uint16_t subsystem) {
    switch (subsystem) {
        case 1: return QStringLiteral("Native");
        case 2: return QStringLiteral("Windows GUI");
        case 3: return QStringLiteral("Windows Console");
        case 5: return QStringLiteral("OS/2 Console");
        case 7: return QStringLiteral("POSIX Console");
        case 9: return QStringLiteral("Windows CE GUI");
        case 10: return QStringLiteral("EFI Application");
        case 11: return QStringLiteral("EFI Boot Service Driver");
        case 12: return QStringLiteral("EFI Runtime Driver");
        case 13: return QStringLiteral("EFI ROM");
        case 14: return QStringLiteral("XBOX");
        case 16: return QStringLiteral("Windows Boot Application");
        default: return QStringLiteral("Unknown (%1)").arg(subsystem);
    }
}

// Pads to at least eight digits and never cuts: 0x1010 gives "0x00001010", and a longer value
// keeps all its digits. Only the digits are upper-cased, not the "0x".
QString hex(uint64_t value) {
    return QStringLiteral("0x") + QString::number(value, 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// Ends the load from any depth of the parse steps; the constructors catch the exception and put
// their own prefix before the message.
[[noreturn]] void fail(const QString& message) { throw std::runtime_error(message.toStdString()); }

// Notes kept per document beyond pecoff's own; further ones are counted.
constexpr qsizetype kMaxNotes = 256;

// A named entry has no number and reports 0, so the name itself has to be read through
// directory_name. A named type therefore cannot match a nonzero type constant such as RT_VERSION.
uint64_t directory_id(const pecoff::ResourceDirectoryEntry& entry) {
    return entry.is_named ? 0 : entry.id;
}

// The name string of an entry identified by one, kept whole.
std::optional<QString> directory_name(const pecoff::ResourceDirectoryEntry& entry) {
    if (!entry.is_named) return std::nullopt;
    return QString::fromUtf16(entry.name.data(), qsizetype(entry.name.size()));
}

}  // namespace

QString load_failure_message(const std::exception& error) {
    return QStringLiteral("Failed to load PE file:\n%1").arg(QString::fromUtf8(error.what()));
}

// Without a callback nobody has seen the contents before the digests end, so on this path a digest
// failure fails the whole load.
PEParser::PEParser(const QString& path) : PEParser(path, nullptr) {}

// The callback runs inside the constructor, on the calling thread, before the object is fully
// built. If the digests then fail and are required, the constructor still throws after the
// callback has been given the contents.
PEParser::PEParser(const QString& path, const std::function<void(const PEContents&)>& while_digesting,
                   Digests digests, const std::vector<ChunkConsumer*>& reading_alongside) {
    filepath_ = path;
    try {
        // One pass reads the file into the image; the digests and the byte
        // counts run on it beside the other steps and are waited for last.
        FileDigester digester(filepath_, true, reading_alongside);
        image_ = digester.read_image();
        // This note is added before any parsing, so it comes first in the list and cannot be
        // crowded out by the cap.
        if (const auto change = digester.size_change())
            _add_note(QStringLiteral("the file changed size while it was read (%1 bytes when opened, %2 after the "
                                     "read): the %3 bytes read are analysed")
                          .arg(change->at_open)
                          .arg(change->after)
                          .arg(change->read));
        // finish is passed as a function rather than called here, so that the wait for the digests
        // comes after the parse steps and not before them.
        _load([&] { return digester.finish(); }, digester.threads(), digests, while_digesting);
    } catch (const std::exception& e) {
        throw PEParseError(std::string("Failed to parse PE file: ") + e.what());
    }
}

// For an image that is already in memory, with parent_path recorded as the place it was carved
// from. Digest failures are tolerated here only when a callback is given; without one they still
// throw.
PEParser::PEParser(const QByteArray& image, const QString& name, const QString& parent_path,
                   const std::function<void(const PEContents&)>& while_digesting) {
    filepath_ = name;
    carved_from_ = parent_path;
    image_ = image;
    try {
        MemoryDigester digester(image_, true);
        _load([&] { return digester.finish(); }, digester.threads(), Digests::may_fail, while_digesting);
    } catch (const std::exception& e) {
        throw PEParseError(std::string("Failed to parse PE file: ") + e.what());
    }
}

// Opens the image, parses it, shows the contents to the callback and only then waits for the
// digests. pe_info_ is filled last, so the callback must not expect the summary or the hashes in
// what it is given.
void PEParser::_load(const std::function<FileDigest()>& digest, unsigned digest_threads, Digests digests,
                     const std::function<void(const PEContents&)>& while_digesting) {
    // Copying a QByteArray only adds a reference to its buffer. pe_ thus reads the same bytes that
    // the slices of image_ point at, without a second copy of the file in memory.
    auto held = std::make_shared<const QByteArray>(image_);
    auto bytes = pecoff::FileHandle::over_memory(reinterpret_cast<const uint8_t*>(held->constData()),
                                                 uint64_t(held->size()), held);
    std::string error;
    pe_ = pecoff::PEFile::open(std::move(bytes), QFile::encodeName(filepath_).toStdString(), error);
    if (!pe_) fail(QString::fromStdString(error));
    // The parser's own warnings count towards the cap on notes like all others, and as they are
    // added early they take their places before those of the steps below.
    for (const std::string& warning : pe_->warnings()) _add_note(QString::fromStdString(warning));
    // The order matters in two places: _parse_directories looks for version and manifest blocks in
    // resources_, and _parse_strings scans sections_ and overlay_. Moved ahead of the steps that
    // fill these, either one would find empty lists and report nothing wrong.
    _parse_sections();
    _parse_resources();
    _parse_imports();
    _parse_exports();
    _parse_directories();
    // The digests are still being computed: the scan leaves their threads their cores.
    _parse_strings(digest_threads);
    // Any step above may drop notes, so the count is final only here. The line is appended
    // directly, past the cap: 260 notes give 256 kept ones and a last line that counts 4 more.
    if (notes_dropped_)
        notes_.append(QStringLiteral("%1 further notes not listed (only the first %2 are kept)")
                          .arg(notes_dropped_)
                          .arg(kMaxNotes));
    // The contents are complete and stay as they are from here on.
    if (while_digesting) while_digesting(static_cast<const PEContents&>(*this));
    // digest() blocks until the hashes and byte counts are done, and rethrows here what went wrong
    // in computing them.
    try {
        _parse_pe_info(digest());
    } catch (const std::exception& e) {
        // The failure is passed on when the caller demanded the digests, or when no callback has
        // received the contents. Otherwise the parsed tables stay usable, and only the summary is
        // missing.
        if (!while_digesting || digests == Digests::required) throw;
        // Not capped like the notes: the summary tab is empty because of it.
        const QString note = QStringLiteral("file digests and summary not computed: %1").arg(QString::fromUtf8(e.what()));
        digest_notes_.append(note);
        print_diagnostic(note);
    }
}

PEContents::~PEContents() = default;
PEParser::~PEParser() = default;

// Combines the header fields with the finished digest. pe_info_ is assigned in one step at the
// end, so it is either complete or untouched.
void PEParser::_parse_pe_info(const FileDigest& digest) {
    const pecoff::CoffHeader& coff = pe_->coff_header();
    const pecoff::OptionalHeader& optional = pe_->optional_header();
    PEInfo info;
    info.filepath = filepath_;
    // The size is the number of bytes that were read and hashed, which can differ from the size on
    // disk if the file changed meanwhile.
    info.filesize = digest.bytes_read;
    info.md5 = digest.hashes.md5;
    info.sha1 = digest.hashes.sha1;
    info.sha256 = digest.hashes.sha256;
    // The header's stamp is taken as seconds since 1970 and shown in the local time zone, so the
    // same file shows different times on machines in different zones.
    info.compile_time = QDateTime::fromSecsSinceEpoch(qint64(coff.time_date_stamp), Qt::LocalTime);
    info.architecture = architecture_name(coff.machine);
    info.subsystem = subsystem_name(optional.subsystem);
    info.entry_point = optional.address_of_entry_point;
    info.image_base = optional.image_base;
    info.checksum = optional.checksum;
    info.entropy = entropy_from_counts(digest.counts, digest.bytes_read);
    // This is a guess from entropy over the whole file, which for byte values lies between 0 and
    // 8. Exactly 7.0 does not count as packed.
    info.is_packed = info.entropy > 7.0;
    // This says only that a certificate table is present; no signature is verified here.
    info.is_signed = pe_->has_certificate_table();
    pe_info_ = info;
}

// Copies the section table into sections_ and finds the overlay, which is whatever follows the raw
// data that ends furthest into the file.
void PEParser::_parse_sections() {
    uint64_t overlay_start = 0;  // the greatest end of any section's raw data
    int number = 0;
    sections_.reserve(qsizetype(pe_->sections().size()));
    for (const pecoff::SectionHeader& header : pe_->sections()) {
        ++number;
        SectionEntry section;
        // The name field has a fixed width and need not end in a zero byte, so the string is built
        // from the field's full size.
        const std::string raw_name(reinterpret_cast<const char*>(header.name.data()), header.name.size());
        // The file offset of this section's table row, used only in a note. With e_lfanew 128 and
        // an optional header of 240 bytes, the third row is at 128 + 24 + 240 + 80 = 472, shown as
        // 0x000001D8.
        const uint64_t row = uint64_t(pe_->dos_header().e_lfanew) + 24 + pe_->coff_header().size_of_optional_header +
                             40 * uint64_t(number - 1);
        section.name = _decode_name(raw_name, [&] {
            return QStringLiteral("section name #%1 at offset %2").arg(number).arg(hex(row));
        });
        qsizetype keep = section.name.size();
        while (keep > 0 && section.name.at(keep - 1) == QChar(0)) --keep;
        // Only the padding at the end goes; a zero character between other characters stays part
        // of the name.
        section.name.truncate(keep);
        // Neighbours of one name share its text: a hostile table repeats one 65,535 times.
        if (!sections_.isEmpty() && sections_.constLast().name == section.name)
            section.name = sections_.constLast().name;

        // SizeOfRawData bytes at PointerToRawData, cut at the end of the file:
        // a slice of the image, however the sections overlap.
        section.data = shared_slice(image_, header.pointer_to_raw_data, header.size_of_raw_data);
        section.virtual_address = header.virtual_address;
        section.virtual_size = header.virtual_size;
        section.raw_data_offset = header.pointer_to_raw_data;
        section.raw_data_size = header.size_of_raw_data;
        section.characteristics = header.characteristics;
        sections_.append(section);
        // The sum is made in 64 bits, as two 32-bit fields could wrap around. Taking the maximum
        // makes the order of sections irrelevant: raw data ending at 0xA00 and then at 0x600 gives
        // an overlay from 0xA00.
        overlay_start = std::max(overlay_start, uint64_t(header.pointer_to_raw_data) + header.size_of_raw_data);
    }
    // The huge length means "to the end of the file". Without any sections the start stays 0, and
    // the whole file is the overlay.
    overlay_ = shared_slice(image_, overlay_start, UINT64_MAX);
}

// Walks the tree's three levels, type, name and language, and makes one entry for each language
// leaf whose data can be read. Slices cost no memory however often they repeat, but copies do, so
// these draw on a budget shared by all leaves.
void PEParser::_parse_resources() {
    const pecoff::ResourceDirectory* root = pe_->resource_root();
    if (!root) return;
    // The budget grows with the file but has a floor, so a small file can still have some
    // resources copied. Without it, many leaves pointing at one large zero-filled range would each
    // take a full copy.
    const uint64_t copy_limit = std::max(pecoff::limits::kMinCopiedResourceBytes,
                                         pecoff::limits::kCopiedResourceBytesPerFileByte * pe_->file_size());
    uint64_t copy_room = copy_limit;
    for (const auto& type_entry : root->entries) {
        if (!type_entry.subdirectory) continue;  // skipped: a type entry must lead to a directory
        for (const auto& name_entry : type_entry.subdirectory->entries) {
            if (!name_entry.subdirectory) continue;  // skipped likewise
            for (const auto& language_entry : name_entry.subdirectory->entries) {
                ResourceEntry resource;
                resource.resource_type = directory_id(type_entry);
                resource.resource_id = directory_id(name_entry);
                resource.language = directory_id(language_entry);
                resource.type_string = directory_name(type_entry);
                resource.name_string = directory_name(name_entry);
                const QString where = QStringLiteral("resource (type %1, name %2, language %3)")
                                          .arg(resource.resource_type)
                                          .arg(resource.resource_id)
                                          .arg(resource.language);
                // Unlike the entries skipped above, a directory at this level makes the whole load
                // fail.
                if (!language_entry.data) fail(where + QStringLiteral(" leads to a directory instead of data"));
                const pecoff::ResourceDataEntry& data = *language_entry.data;
                // Data that lies in the file in one run is a slice of the
                // image, shared by every leaf that points at it.
                const auto span = pe_->map_rva(data.offset_to_data);
                // An empty resource takes the other branch even when its address is mapped: at_rva
                // returns empty bytes for size 0, so it is listed without a note and costs no
                // budget.
                if (data.size && span && span->file_bytes >= data.size) {
                    resource.data = shared_slice(image_, span->file_offset, data.size);
                    resource.file_offset = span->file_offset;
                } else {
                    // Data outside every section and the headers is skipped;
                    // data that runs past a section's raw data reads as the
                    // mapped image holds it (zeros there), as a copy.
                    if (data.size > copy_room) {
                        _add_note(QStringLiteral("%1: its %2 bytes at RVA %3 are not one run of file bytes and would "
                                                 "take the copies of such data past %4 bytes; skipped")
                                      .arg(where)
                                      .arg(data.size)
                                      .arg(hex(data.offset_to_data))
                                      .arg(copy_limit));
                        // Only this leaf is passed over. With 1000 bytes of room, a leaf of 600 is
                        // copied, a second one of 600 is skipped, and one of 300 after it still
                        // fits in the remaining 400.
                        continue;
                    }
                    const auto bytes = ImageReader(image_, *pe_).at_rva(data.offset_to_data, data.size);
                    if (!bytes) {
                        _add_note(QStringLiteral("%1: its %2 bytes at RVA %3 are not all inside a section or the "
                                                 "headers; skipped")
                                      .arg(where)
                                      .arg(data.size)
                                      .arg(hex(data.offset_to_data)));
                        continue;
                    }
                    if (data.size && span)
                        _add_note(QStringLiteral("%1: its %2 bytes at RVA %3 are not one run of file bytes; read as "
                                                 "the mapped image holds them, zeros past a section's raw data")
                                      .arg(where)
                                      .arg(data.size)
                                      .arg(hex(data.offset_to_data)));
                    resource.data = *bytes;
                    // Charged only once the read has succeeded. The check above guarantees that
                    // the size is no greater than the room, so the unsigned value cannot wrap.
                    copy_room -= data.size;
                }
                resource.size = data.size;
                // This offset is an RVA; the place in the file is file_offset, which is set only
                // when the data is a slice.
                resource.offset = data.offset_to_data;
                resources_.append(resource);
            }
        }
    }
}

// Flattens the descriptors into one entry per imported function, in table order. The import hash
// depends on that order, so sorting here would change it.
void PEParser::_parse_imports() {
    if (!pe_->has_import_directory()) return;
    int dll_number = 0;
    for (const pecoff::ImportDescriptor& descriptor : pe_->imports()) {
        // The numbers count from 1 and serve only to say in a note which name was odd.
        ++dll_number;
        const QString dll = _decode_name(descriptor.dll_name, [&] {
            return QStringLiteral("DLL name #%1 at %2").arg(dll_number).arg(_where_rva(descriptor.name_rva));
        });
        int function_number = 0;
        for (const pecoff::ImportThunk& thunk : descriptor.thunks) {
            ++function_number;
            ImportEntry entry;
            entry.dll = dll;
            if (thunk.by_ordinal) {
                // The text is for display. The number is kept as well, because the import hash
                // looks up the ordinal itself and uses this text only for imports by name.
                entry.function = QStringLiteral("Ordinal_%1").arg(thunk.ordinal);
                entry.ordinal = thunk.ordinal;
            } else {
                entry.function = _decode_name(thunk.name, [&] {
                    return QStringLiteral("name of imported function #%1 of %2 at %3")
                        .arg(function_number)
                        .arg(dll, _where_rva(thunk.name_rva));
                });
            }
            entry.address = thunk.iat_address;
            imports_.append(entry);
        }
    }
}

void PEParser::_parse_exports() {
    if (!pe_->has_export_directory()) return;
    for (const pecoff::ExportSymbol& symbol : pe_->exports().symbols) {
        ExportEntry entry;
        entry.ordinal = symbol.ordinal;
        entry.address = symbol.address;
        // An export without a name is listed under its ordinal, so ordinal 7 becomes "Ordinal_7".
        if (symbol.name) {
            entry.name = _decode_name(*symbol.name, [&] {
                return QStringLiteral("name of export ordinal %1 at %2")
                    .arg(symbol.ordinal)
                    .arg(_where_rva(symbol.name_rva));
            });
        } else {
            entry.name = QStringLiteral("Ordinal_%1").arg(symbol.ordinal);
        }
        // For a forwarded export the address points at the forwarder string rather than at code,
        // which is why the note gives symbol.address as the string's place.
        if (symbol.forwarder)
            entry.forwarder = _decode_name(*symbol.forwarder, [&] {
                return QStringLiteral("forwarder of export ordinal %1 at %2")
                    .arg(symbol.ordinal)
                    .arg(_where_rva(symbol.address));
            });
        exports_.append(entry);
    }
}

// Collects the sections, then the headers and the overlay, and scans them in one call. The buffers
// hold pointers to the byte arrays, so sections_, overlay_ and the local headers must not change
// or go away before the scan returns.
void PEParser::_parse_strings(unsigned busy_threads) {
    std::vector<strings_scan::NamedBuffer> buffers;
    buffers.reserve(size_t(sections_.size()) + 2);
    // The bytes before the first section's raw data (the headers and any gap
    // after them) and the overlay hold no section, but a string there is as
    // much the file's as any: they are listed last, under these names.
    uint64_t first_raw = uint64_t(image_.size()) - uint64_t(overlay_.size());
    for (const SectionEntry& section : sections_) {
        buffers.push_back({&section.data, section.name, section.raw_data_offset});
        // Empty sections are left out because their raw offset is often 0, which would shrink the
        // header range to nothing. With data at 0x400 and 0x800, the headers are the first 0x400
        // bytes.
        if (!section.data.isEmpty()) first_raw = std::min(first_raw, section.raw_data_offset);
    }
    const QByteArray headers = shared_slice(image_, 0, first_raw);
    buffers.push_back({&headers, QStringLiteral("(headers)"), 0});
    buffers.push_back({&overlay_, QStringLiteral("(overlay)"), uint64_t(image_.size()) - uint64_t(overlay_.size())});
    strings_ = strings_scan::extract_table(buffers, 4, busy_threads);
}

// Reads the structures found through the data directories, and the version and manifest blocks
// among the resources. Two kinds of note come out of it: what goes through _add_note is capped and
// printed, while directory_notes_ is a separate list with its own limits.
void PEParser::_parse_directories() {
    const ImageReader reader(image_, *pe_);
    // What the debug and TLS readers cannot find in the mapped image is a
    // loader note: the loader itself would read it from there.
    QStringList unread;
    debug_entries_ = parse_debug_directory(reader, &unread);
    tls_ = parse_tls_directory(reader, &unread);
    for (const QString& line : unread) _add_note(line);
    clr_ = parse_clr_header(reader);
    rich_ = parse_rich_header(reader);
    // A version resource that is not a VS_VERSION_INFO block is said so,
    // not left to look like none at all; past the first few, a file made of
    // thousands of them gets one line that counts the rest.
    constexpr qsizetype kVersionNotes = 8;
    qsizetype unreadable_versions = 0;
    for (const ResourceEntry& r : resources_) {
        // Unreadable blocks are passed over until one parses; after that no further version
        // resource is looked at or counted.
        if (r.resource_type == RT_VERSION && !version_) {
            version_ = parse_version_info(r.data);
            if (!version_ && ++unreadable_versions <= kVersionNotes)
                directory_notes_ << QStringLiteral("version resource (name %1, language %2): its %3 bytes are not "
                                                   "a VS_VERSION_INFO block; not shown")
                                        .arg(r.resource_id)
                                        .arg(r.language)
                                        .arg(r.data.size());
            if (version_ && version_->strings.size() >= kMaxVersionStrings)
                directory_notes_ << QStringLiteral("version resource (name %1, language %2): only its first %3 "
                                                   "strings are read")
                                        .arg(r.resource_id)
                                        .arg(r.language)
                                        .arg(kMaxVersionStrings);
        }
        // Parsing a manifest always yields a value, so the first manifest resource is kept
        // whatever it contains.
        if (r.resource_type == RT_MANIFEST && !manifest_) manifest_ = parse_manifest(r.data);
    }
    // With 11 unreadable blocks, eight get their own line and this one reports the other 3.
    if (unreadable_versions > kVersionNotes)
        directory_notes_ << QStringLiteral("%1 further version resources are not VS_VERSION_INFO blocks either")
                                .arg(unreadable_versions - kVersionNotes);
    data_directories_ = parse_data_directories(reader, directory_notes_);
    // An entry whose address and size are both zero counts as absent; either one being nonzero
    // makes the flag true.
    const auto clr_directory = pe_->data_directory(14);
    dotnet_ = std::make_shared<const DotnetMetadata>(
        image_, clr_directory && (clr_directory->virtual_address || clr_directory->size));
}

void PEParser::_add_note(const QString& note) {
    // A note past the cap is neither kept nor printed, so a malformed file cannot flood the list
    // or the diagnostics; only the count grows.
    if (notes_.size() >= kMaxNotes) {
        ++notes_dropped_;
        return;
    }
    notes_.append(note);
    print_diagnostic(note);
}

// Windows does not care what bytes a name holds, so a name that is not UTF-8
// is shown with each stray byte as \xNN, and noted. The name's place is only
// worked out for the note: most names need none.
QString PEParser::_decode_name(const std::string& raw, const std::function<QString()>& where) {
    DecodedName name = decode_utf8_lenient(raw);
    if (name.invalid_bytes)
        _add_note(QStringLiteral("%1: %2 byte%3 not valid UTF-8 (the first at position %4), written as \\xNN")
                      .arg(where())
                      .arg(name.invalid_bytes)
                      .arg(name.invalid_bytes == 1 ? "" : "s")
                      .arg(name.first_invalid));
    // A member of a local object is copied on return unless it is moved explicitly.
    return std::move(name.text);
}

// "RVA 0x00003010 (file offset 0x00001010)", without the offset when no file byte backs it.
QString PEParser::_where_rva(uint64_t rva) const {
    const auto offset = pe_->rva_to_offset(rva);
    return offset ? QStringLiteral("RVA %1 (file offset %2)").arg(hex(rva), hex(*offset))
                  : QStringLiteral("RVA %1").arg(hex(rva));
}

// Returns copies of the matching entries in tree order, or an empty list. Type 0 matches every
// resource whose type is given by name, as those all carry 0.
QList<ResourceEntry> PEContents::get_resources_by_type(uint64_t resource_type) const {
    QList<ResourceEntry> found;
    for (const ResourceEntry& r : resources_)
        if (r.resource_type == resource_type) found.append(r);
    return found;
}

// Returns the first match in tree order. Language 0 stands for any language, so asking for it may
// return an entry of another language even if one with language 0 comes later.
std::optional<ResourceEntry> PEContents::get_resource(uint64_t resource_type, uint64_t resource_id,
                                                    uint64_t language) const {
    for (const ResourceEntry& r : resources_)
        if (r.resource_type == resource_type && r.resource_id == resource_id &&
            (language == 0 || r.language == language))
            return r;
    return std::nullopt;
}

// Closes pe_ alone; image_ and the tables already filled are left as they are.
void PEParser::close() {
    if (pe_) pe_->close();
}

}  // namespace lumen
