/*
 * Turns a built-in JSON text into the table of byte patterns and NSIS names that the wrapper
 * finders query. Each parser returns an error text, empty on success, and the first error ends the
 * parse. The order matters: entries are read first, then checked against the list of required ids,
 * and only then are the NSIS values derived from them by id. The accessors at the end share one
 * result, parsed on first use; a table with an error is replaced by an empty one.
 */
#include "wrappers/wrapper_signatures.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

#include "wrappers/wrapper_signatures_data.h"

namespace lumen {

// The closing nullptr ends the loop in parse_wrapper_signatures(). An id listed here but absent
// from the JSON rejects the whole table, while an extra id in the JSON is accepted.
const char* const kWrapperSignatureIds[] = {
    "nsis_first_header", "nsis_signature", "go_buildinfo", "dotnet_bundle", "wix_burn_section",
    "inno_loader_table", "inno_setup_data", "autoit_script", "installshield_overlay", "installshield_setup_stream",
    "py2exe_script_resource", "py2exe_python_dll", "cx_freeze_startup", "nuitka_onefile_compressed",
    "nuitka_onefile_stored", "rust_compiler_path", "rust_panic_text", nullptr};

namespace {

// A missing key and a value that is not a string both come back empty, so the isEmpty() checks of
// the callers cover both.
QString text_of(const QJsonObject& o, const char* key) { return o.value(QLatin1String(key)).toString(); }

QString parse_signature(const QJsonObject& o, WrapperSignature& out) {
    out.id = text_of(o, "id");
    out.wrapper = text_of(o, "wrapper");
    out.source = text_of(o, "source");
    if (out.id.isEmpty()) return QStringLiteral("an entry without id");
    if (out.wrapper.isEmpty() || out.source.isEmpty()) return QStringLiteral("%1: no wrapper or no source").arg(out.id);
    const bool text = o.contains(QLatin1String("text")), hex = o.contains(QLatin1String("hex"));
    // Equal means both keys are present or neither is.
    if (text == hex) return QStringLiteral("%1: give either text or hex").arg(out.id);
    if (text) {
        const QString value = text_of(o, "text");
        // Within ASCII, toLatin1() gives exactly one unchanged byte per character; characters
        // outside Latin-1 would be lost in it.
        for (QChar c : value)
            if (c.unicode() > 0x7F) return QStringLiteral("%1: text beyond ASCII").arg(out.id);
        out.bytes = value.toLatin1();
    } else {
        const QByteArray digits = text_of(o, "hex").toLatin1();
        out.bytes = QByteArray::fromHex(digits);
        // fromHex() skips characters that are not hex digits, so only the size shows them: "4D 5A"
        // has 5 characters but gives 2 bytes, and 5 != 4 is refused. An odd digit count fails the
        // same way.
        if (digits.size() != out.bytes.size() * 2) return QStringLiteral("%1: \"%2\" is not hex").arg(out.id, QString::fromLatin1(digits));
    }
    if (out.bytes.isEmpty()) return QStringLiteral("%1: no bytes").arg(out.id);
    return {};
}

// Appends to `out`, which must therefore start empty. A missing "nsis" object arrives here as an
// empty one and fails at the source check.
QString parse_nsis(const QJsonObject& o, NsisNames& out) {
    if (text_of(o, "source").isEmpty()) return QStringLiteral("nsis: no source given");
    const int create = o.value(QLatin1String("create_directory_opcode")).toInt(-1);
    const int extract = o.value(QLatin1String("extract_file_opcode")).toInt(-1);
    // A missing or non-integer opcode has become -1, so this test catches it too.
    if (create <= 0 || extract <= 0 || create == extract) return QStringLiteral("nsis: the opcodes are not two distinct numbers");
    out.create_directory_opcode = uint32_t(create);
    out.extract_file_opcode = uint32_t(extract);
    for (const QJsonValue& v : o.value(QLatin1String("variables")).toArray()) {
        // Variables are looked up by position, so a bad one fails the table; skipping it would
        // shift all that follow.
        if (!v.toString().startsWith(QLatin1Char('$'))) return QStringLiteral("nsis: a variable not starting with $");
        out.variables.append(v.toString());
    }
    if (out.variables.isEmpty()) return QStringLiteral("nsis: no variables");
    for (const QJsonValue& v : o.value(QLatin1String("shell_folders")).toArray()) {
        bool ok = false;
        // The text is read as hexadecimal: "1c" gives 28, and "80" gives 128, which is over the
        // limit.
        const uint32_t csidl = text_of(v.toObject(), "csidl").toUInt(&ok, 16);
        const QString name = text_of(v.toObject(), "name");
        if (!ok || csidl > 0x7F || name.isEmpty()) return QStringLiteral("nsis: a shell folder without CSIDL or name");
        if (out.shell_folders.contains(csidl)) return QStringLiteral("nsis: CSIDL 0x%1 is named twice").arg(csidl, 2, 16, QLatin1Char('0'));
        out.shell_folders.insert(csidl, name);
    }
    for (const QJsonValue& v : o.value(QLatin1String("registry_folders")).toArray()) {
        const QString value = text_of(v.toObject(), "value"), name = text_of(v.toObject(), "name");
        if (value.isEmpty() || name.isEmpty()) return QStringLiteral("nsis: a registry folder without value or name");
        // A value listed twice keeps its last name, unlike a CSIDL, which may appear only once.
        out.registry_folders.insert(value, name);
    }
    return {};
}

struct Loaded {
    WrapperSignatures table;
    QString error;
};

const Loaded& loaded() {
    // A function-local static is initialised once, even when several threads arrive together.
    static const Loaded l = [] {
        Loaded result;
        result.error = parse_wrapper_signatures(QByteArray(detail::kWrapperSignaturesJson), result.table);
        if (!result.error.isEmpty()) {
            result.error = QStringLiteral("resources/wrapper_signatures.json: ") + result.error;
            // Parsing fills the table as it goes, so after an error it may hold some entries;
            // dropping them keeps a partial table from being used.
            result.table = WrapperSignatures();
        }
        return result;
    }();
    return l;
}

}  // namespace

QByteArray WrapperSignatures::bytes(const char* id) const {
    for (const WrapperSignature& s : signatures)
        if (s.id == QLatin1String(id)) return s.bytes;
    return {};
}

QString parse_wrapper_signatures(const QByteArray& json, WrapperSignatures& out) {
    QJsonParseError parse_error;
    const QJsonDocument document = QJsonDocument::fromJson(json, &parse_error);
    if (!document.isObject()) return QStringLiteral("not a JSON object (%1)").arg(parse_error.errorString());
    const QJsonObject root = document.object();
    // Clears what an earlier parse left. Input that is not a JSON object returns before this and
    // leaves `out` untouched.
    out = WrapperSignatures();
    out.source = text_of(root, "source");
    if (out.source.isEmpty()) return QStringLiteral("no source given");
    QSet<QString> ids;
    for (const QJsonValue& row : root.value(QLatin1String("signatures")).toArray()) {
        WrapperSignature signature;
        if (QString e = parse_signature(row.toObject(), signature); !e.isEmpty()) return e;
        if (ids.contains(signature.id)) return QStringLiteral("%1 is given twice").arg(signature.id);
        ids.insert(signature.id);
        out.signatures.append(signature);
    }
    for (const char* const* id = kWrapperSignatureIds; *id; ++id)
        if (!ids.contains(QLatin1String(*id))) return QStringLiteral("%1 is missing").arg(QLatin1String(*id));
    if (QString e = parse_nsis(root.value(QLatin1String("nsis")).toObject(), out.nsis); !e.isEmpty()) return e;
    out.nsis_marker = out.bytes("nsis_first_header");
    const QByteArray signature = out.bytes("nsis_signature");
    if (signature.size() != 4) return QStringLiteral("nsis_signature: not four bytes");
    // Assembled little-endian: EF BE AD DE becomes 0xDEADBEEF. Without the uint8_t casts, a byte
    // such as EF could be sign-extended and set all the higher bits.
    out.nsis_signature = uint32_t(uint8_t(signature[0])) | uint32_t(uint8_t(signature[1])) << 8 |
                         uint32_t(uint8_t(signature[2])) << 16 | uint32_t(uint8_t(signature[3])) << 24;
    return {};
}

const WrapperSignatures& wrapper_signatures() { return loaded().table; }
const QString& wrapper_signatures_error() { return loaded().error; }

}  // namespace lumen
