/*
 * Builds the whole JSON report of one PE file. report_file loads the file, starts the slow digests
 * from a callback during the load and passes them to write_document, which runs the section
 * writers one after another on a single JsonWriter. report_document does the same for a document
 * already loaded, with no jobs started ahead. Many writers emit only a value, because
 * write_document has just written its key; others add one or more keys of their own to the open
 * object, so check which kind a writer is before moving a call. An exception inside report_file
 * replaces the partial report with an error object.
 */
#include "report/file_report.h"

#include <QFileInfo>

#include <algorithm>
#include <exception>
#include <optional>

#include "bundle/member_type.h"
#include "bundle/pyinstaller_extractor.h"
#include "core/format.h"
#include "core/utf8_strings.h"
#include "analysis/header_names.h"
#include "analysis/heuristics.h"
#include "analysis/overlay_parts.h"
#include "model/analytics.h"
#include "model/pe_parser.h"
#include "code/code_analysis.h"
#include "code/import_calls.h"
#include "report/code_json.h"
#include "report/dotnet_json.h"
#include "report/indicators_json.h"
#include "report/insights_json.h"
#include "report/json_writer.h"
#include "report/section_digests.h"
#include "report/extraction.h"
#include "report/wrappers_json.h"
#include "wrappers/wrappers.h"
#include "analysis/fuzzy_digest_job.h"
#include "analysis/insights.h"
#include "core/concurrency/parallel_for.h"
#include "report/signatures_json.h"

namespace lumen::report {
namespace {

void write_summary(JsonWriter& json, const PEInfo& info) {
    json.begin_object();
    json.unsigned_field("file_size", info.filesize);
    json.text_field("md5", info.md5);
    json.text_field("sha1", info.sha1);
    json.text_field("sha256", info.sha256);
    // One time stamp in three forms: local text for people, ISO text in UTC for comparing between
    // machines, and seconds since 1970 for sorting and arithmetic.
    json.text_field("compile_time", local_time_text(info.compile_time));
    json.text_field("compile_time_utc", info.compile_time.toUTC().toString(Qt::ISODate));
    json.signed_field("timestamp", info.compile_time.toSecsSinceEpoch());
    json.text_field("architecture", info.architecture);
    json.text_field("subsystem", info.subsystem);
    json.unsigned_field("entry_point", info.entry_point);
    json.unsigned_field("image_base", info.image_base);
    json.unsigned_field("checksum", info.checksum);
    json.real_field("entropy", info.entropy);
    json.bool_field("likely_packed", info.is_packed);
    json.bool_field("signed", info.is_signed);
    json.end_object();
}

// Upper case is applied to the digits only, so the prefix stays "0x". There is no padding: 255
// gives 0xFF and 0 gives 0x0.
QString hex_text(uint64_t value) { return QStringLiteral("0x") + QString::number(value, 16).toUpper(); }

// The section (by name) whose mapped extent holds `rva`, or nothing.
std::optional<QString> section_holding(const PEParser& document, uint64_t rva) {
    for (const SectionEntry& s : document.sections()) {
        // The larger of the two sizes counts. A section at 0x1000 with virtual size 0x200 and raw
        // size 0x400 holds 0x1000 to 0x13FF. The 64-bit extent keeps the end from wrapping near
        // the top of the 32-bit range. Where sections overlap, the first in the list wins.
        const uint64_t extent = std::max(s.virtual_size, s.raw_data_size);
        if (rva >= s.virtual_address && rva < s.virtual_address + extent) return s.name;
    }
    return std::nullopt;
}

// The number is kept beside the names, so a set bit for which the table has no name can still be
// seen in the report.
void write_flags(JsonWriter& json, const char* name, uint32_t value, const QList<FlagName>& table) {
    json.key(name);
    json.begin_object();
    json.unsigned_field("value", value);
    json.text_field("hex", hex_text(value));
    json.texts_field("names", flag_names(table, value));
    json.end_object();
}

// `digests` must have one entry for each section of the document, in the same order, because the
// section loop below indexes it by position.
void write_headers(JsonWriter& json, const PEParser& document, const std::vector<SectionDigest>& digests) {
    const pecoff::PEFile& pe = document.pe();
    const pecoff::CoffHeader& coff = pe.coff_header();
    const pecoff::OptionalHeader& optional = pe.optional_header();
    const HeaderNames& names = header_names();
    // The minor number is not padded: 14 and 5 give "14.5".
    auto version = [](unsigned major, unsigned minor) { return QStringLiteral("%1.%2").arg(major).arg(minor); };
    // Writes a value twice, as a number and as text under the same name with "_hex" added:
    // "image_base" 5368709120 comes with "image_base_hex" 0x140000000. The joined name is a
    // temporary that lives until the call ends, which is long enough for its c_str().
    auto address = [&](const char* name, uint64_t value) {
        json.unsigned_field(name, value);
        json.text_field((std::string(name) + "_hex").c_str(), hex_text(value));
    };
    json.begin_object();
    json.unsigned_field("machine", coff.machine);
    json.text_field("machine_hex", hex_text(coff.machine));
    write_flags(json, "characteristics", coff.characteristics, names.coff_characteristics);
    json.unsigned_field("optional_magic", optional.magic);
    json.text_field("optional_magic_hex", hex_text(optional.magic));
    json.text_field("linker_version", version(optional.major_linker_version, optional.minor_linker_version));
    json.text_field("os_version", version(optional.major_os_version, optional.minor_os_version));
    json.text_field("image_version", version(optional.major_image_version, optional.minor_image_version));
    json.text_field("subsystem_version", version(optional.major_subsystem_version, optional.minor_subsystem_version));
    address("image_base", optional.image_base);
    address("entry_point", optional.address_of_entry_point);
    address("size_of_image", optional.size_of_image);
    address("size_of_headers", optional.size_of_headers);
    address("section_alignment", optional.section_alignment);
    address("file_alignment", optional.file_alignment);
    address("size_of_stack_reserve", optional.size_of_stack_reserve);
    address("size_of_stack_commit", optional.size_of_stack_commit);
    address("size_of_heap_reserve", optional.size_of_heap_reserve);
    address("size_of_heap_commit", optional.size_of_heap_commit);
    write_flags(json, "dll_characteristics", optional.dll_characteristics, names.dll_characteristics);
    json.unsigned_field("number_of_rva_and_sizes", optional.number_of_rva_and_sizes);
    json.key("data_directories");
    json.begin_array();
    // The loop runs over the directories actually held, not up to number_of_rva_and_sizes, which
    // is a field of the file and is reported above as it stands.
    for (int i = 0; i < int(optional.data_directories.size()); ++i) {
        const pecoff::DataDirectory& d = optional.data_directories[size_t(i)];
        json.begin_object();
        json.unsigned_field("index", uint64_t(i));
        json.text_field("name", names.data_directories.value(i));
        // Entry 4 holds a file offset, every other one an RVA.
        json.unsigned_field("rva", d.virtual_address);
        json.text_field("rva_hex", hex_text(d.virtual_address));
        json.unsigned_field("size", d.size);
        json.key("section");
        // The certificate table's file offset, compared with RVAs, could fall inside an unrelated
        // section, so that entry gets no section. An address of 0 marks an unused entry and gets
        // none either.
        const auto section = i == pecoff::DIR_SECURITY || d.virtual_address == 0
                                 ? std::nullopt
                                 : section_holding(document, d.virtual_address);
        if (section) json.text(*section);
        else json.null();
        json.end_object();
    }
    json.end_array();
    json.key("sections");
    json.begin_array();
    const QList<SectionEntry>& sections = document.sections();
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const SectionDigest& digest = digests[size_t(i)];
        json.begin_object();
        json.text_field("name", sections[i].name);
        // There are three cases: the digests are those of another section, named by its index in
        // this array; they were computed; or they were not, and the three keys are null. With
        // same_as 0, a consumer takes the values from the first element.
        if (digest.same_as) {
            json.unsigned_field("same_as", uint64_t(*digest.same_as));
        } else if (digest.hashed) {
            json.text_field("md5", digest.md5);
            json.text_field("sha256", digest.sha256);
            json.real_field("entropy", digest.entropy);
        } else {
            for (const char* name : {"md5", "sha256", "entropy"}) {
                json.key(name);
                json.null();
            }
        }
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

void write_sections(JsonWriter& json, const PEParser& document) {
    json.begin_array();
    const auto& symbols = document.data_directories().symbols;
    // Counts along with the range-for, because the long names are held in a separate list that
    // runs parallel to the sections.
    size_t index = 0;
    for (const SectionEntry& section : document.sections()) {
        json.begin_object();
        json.text_field("name", section.name);
        // A "/N" name: the name it stands for in the COFF string table.
        if (symbols && index < symbols->section_long_names.size() && symbols->section_long_names[index])
            json.text_field("long_name", QString::fromStdString(*symbols->section_long_names[index]));
        // Must advance for each section, with or without a long name, or later sections would get
        // the names of others. The size test above allows a name list shorter than the section
        // list.
        ++index;
        json.unsigned_field("virtual_address", section.virtual_address);
        json.unsigned_field("virtual_size", section.virtual_size);
        json.unsigned_field("raw_data_offset", section.raw_data_offset);
        json.unsigned_field("raw_data_size", section.raw_data_size);
        json.unsigned_field("characteristics", section.characteristics);
        json.text_field("flags", section.characteristic_words());
        json.end_object();
    }
    json.end_array();
}

// Writes the value only, so the caller must have written the key. A value of 0 stays a number and
// is not confused with null.
void write_optional(JsonWriter& json, const std::optional<uint64_t>& value) {
    if (value) json.unsigned_number(*value);
    else json.null();
}

void write_imports(JsonWriter& json, const PEParser& document) {
    json.begin_array();
    for (const ImportEntry& entry : document.imports()) {
        json.begin_object();
        json.text_field("dll", entry.dll);
        json.text_field("function", entry.function);
        json.key("ordinal");
        write_optional(json, entry.ordinal);
        json.key("address");
        write_optional(json, entry.address);
        json.end_object();
    }
    json.end_array();
}

void write_exports(JsonWriter& json, const PEParser& document) {
    json.begin_array();
    for (const ExportEntry& entry : document.exports()) {
        json.begin_object();
        json.text_field("name", entry.name);
        json.unsigned_field("ordinal", entry.ordinal);
        json.unsigned_field("address", entry.address);
        // A forwarded export names a function in another DLL instead of code in this one; null
        // marks an ordinary export.
        json.key("forwarder");
        if (entry.forwarder) json.text(*entry.forwarder);
        else json.null();
        json.end_object();
    }
    json.end_array();
}

void write_resources(JsonWriter& json, const PEParser& document) {
    json.begin_array();
    for (const ResourceEntry& resource : document.resources()) {
        json.begin_object();
        json.text_field("type", resource.type_name());
        json.unsigned_field("type_id", resource.resource_type);
        json.unsigned_field("name", resource.resource_id);
        json.unsigned_field("language", resource.language);
        json.unsigned_field("size", resource.size);
        json.unsigned_field("offset", resource.offset);
        // PE resources are identified by number or by string, for the type as well as for the
        // name. The numeric keys above are written in either case, and these strings are null
        // where the file gives none.
        json.key("type_string");
        if (resource.type_string) json.text(*resource.type_string);
        else json.null();
        json.key("name_string");
        if (resource.name_string) json.text(*resource.name_string);
        else json.null();
        // The same number as "offset" above, under the name that says what it measures. The
        // position in the file is the separate "file_offset", null when there is none.
        json.unsigned_field("rva", resource.offset);
        json.key("file_offset");
        if (resource.file_offset) json.unsigned_number(*resource.file_offset);
        else json.null();
        json.end_object();
    }
    json.end_array();
}

// Goes over the runs once for each array. Each run is a stretch of consecutive rows in the table,
// described by its first row and a count, so a run left out of "strings" can be summed up without
// listing its rows.
void write_strings(JsonWriter& json, const PEParser& document) {
    // A section that is the same bytes as an earlier one (headers that
    // describe one range many times) is not written out again: it is named
    // in "strings_repeated" with the section it repeats. Where sections
    // overlap without being the same bytes, a string an earlier section
    // showed whole at the same place is not written again either: the rows
    // of each section that show such strings are counted, with the bytes
    // they lie in, in "strings_overlapping". So the object stays near the
    // size of the file's own strings.
    const StringTable& strings = document.strings();
    const QList<StringTable::Run> runs = strings.runs();
    json.key("strings");
    json.begin_array();
    bool overlapping = false;
    for (const StringTable::Run& run : runs) {
        // Noted during the first pass, so that the third key is left out altogether when no run
        // needs it.
        overlapping = overlapping || run.shown_before;
        if (run.repeats >= 0 || run.shown_before) continue;
        for (qsizetype i = run.first; i < run.first + run.count; ++i) {
            const StringEntry entry = strings.at(i);
            json.begin_object();
            json.text_field("value", entry.value);
            json.unsigned_field("offset", entry.offset);
            json.text_field("section", entry.section);
            json.text_field("encoding", entry.encoding);
            // A string without a separate file offset reports its plain offset here, so the key is
            // never null.
            json.unsigned_field("file_offset", entry.file_offset.value_or(entry.offset));
            json.end_object();
        }
    }
    json.end_array();
    json.key("strings_repeated");
    json.begin_array();
    for (const StringTable::Run& run : runs) {
        // `repeats` is an index into `runs`, negative when the run repeats nothing. Index 0 is
        // therefore a real target and must not be tested as false.
        if (run.repeats < 0) continue;
        // The first row stands for the whole run: only its section and encoding are used.
        const StringEntry entry = strings.at(run.first, 0);
        json.begin_object();
        json.text_field("section", entry.section);
        json.text_field("encoding", entry.encoding);
        json.unsigned_field("count", uint64_t(run.count));
        json.text_field("same_as", strings.at(runs[run.repeats].first, 0).section);
        json.end_object();
    }
    json.end_array();
    if (!overlapping) return;
    json.key("strings_overlapping");
    json.begin_array();
    for (const StringTable::Run& run : runs) {
        if (!run.shown_before) continue;
        // The first and last rows bound the run, which requires it to have at least one row.
        const StringEntry first = strings.at(run.first, 0);
        const StringEntry last = strings.at(run.first + run.count - 1, 0);
        // Lengths count characters, so a "unicode" string takes two bytes for each.
        const uint64_t unit = last.encoding == QLatin1String("unicode") ? 2 : 1;
        const uint64_t from = first.file_offset.value_or(first.offset);
        // The end is where the last string stops, not where it starts. If the run starts at 0x100
        // and its last string is at 0x200 with 10 two-byte characters, the end is 0x214 and the
        // size 0x114, or 276 bytes.
        const uint64_t to = last.file_offset.value_or(last.offset) + uint64_t(strings.length(run.first + run.count - 1)) * unit;
        json.begin_object();
        json.text_field("section", first.section);
        json.text_field("encoding", first.encoding);
        json.unsigned_field("count", uint64_t(run.count));
        json.unsigned_field("offset", first.offset);
        json.unsigned_field("file_offset", from);
        json.unsigned_field("size", to - from);
        json.end_object();
    }
    json.end_array();
}

// Writes three keys, "overlay", "packers" and "signature", into the object the caller has open.
void write_heuristics(JsonWriter& json, const PEParser& document) {
    // Without a summary the packer check gets an entropy of 0.0, so it can't go by a high value.
    const double entropy = document.pe_info() ? document.pe_info()->entropy : 0.0;
    json.key("overlay");
    // As the Advanced Analysis tab shows it: without the certificate table
    // and the COFF symbol tables that may follow the last section.
    if (const std::optional<OverlayInfo> overlay = read_overlay(document).unexplained) {
        json.begin_object();
        json.unsigned_field("offset", overlay->offset);
        json.unsigned_field("size", overlay->size);
        json.end_object();
    } else {
        json.null();
    }
    json.texts_field("packers", identify_packer(document.pe(), entropy));
    // This reports what the certificate table contains. Whether the signature is trusted is a
    // separate question, answered by write_signature_trust later in the report.
    const CertificateInfo certificate = parse_certificate(document.pe());
    json.key("signature");
    json.begin_object();
    json.bool_field("signed", certificate.is_signed);
    json.text_field("signer", certificate.signer);
    json.end_object();
}

// The bundle reader looks for its cookie in the last 4096 bytes; a shorter
// file cannot hold a bundle, so it simply has none (no detection error).
constexpr qsizetype kSmallestBundle = 4096;

// Writes the value of "bundle", an object even when nothing is detected: "detected" is then false,
// the version null and the count 0.
void write_bundle(JsonWriter& json, const PEContents& document, bool members) {
    const QByteArray& image = document.image();
    // A document from memory may have no file at its path, so the extractor is given the bytes as
    // well.
    PyInstallerExtractor extractor = document.from_memory() ? PyInstallerExtractor(document.filepath(), image)
                                                            : PyInstallerExtractor(document.filepath());
    json.begin_object();
    // On the loaded image, not the file again.
    const bool detected = image.size() >= kSmallestBundle && extractor.detect_pyinstaller(image);
    json.bool_field("detected", detected);
    // Entries are read only after detection has succeeded. Otherwise the list is empty, and so is
    // "members" when it was asked for.
    const QList<PyInstallerEntry> entries = detected ? extractor.extract_entries() : QList<PyInstallerEntry>();
    json.key("python_version");
    // The tab names the version only beside a member list.
    if (entries.isEmpty()) json.null();
    else json.text(extractor.python_version.isEmpty() ? QStringLiteral("Unknown") : extractor.python_version);
    json.unsigned_field("member_count", uint64_t(entries.size()));
    if (members) {
        json.key("members");
        json.begin_array();
        for (const PyInstallerEntry& entry : entries) {
            json.begin_object();
            json.text_field("name", entry.name);
            json.text_field("type", member_type_name(entry.typecode));
            json.text_field("typecode", entry.typecode);
            json.signed_field("size", entry.size);
            json.bool_field("compressed", entry.is_compressed);
            json.signed_field("compressed_size", entry.compressed_size);
            json.signed_field("position", entry.position);
            json.end_object();
        }
        json.end_array();
    }
    json.end_object();
}

// The two get_if tests leave bool as the last alternative. If the variant gained a fourth type,
// std::get would throw for it and report_file would turn that into a failed file, so a new type
// needs a branch here.
void write_meta_value(JsonWriter& json, const yara::MetaValue& value) {
    if (const auto* text = std::get_if<QString>(&value)) json.text(*text);
    else if (const auto* number = std::get_if<int64_t>(&value)) json.signed_number(*number);
    else json.boolean(std::get<bool>(value));
}

// Writes either "yara" or "yara_error", never both. A failed scan is a returned value, not an
// exception, so the rest of the report still follows. A scan without matches gives an empty array,
// which tells it apart from a failure.
void write_yara(JsonWriter& json, const yara::RuleSet& rules, const PEContents& document) {
    // A document from memory is scanned through its bytes, because its path need not name a
    // readable file.
    const yara::ScanResult result = document.from_memory() ? yara::scan_bytes(rules, document.image())
                                                           : yara::scan_file(rules, document.filepath());
    if (const auto* error = std::get_if<QString>(&result)) {
        json.text_field("yara_error", QStringLiteral("Scan failed:\n") + *error);
        return;
    }
    json.key("yara");
    json.begin_array();
    for (const yara::RuleMatch& match : std::get<QList<yara::RuleMatch>>(result)) {
        json.begin_object();
        json.text_field("rule", match.identifier);
        json.text_field("namespace", match.namespace_name);
        json.texts_field("tags", match.tags);
        json.key("metadata");
        json.begin_array();
        for (const yara::MetaEntry& entry : match.metadata) {
            json.begin_object();
            json.text_field("key", entry.key);
            json.key("value");
            write_meta_value(json, entry.value);
            json.end_object();
        }
        json.end_array();
        json.key("strings");
        json.begin_array();
        for (const yara::StringMatch& string : match.strings) {
            json.begin_object();
            json.text_field("identifier", string.identifier);
            json.key("matches");
            json.begin_array();
            // A string can match at many places, so the spans form an array of their own. They
            // give position and length only; the matched bytes are not copied into the report.
            for (const yara::MatchSpan& span : string.matches) {
                json.begin_object();
                json.unsigned_field("offset", span.offset);
                json.unsigned_field("length", span.length);
                json.end_object();
            }
            json.end_array();
            json.end_object();
        }
        json.end_array();
        json.end_object();
    }
    json.end_array();
}

// Null stands for a file without a load configuration. The fields are listed as name and value
// pairs in the order they are held, so a structure of any length fits the same shape.
void write_load_config(JsonWriter& json, const std::optional<LoadConfigInfo>& info) {
    if (!info) {
        json.null();
        return;
    }
    json.begin_object();
    json.unsigned_field("size", info->config.size);
    json.key("fields");
    json.begin_array();
    for (const LoadConfigField& field : info->fields) {
        json.begin_object();
        json.text_field("name", field.name);
        json.unsigned_field("value", field.value);
        json.end_object();
    }
    json.end_array();
    json.texts_field("guard_flags", info->guard_flags);
    // Only the sizes of the handler and function tables are given, not their entries.
    json.unsigned_field("safe_seh_handlers", info->config.se_handlers.size());
    json.unsigned_field("guard_cf_functions", info->config.guard_cf_functions.entries.size());
    json.end_object();
}

// Written without a default case, so that a compiler can point out a form not handled here; a
// value outside the enumeration reads as "other".
const char* exception_form_name(pecoff::ExceptionDirectoryResult::Form form) {
    using Form = pecoff::ExceptionDirectoryResult::Form;
    switch (form) {
        case Form::none: return "none";
        case Form::x64: return "x64";
        case Form::arm64: return "arm64";
        case Form::other: return "other";
    }
    return "other";
}

// The form and the count are written each time; the functions themselves, which can be very many,
// only when `list` is set.
void write_exception_functions(JsonWriter& json, const DataDirectories& directories, bool list) {
    json.begin_object();
    const auto& exceptions = directories.exceptions();
    json.text_field("form", QString::fromLatin1(exception_form_name(exceptions.form)));
    json.unsigned_field("count", directories.exception_function_count());
    if (list) {
        json.key("functions");
        json.begin_array();
        // Both architectures write to the same array, one loop after the other. A loop whose list
        // is empty adds nothing.
        for (const pecoff::X64ExceptionEntry& entry : exceptions.x64) {
            json.begin_object();
            json.unsigned_field("begin", entry.function.begin_address);
            json.unsigned_field("end", entry.function.end_address);
            json.unsigned_field("unwind", entry.function.unwind_info_address);
            json.end_object();
        }
        for (const pecoff::Arm64ExceptionEntry& entry : exceptions.arm64) {
            json.begin_object();
            json.unsigned_field("begin", entry.begin_address);
            json.key("end");
            // The ARM64 entry has a length where the x64 one has an end, so the end is computed:
            // 0x1000 with a length of 0x40 gives 0x1040. The addition is done in 64 bits so that
            // it can't wrap. Without a known length the end is null.
            if (entry.function_length) json.unsigned_number(uint64_t(entry.begin_address) + *entry.function_length);
            else json.null();
            json.unsigned_field("unwind", entry.unwind_data);
            json.end_object();
        }
        json.end_array();
    }
    json.end_object();
}

void write_delay_imports(JsonWriter& json, const QList<DelayImportEntry>& entries) {
    json.begin_array();
    for (const DelayImportEntry& entry : entries) {
        json.begin_object();
        json.text_field("dll", entry.dll);
        json.text_field("function", entry.function);
        // Null when the entry has no ordinal. The hint and the IAT address are plain numbers and
        // are written for each entry.
        json.key("ordinal");
        write_optional(json, entry.ordinal);
        json.unsigned_field("hint", entry.hint);
        json.unsigned_field("iat_rva", entry.iat_rva);
        json.end_object();
    }
    json.end_array();
}

void write_bound_imports(JsonWriter& json, const QList<BoundImportEntry>& entries) {
    json.begin_array();
    for (const BoundImportEntry& entry : entries) {
        json.begin_object();
        json.text_field("module", entry.module);
        json.unsigned_field("time_date_stamp", entry.time_date_stamp);
        json.texts_field("forwarders", entry.forwarders);
        json.end_object();
    }
    json.end_array();
}

// Null means there is no relocation data. Otherwise the totals for each type are written each time
// and the single entries only when `list` is set, since a large image can have a great many.
void write_relocations(JsonWriter& json, const std::optional<RelocationsInfo>& info, bool list) {
    if (!info) {
        json.null();
        return;
    }
    const pecoff::RelocationsResult& data = *info->data;
    json.begin_object();
    json.unsigned_field("blocks", data.blocks.size());
    json.unsigned_field("count", data.entries.size());
    json.key("types");
    json.begin_array();
    // The position in count_by_type is the relocation type itself, so the index has to be written
    // with the count. Types that don't occur are left out: if only position 10 holds 5, the array
    // has one element, with type 10 and count 5.
    for (unsigned type = 0; type < data.count_by_type.size(); ++type) {
        if (!data.count_by_type[type]) continue;
        json.begin_object();
        json.unsigned_field("type", type);
        json.text_field("name", info->type_name(uint8_t(type)));
        json.unsigned_field("count", data.count_by_type[type]);
        json.end_object();
    }
    json.end_array();
    if (list) {
        json.key("entries");
        json.begin_array();
        for (const pecoff::RelocationEntry& entry : data.entries) {
            json.begin_object();
            json.unsigned_field("rva", entry.rva);
            json.text_field("type", info->type_name(entry.type()));
            json.end_object();
        }
        json.end_array();
    }
    json.end_object();
}

// The count covers the symbols held in the list and is written even when the list itself is not.
void write_coff_symbols(JsonWriter& json, const pecoff::SymbolTableResult& symbols, bool list) {
    json.begin_object();
    json.unsigned_field("count", symbols.symbols.size());
    if (list) {
        json.key("symbols");
        json.begin_array();
        for (const pecoff::CoffSymbol& symbol : symbols.symbols) {
            json.begin_object();
            // In COFF the auxiliary records take up table slots too, so the index is taken from
            // the symbol and not counted here; it can jump from one element to the next.
            json.unsigned_field("index", symbol.index);
            // Symbol names are raw bytes that need not be valid UTF-8, so they are decoded
            // leniently and a bad name doesn't stop the report.
            json.text_field("name", decode_utf8_lenient(symbol.name).text);
            json.unsigned_field("value", symbol.value);
            // Signed, because COFF uses section numbers below 1 for special cases: 0 for
            // undefined, -1 for absolute and -2 for debugging symbols.
            json.signed_field("section", symbol.section_number);
            json.unsigned_field("type", symbol.type);
            json.unsigned_field("storage_class", symbol.storage_class);
            json.unsigned_field("aux_count", symbol.aux_count);
            json.end_object();
        }
        json.end_array();
    }
    json.end_object();
}

void write_mitigations(JsonWriter& json, const QList<MitigationEntry>& entries) {
    json.begin_array();
    for (const MitigationEntry& entry : entries) {
        json.begin_object();
        json.text_field("name", entry.name);
        json.text_field("state", entry.state);
        json.text_field("reason", entry.reason);
        json.end_object();
    }
    json.end_array();
}

// What the report starts as soon as the file's contents are read, while the
// file's own digests are still being computed: the headers' section digests,
// written last, and ssdeep and TLSH of a large image.
struct EarlyJobs {
    // Empty until the load callback fills it. write_document starts the job itself when it finds
    // it still empty.
    std::optional<Job<std::vector<SectionDigest>>> sections;
    // This and the next stay null unless insights were asked for and the image is large enough for
    // several workers. write_document moves both out.
    std::shared_ptr<const FuzzyDigestJob> fuzzy;
    std::shared_ptr<const ImageInsightsJob> image;
};

// The signatures are checked against the trust files given, else the system's store.
signatures::VerifyOptions verify_options(const ReportOptions& options) {
    // Called for the early image job and again in write_document. Both must see the same settings,
    // so any new option belongs here and not at one of the callers.
    signatures::VerifyOptions verify = default_verify_options();
    if (!options.trust_files.isEmpty()) {
        verify.system_default_store = false;
        for (const QString& file : options.trust_files) verify.trust_files.push_back(file.toStdString());
    }
    return verify;
}

// The order of the calls is the order of the members in the report. `early` is used up on the way,
// since its jobs are moved out, so one EarlyJobs serves one call.
void write_document(JsonWriter& json, const PEParser& document, const ReportOptions& options, EarlyJobs& early) {
    json.begin_object();
    json.text_field("path", document.filepath());
    // Without a summary the size is 0 and "summary" is null, and the rest of the report is still
    // written.
    json.unsigned_field("size", document.pe_info() ? document.pe_info()->filesize : 0);
    json.key("summary");
    if (document.pe_info()) write_summary(json, *document.pe_info());
    else json.null();
    json.key("sections");
    write_sections(json, document);
    json.key("imports");
    write_imports(json, document);
    json.key("exports");
    write_exports(json, document);
    json.key("resources");
    write_resources(json, document);
    // Parts that are switched off by an option, such as this one, leave out their key entirely.
    // Null is kept for data that was looked for and is not there.
    if (options.strings) write_strings(json, document);
    write_heuristics(json, document);
    json.key("bundle");
    write_bundle(json, document, options.members);
    if (options.rules) write_yara(json, *options.rules, document);
    // The signatures' image digests come from the insights' pass when there is one.
    std::optional<SignatureTrust> trust;
    const signatures::VerifyOptions verify = verify_options(options);
    if (options.insights) {
        // Takes over the early jobs; either pointer may be null.
        Insights insights = compute_insights(document, verify, std::move(early.fuzzy), std::move(early.image));
        // Must come before write_insights, which would otherwise meet digests still being
        // computed.
        insights.take_pending(true);  // a report waits for ssdeep and TLSH
        // Kept so that the signatures are not checked a second time further down.
        trust = insights.trust;
        json.key("insights");
        write_insights(json, insights);
    }
    json.texts_field("notes", document.notes());
    const DataDirectories& directories = document.data_directories();
    json.key("load_config");
    write_load_config(json, directories.load_config);
    json.key("exception_functions");
    write_exception_functions(json, directories, options.functions);
    json.key("delay_imports");
    write_delay_imports(json, directories.delay_imports);
    json.key("bound_imports");
    write_bound_imports(json, directories.bound_imports);
    json.key("relocations");
    write_relocations(json, directories.relocations(), options.relocations);
    json.key("coff_symbols");
    write_coff_symbols(json, *directories.symbols, options.symbols);
    json.key("mitigations");
    write_mitigations(json, directories.mitigations);
    // Scanned once and shared, so the items listed by write_wrappers are the same ones
    // write_extraction saves.
    const WrapperScan wrappers = scan_wrappers(document);
    write_wrappers(json, wrappers, document.image(), options.members);
    // The one step here that writes to disk. Nothing later undoes it: if a writer after it throws,
    // the extracted files stay although the report becomes an error.
    if (!options.extract_directory.isEmpty()) write_extraction(json, document, wrappers, options.extract_directory);
    // The check runs only when the insights gave no result, because the conditional evaluates just
    // the branch it picks.
    write_signature_trust(json, trust ? *trust : check_signature_trust(document, verify));
    json.key("dotnet");
    write_dotnet(json, document, options.dotnet_members);
    // Stays empty when code analysis is off. The indicators are written either way, then without
    // callers.
    QList<ApiCallers> callers;
    if (options.code) {
        // One analysis serves both the "code" member and the callers passed to the indicators, so
        // it must be finished before write_indicators runs.
        const std::shared_ptr<const code::CodeAnalysis> analysis = code::analyse_code(document);
        json.key("code");
        write_code(json, document, *analysis, true);
        callers = code::api_callers(document, *analysis);
    }
    json.key("indicators");
    write_indicators(json, document, options.indicators, callers);
    json.key("headers");
    // The headers come last so that section digests started during the load have had time to
    // finish beside all the other work. A document that was loaded elsewhere has no such job yet,
    // so it starts here and is waited for at once.
    if (!early.sections) early.sections.emplace(start_section_digests(document.sections(), document.image().size()));
    write_headers(json, document, early.sections->result());
    json.end_object();
}

}  // namespace

// Doesn't let a std::exception out. The caller gets a complete JSON object either way and learns
// from the second member of the result whether the file was reported in full.
FileReport report_file(const QString& path, const ReportOptions& options) {
    JsonWriter json(options.pretty);
    bool loaded = false;
    try {
        EarlyJobs early;
        // A small image, or one among files filling every core, is digested
        // in its turn. A large one's ssdeep and TLSH, and its other
        // image-wide values, start as soon as its contents are read, and
        // TLSH's checksum chain, the one part that runs in order, runs
        // beside the file's digests while it is read.
        // (Declared after the jobs: dropped first, a chain the load never
        // finished lets a job waiting for it end.)
        const bool fuzzy_early = options.insights && workers_for(uint64_t(QFileInfo(path).size())) > 1;
        TlshChecksumReader tlsh_checksum;
        const PEParser document(
            path,
            [&](const PEContents& contents) {
                // The section digests start for files of any size. Only the jobs after the return
                // depend on fuzzy_early.
                early.sections.emplace(start_section_digests(contents.sections(), contents.image().size()));
                if (!fuzzy_early) return;
                early.fuzzy = std::make_shared<const FuzzyDigestJob>(contents.image(), JobPriority::normal,
                                                                     tlsh_checksum.checksum());
                early.image = std::make_shared<const ImageInsightsJob>(
                    image_insight_inputs(contents, verify_options(options)), JobPriority::normal);
            },
            PEParser::Digests::required, fuzzy_early ? std::vector<ChunkConsumer*>{&tlsh_checksum}
                                                     : std::vector<ChunkConsumer*>{});
        // Has to come after the load, which feeds the checksum, and before write_document, which
        // waits for the TLSH job that was given it.
        if (fuzzy_early) tlsh_checksum.finish();
        // A report runs to a few times the file for files of many sections
        // or strings; up to a ceiling, the room is taken at once.
        constexpr qsizetype kMostReserved = qsizetype(512) << 20;
        // The reserve is 16 times the image plus 1 MiB, at most 512 MiB. A 10 MiB image reserves
        // 161 MiB, and the ceiling applies from just under 32 MiB. It only saves reallocations; a
        // longer report still grows past it.
        json.reserve(std::min<qsizetype>(kMostReserved, 16 * document.image().size() + (1 << 20)));
        write_document(json, document, options, early);
        // Set only after the last writer has returned, so a failure halfway through the report
        // counts as not loaded.
        loaded = true;
    } catch (const std::exception& error) {
        // Whatever fails, during the load or after it, fails the file as the window's load does.
        json.take();
        // The unfinished text, broken off at some depth, was just taken and dropped, so this
        // object is the entire output for the file.
        json.begin_object();
        json.text_field("path", path);
        json.text_field("error", load_failure_message(error));
        json.end_object();
    }
    // Ends both the report and the error object, so the results of several files can be joined
    // without a separator.
    json.line_break();
    return {json.take(), loaded};
}

// Has no handler of its own, so an exception from a writer reaches the caller. The empty EarlyJobs
// means that each digest is started only when write_document gets to it.
QByteArray report_document(const PEParser& document, const ReportOptions& options) {
    JsonWriter json(options.pretty);
    EarlyJobs early;
    write_document(json, document, options, early);
    json.line_break();
    return json.take();
}

}  // namespace lumen::report
