/*
 * Turns the computed insights of one document into a single JSON object. The overload that takes a
 * document computes the insights, waits for the pending hashes and hands over to the one that
 * takes finished insights, which runs one helper per topic in a fixed order. Each helper writes
 * its own key and then exactly one value, so the helpers share no state but the writer and its
 * position. Parts the document does not have are written as null rather than left out, so the keys
 * at the top stay the same for every file.
 */
#include "report/insights_json.h"

#include "analysis/header_names.h"

#include "analysis/insights.h"
#include "model/pe_parser.h"
#include "report/json_writer.h"

namespace lumen::report {
namespace {

// A fingerprint: {"value": text} or {"missing": why there is none}.
void write_fingerprint(JsonWriter& json, const char* name, const Fingerprint& fingerprint) {
    // The text in missing decides which form is written, not the value: once a reason is set, the
    // value is left out even if it holds something. A reader gets one of the two keys, never both.
    json.key(name);
    json.begin_object();
    if (fingerprint.missing.isEmpty()) json.text_field("value", fingerprint.value);
    else json.text_field("missing", fingerprint.missing);
    json.end_object();
}

void write_rich(JsonWriter& json, const std::optional<RichHeader>& rich) {
    json.key("rich");
    // Null completes the key written just above. Returning without it would leave a key with no
    // value and break the JSON for everything after it.
    if (!rich) {
        json.null();
        return;
    }
    json.begin_object();
    json.unsigned_field("offset", rich->offset);
    json.unsigned_field("key", rich->key);
    json.unsigned_field("computed_checksum", rich->computed_checksum);
    json.bool_field("checksum_consistent", rich->checksum_consistent());
    json.key("entries");
    json.begin_array();
    for (const RichEntry& entry : rich->entries) {
        json.begin_object();
        json.unsigned_field("product_id", entry.product_id);
        json.unsigned_field("build", entry.build);
        json.unsigned_field("count", entry.count);
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

void write_debug(JsonWriter& json, const QList<DebugEntry>& entries) {
    json.key("debug");
    json.begin_array();
    for (const DebugEntry& entry : entries) {
        json.begin_object();
        json.unsigned_field("type", entry.type);
        json.text_field("type_name", entry.type_name());
        json.unsigned_field("time_date_stamp", entry.time_date_stamp);
        json.unsigned_field("size_of_data", entry.size_of_data);
        json.unsigned_field("address_of_raw_data", entry.address_of_raw_data);
        json.unsigned_field("pointer_to_raw_data", entry.pointer_to_raw_data);
        // The key is written for each entry, whatever its type, and its value is null when the
        // entry has no CodeView record. A reader can therefore look it up without checking the
        // type first.
        json.key("codeview");
        if (entry.codeview) {
            json.begin_object();
            json.text_field("guid", entry.codeview->guid);
            json.unsigned_field("age", entry.codeview->age);
            json.text_field("pdb_path", entry.codeview->pdb_path);
            json.end_object();
        } else {
            json.null();
        }
        json.end_object();
    }
    json.end_array();
}

void write_tls(JsonWriter& json, const std::optional<TlsInfo>& tls) {
    json.key("tls");
    if (!tls) {
        json.null();
        return;
    }
    json.begin_object();
    json.unsigned_field("start_of_raw_data", tls->start_of_raw_data);
    json.unsigned_field("end_of_raw_data", tls->end_of_raw_data);
    json.unsigned_field("address_of_index", tls->address_of_index);
    json.unsigned_field("address_of_callbacks", tls->address_of_callbacks);
    json.unsigned_field("size_of_zero_fill", tls->size_of_zero_fill);
    json.unsigned_field("characteristics", tls->characteristics);
    json.key("callbacks");
    json.begin_array();
    // Callbacks are bare numbers in the order the list holds them, in 64 bits. A reader that keeps
    // JSON numbers as doubles loses exactness above 2^53.
    for (const uint64_t callback : tls->callbacks) json.unsigned_number(callback);
    json.end_array();
    json.bool_field("callbacks_cut", tls->callbacks_cut);
    json.end_object();
}

void write_clr(JsonWriter& json, const std::optional<ClrInfo>& clr) {
    json.key("clr");
    if (!clr) {
        json.null();
        return;
    }
    json.begin_object();
    json.unsigned_field("major_runtime_version", clr->major_runtime_version);
    json.unsigned_field("minor_runtime_version", clr->minor_runtime_version);
    json.unsigned_field("flags", clr->flags);
    json.texts_field("flag_names", clr->flag_names());
    json.unsigned_field("entry_point", clr->entry_point);
    json.unsigned_field("metadata_rva", clr->metadata_rva);
    json.unsigned_field("metadata_size", clr->metadata_size);
    json.text_field("metadata_version", clr->metadata_version);
    json.end_object();
}

// Keeps an absent text apart from an empty one: no value gives null, while a value of no
// characters gives "".
void write_optional_text(JsonWriter& json, const char* name, const std::optional<QString>& text) {
    json.key(name);
    if (text) json.text(*text);
    else json.null();
}

// Writes two sibling keys, version and manifest, into the object the caller has open. They are
// independent: a file with a manifest but no version resource gets null for the first and an
// object for the second.
void write_version(JsonWriter& json, const std::optional<VersionInfo>& version,
                   const std::optional<ManifestInfo>& manifest) {
    json.key("version");
    if (version) {
        json.begin_object();
        write_optional_text(json, "file_version", version->file_version);
        write_optional_text(json, "product_version", version->product_version);
        json.key("strings");
        json.begin_array();
        for (const VersionString& entry : version->strings) {
            json.begin_object();
            json.text_field("table", entry.table);
            json.text_field("key", entry.key);
            json.text_field("value", entry.value);
            json.end_object();
        }
        json.end_array();
        json.texts_field("tables", version->tables());
        json.text_field("preferred_table", version->preferred_table());
        json.key("translations");
        json.begin_array();
        for (const VersionTranslation& t : version->translations) {
            json.begin_object();
            json.text_field("key", t.key());
            json.unsigned_field("language", t.language);
            json.unsigned_field("code_page", t.code_page);
            json.end_object();
        }
        json.end_array();
        json.key("fixed");
        // Binds a reference to the optional and tests it in one step. The fixed block can be
        // missing while the strings are there, and then just this key is null.
        if (const auto& fixed = version->fixed) {
            const HeaderNames& names = header_names();
            json.begin_object();
            json.unsigned_field("file_flags_mask", fixed->file_flags_mask);
            // The raw flags are written unmasked beside the mask, so nothing is lost when names
            // are left out. With a mask of 0x3F and flags of 0x41, the number written is 65, while
            // names are looked up for 0x01 alone.
            json.unsigned_field("file_flags", fixed->file_flags);
            // Only the bits the mask says are valid are decoded.
            json.texts_field("file_flags_names",
                             flag_names(names.version_file_flags, fixed->file_flags & fixed->file_flags_mask));
            json.unsigned_field("file_os", fixed->file_os);
            json.texts_field("file_os_names", version_os_names(fixed->file_os));
            json.unsigned_field("file_type", fixed->file_type);
            json.text_field("file_type_name", value_name(names.version_file_type, fixed->file_type));
            json.unsigned_field("file_subtype", fixed->file_subtype);
            json.unsigned_field("file_date", fixed->file_date);
            json.end_object();
        } else {
            json.null();
        }
        json.end_object();
    } else {
        json.null();
    }
    json.key("manifest");
    if (manifest) {
        json.begin_object();
        json.text_field("requested_execution_level", manifest->requested_execution_level);
        // Decoded and written a piece at a time: the text can be twice the
        // size of the manifest's bytes, which the document holds already.
        json.key("text");
        // The pieces together form one JSON string, so nothing but text pieces may be written to
        // the writer between the begin and end calls.
        json.begin_text();
        manifest->for_each_text_piece([&](QStringView piece) { json.text_piece(piece); });
        json.end_text();
        json.end_object();
    } else {
        json.null();
    }
}

void write_entropy(JsonWriter& json, const EntropyMap& map) {
    json.key("entropy");
    json.begin_object();
    json.unsigned_field("block_size", map.block_size);
    json.key("blocks");
    json.begin_array();
    // The blocks carry no offsets of their own, so their order and block_size are all a reader has
    // to place them. Sections, below, have explicit offsets and sizes.
    for (const double block : map.blocks) json.real(block);
    json.end_array();
    json.key("sections");
    json.begin_array();
    for (const SectionEntropy& section : map.sections) {
        json.begin_object();
        json.text_field("name", section.name);
        json.unsigned_field("raw_offset", section.raw_offset);
        json.unsigned_field("raw_size", section.raw_size);
        json.real_field("entropy", section.entropy);
        json.bool_field("writable_executable", section.writable_executable);
        json.end_object();
    }
    json.end_array();
    json.end_object();
}

void write_suspicious(JsonWriter& json, const SuspiciousStrings& suspicious) {
    json.key("suspicious_strings");
    json.begin_array();
    // Count is the end marker of the enumeration, so a kind added before it is written without a
    // change here, provided the values run from 0 without gaps. A kind with no strings still gets
    // its object, which keeps the array's length and order the same for every file.
    for (int kind = 0; kind < int(SuspiciousKind::Count); ++kind) {
        const SuspiciousGroup& group = suspicious.group(SuspiciousKind(kind));
        json.begin_object();
        json.text_field("kind", suspicious_kind_title(SuspiciousKind(kind)));
        // The group's own count is written, not the length of the list that follows, so the two
        // need not be taken as equal.
        json.unsigned_field("count", uint64_t(group.count));
        json.key("strings");
        json.begin_array();
        for (const StringEntry& entry : group.strings) {
            json.begin_object();
            json.text_field("value", entry.value);
            json.text_field("section", entry.section);
            json.unsigned_field("offset", entry.offset);
            // Falls back to the entry's offset when no separate file offset is set, so the field
            // is always a number: an entry at offset 512 without one gives 512 in both fields.
            json.unsigned_field("file_offset", entry.file_offset.value_or(entry.offset));
            json.end_object();
        }
        json.end_array();
        json.end_object();
    }
    json.end_array();
}

}  // namespace

void write_insights(JsonWriter& json, const PEParser& document) {
    // A local copy that is not const, because taking the pending results changes it. This has to
    // come before the writing, since the other overload gets the insights as const and writes what
    // they hold at that moment. A caller that passes its own insights has to finish them first.
    Insights insights = compute_insights(document);
    insights.take_pending(true);  // a report waits for ssdeep and TLSH
    write_insights(json, insights);
}

void write_insights(JsonWriter& json, const Insights& insights) {
    // The object is written without a key, so the caller must have put the writer where a value is
    // expected, such as after a key.
    json.begin_object();
    write_fingerprint(json, "imphash", insights.imphash);
    write_fingerprint(json, "rich_hash", insights.rich_hash);
    write_fingerprint(json, "ssdeep", insights.ssdeep);
    write_fingerprint(json, "tlsh", insights.tlsh);
    write_fingerprint(json, "authenticode_sha256", insights.authenticode_sha256);
    write_rich(json, insights.rich);
    write_debug(json, insights.debug);
    write_tls(json, insights.tls);
    write_clr(json, insights.clr);
    write_version(json, insights.version, insights.manifest);
    write_entropy(json, insights.entropy);
    write_suspicious(json, insights.suspicious);
    json.end_object();
}

}  // namespace lumen::report
