/*
 * Writes a finished scan as the members "wrappers", "carved" and "wrapper_notes" of the object the
 * caller has open. The findings come from the scan alone; when `members` is set, the image is read
 * again to list what installers and archives contain. The image must therefore be the one that the
 * scan's offsets refer to.
 */
#include "report/wrappers_json.h"

#include "report/json_writer.h"
#include "wrappers/archive_members.h"
#include "wrappers/nsis_installer.h"
#include "wrappers/wrappers.h"

namespace lumen::report {

void write_wrappers(JsonWriter& json, const WrapperScan& scan, const QByteArray& image, bool members) {
    json.key("wrappers");
    json.begin_array();
    for (const WrapperFinding& w : scan.wrappers) {
        json.begin_object();
        json.text_field("kind", w.kind);
        json.text_field("location", w.location);
        json.unsigned_field("file_offset", w.offset);
        json.text_field("evidence", w.evidence);
        // The kind is compared as text, so this must stay equal to the name the scan gives. Other
        // wrappers get no "members" at all, whereas an installer in which none were found gets an
        // empty array.
        if (members && w.kind == QLatin1String("NSIS installer")) {
            const NsisInstaller installer = read_nsis(image, w.offset, true, true);
            json.key("members");
            json.begin_array();
            for (const NsisMember& member : installer.members) {
                json.begin_object();
                json.text_field("name", member.name);
                json.signed_field("size", member.size);
                json.signed_field("compressed_size", member.compressed_size);
                // Present only for a member that has an error.
                if (!member.error.isEmpty()) json.text_field("error", member.error);
                json.end_object();
            }
            json.end_array();
            json.texts_field("member_notes", installer.notes);
        }
        json.end_object();
    }
    json.end_array();
    json.key("carved");
    json.begin_array();
    for (const CarvedItem& item : scan.carved) {
        json.begin_object();
        json.text_field("type", item.type);
        json.text_field("location", item.location);
        json.unsigned_field("file_offset", item.offset);
        json.unsigned_field("size", item.size);
        json.bool_field("size_known", item.size_known);
        json.unsigned_field("depth", uint64_t(item.depth));
        json.text_field("detail", item.detail);
        if (members && item.is_archive()) {
            // The listing starts at archive_base, not at the item's offset, and runs to the item's
            // end. With base 100, offset 150 and size 50 it covers 150 + 50 - 100 = 100 bytes.
            // That range must lie within the image, as only a pointer and a length are passed on.
            const ArchiveListing listing =
                list_archive(image.constData() + item.archive_base, item.offset + item.size - item.archive_base);
            json.key("members");
            json.begin_array();
            for (const ArchiveMember& member : listing.members) {
                json.begin_object();
                json.text_field("name", member.name);
                json.signed_field("size", member.size);
                json.bool_field("directory", member.directory);
                json.bool_field("link", member.link);
                json.end_object();
            }
            json.end_array();
            json.texts_field("member_notes", listing.notes);
        }
        json.end_object();
    }
    json.end_array();
    // Written even without notes, as an empty array.
    json.texts_field("wrapper_notes", scan.notes);
}

}  // namespace lumen::report
