#include "report/wrappers_json.h"

#include "report/json_writer.h"
#include "wrappers/wrappers.h"

namespace lumen::report {

void write_wrappers(JsonWriter& json, const WrapperScan& scan) {
    json.key("wrappers");
    json.begin_array();
    for (const WrapperFinding& w : scan.wrappers) {
        json.begin_object();
        json.text_field("kind", w.kind);
        json.text_field("location", w.location);
        json.unsigned_field("file_offset", w.offset);
        json.text_field("evidence", w.evidence);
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
        json.end_object();
    }
    json.end_array();
    json.texts_field("wrapper_notes", scan.notes);
}

}  // namespace lumen::report
