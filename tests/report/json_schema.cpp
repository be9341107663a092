/*
 * Walks a JSON value and a schema side by side and collects each mismatch as text, so one run
 * reports many problems instead of stopping at the first. The recursion goes through check(),
 * which applies the keywords present in one schema node and descends into members, array items,
 * references and anyOf choices. All steps append to the same violations list, except anyOf, which
 * tries each choice in a separate checker. An empty result means that the value conforms.
 */
#include "tests/report/json_schema.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>
#include <cmath>

namespace lumen::testing {
namespace {

class Checker {
public:
    explicit Checker(const QJsonObject& root) : root_(root) {}

    void check(const QJsonValue& value, const QJsonObject& schema, const QString& where) {
        // $schema, title, description and $defs are accepted here but place no demand on the
        // value.
        static const QSet<QString> known{"$schema", "title", "description", "$defs", "$ref", "type", "enum",
                                         "minimum", "properties", "required", "additionalProperties", "items",
                                         "anyOf"};
        for (const QString& keyword : schema.keys())
            if (!known.contains(keyword)) fail(where, "unsupported schema keyword " + keyword);

        // A $ref does not replace its sibling keywords: those below are still applied to the same
        // value.
        if (schema.contains("$ref")) check_ref(value, schema["$ref"].toString(), where);
        if (schema.contains("type")) check_type(value, schema["type"], where);
        if (schema.contains("enum") && !schema["enum"].toArray().contains(value))
            fail(where, "value not in the enumeration");
        // The bound is inclusive, and values that are not numbers pass, so only "type" can reject
        // them.
        if (schema.contains("minimum") && value.isDouble() && value.toDouble() < schema["minimum"].toDouble())
            fail(where, "below the minimum");
        if (schema.contains("anyOf")) check_any_of(value, schema["anyOf"].toArray(), where);
        if (value.isObject()) check_object(value.toObject(), schema, where);
        if (value.isArray() && schema.contains("items")) {
            const QJsonArray items = value.toArray();
            // The path grows with each step down: id in {"runs":[{"id":1}]} is reported at
            // /runs/0/id.
            for (qsizetype i = 0; i < items.size(); ++i)
                check(items[i], schema["items"].toObject(), where + '/' + QString::number(i));
        }
    }

    QStringList violations;

private:
    void fail(const QString& where, const QString& what) { violations.append(where + ": " + what); }

    void check_ref(const QJsonValue& value, const QString& ref, const QString& where) {
        const QString prefix = QStringLiteral("#/$defs/");
        // Definitions come from the root schema, however deep the reference stands.
        const QJsonObject defs = root_["$defs"].toObject();
        if (!ref.startsWith(prefix) || !defs.contains(ref.mid(prefix.size()))) {
            fail(where, "unresolvable $ref " + ref);
            return;
        }
        check(value, defs[ref.mid(prefix.size())].toObject(), where);
    }

    static bool has_type(const QJsonValue& value, const QString& type) {
        if (type == "object") return value.isObject();
        if (type == "array") return value.isArray();
        if (type == "string") return value.isString();
        if (type == "boolean") return value.isBool();
        if (type == "null") return value.isNull();
        if (type == "number") return value.isDouble();
        if (type == "integer") {
            const double number = value.toDouble();
            return value.isDouble() && std::isfinite(number) && number == std::floor(number);
        }
        // An unknown type name matches nothing and so ends up as a violation.
        return false;
    }

    void check_type(const QJsonValue& value, const QJsonValue& type, const QString& where) {
        const QJsonArray types = type.isArray() ? type.toArray() : QJsonArray{type};
        for (const QJsonValue& one : types)
            if (has_type(value, one.toString())) return;
        fail(where, "not of type " + QString::fromUtf8(QJsonDocument(types).toJson(QJsonDocument::Compact)));
    }

    void check_any_of(const QJsonValue& value, const QJsonArray& choices, const QString& where) {
        QStringList reasons;
        for (const QJsonValue& choice : choices) {
            // A fresh checker keeps the failures of a rejected choice out of the outer list; they
            // surface only as reasons when no choice matches.
            Checker inner(root_);
            inner.check(value, choice.toObject(), where);
            if (inner.violations.isEmpty()) return;
            reasons += inner.violations;
        }
        fail(where, "matches no choice of anyOf (" + reasons.join("; ") + ")");
    }

    void check_object(const QJsonObject& object, const QJsonObject& schema, const QString& where) {
        const QJsonObject properties = schema["properties"].toObject();
        for (const QJsonValue& name : schema["required"].toArray())
            if (!object.contains(name.toString())) fail(where, "missing member " + name.toString());
        const QJsonValue additional = schema["additionalProperties"];
        if (!additional.isUndefined() && additional != QJsonValue(false))
            fail(where, "unsupported additionalProperties other than false");
        // Without additionalProperties the object is open and unlisted members pass unchecked.
        const bool closed = !additional.isUndefined();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (properties.contains(it.key()))
                check(it.value(), properties[it.key()].toObject(), where + '/' + it.key());
            else if (closed)
                fail(where, "unexpected member " + it.key());
        }
    }

    const QJsonObject root_;
};

}  // namespace

QStringList schema_violations(const QJsonValue& value, const QJsonObject& schema) {
    Checker checker(schema);
    // The schema is both the starting node and the root for $ref; the empty path denotes the whole
    // value.
    checker.check(value, schema, QString());
    return checker.violations;
}

}  // namespace lumen::testing
