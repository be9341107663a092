/*
 * Turns an assembly's type references into a fingerprint that ignores row order and repeats. One
 * function builds the canonical text and the other digests it with OpenSSL's one-shot SHA-256.
 */
#include "analysis/typeref_hash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <string>
#include <vector>

namespace lumen {

QByteArray typeref_hash_text(const dotnet::Metadata& metadata) {
    std::vector<std::string> names;
    names.reserve(metadata.type_refs.size());
    for (const dotnet::TypeRefName& type : metadata.type_refs) names.push_back(type.namespace_ + "-" + type.name);
    std::sort(names.begin(), names.end());
    // unique drops adjacent equals only, so it relies on the sort before it: A-B, C-D, A-B ends as
    // "A-B,C-D".
    names.erase(std::unique(names.begin(), names.end()), names.end());
    QByteArray text;
    for (const std::string& name : names) {
        // Each name holds at least its hyphen, so the text is empty only before the first one.
        if (!text.isEmpty()) text += ',';
        text.append(name.data(), qsizetype(name.size()));
    }
    return text;
}

QString typeref_hash(const dotnet::Metadata& metadata) {
    if (metadata.type_refs.empty()) return {};
    const QByteArray text = typeref_hash_text(metadata);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!EVP_Digest(text.constData(), size_t(text.size()), digest, &length, EVP_sha256(), nullptr)) return {};
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(digest), int(length)).toHex());
}

}  // namespace lumen
