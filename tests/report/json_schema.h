// A checker for the part of JSON Schema (2020-12) that docs/report.schema.json
// uses: type, enum, minimum, properties, required, additionalProperties
// (false), items, anyOf and $ref into "#/$defs/". A keyword outside that part
// is itself reported, so the schema cannot rely on something left unchecked.
#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

namespace lumen::testing {

// Each violation as "{where}: {what}", where is a JSON pointer into `value`.
QStringList schema_violations(const QJsonValue& value, const QJsonObject& schema);

}  // namespace lumen::testing
