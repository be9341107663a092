/*
 * Demangles a C++ symbol by its prefix: '?' goes to LLVM's Microsoft demangler, "_Z" or "__Z" to
 * the Itanium one, and other names give an empty string.
 */
#include "engines/symbol_demangler.h"

#include <llvm/Demangle/Demangle.h>

#include <cstdlib>
#include <memory>

namespace lumen {
namespace {

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// Takes ownership of the malloc'd result and frees it after copying; null, a failed demangling,
// becomes an empty string.
QString taken(char* demangled) {
    const std::unique_ptr<char, FreeDeleter> owned(demangled);
    return owned ? QString::fromUtf8(owned.get()) : QString();
}

}  // namespace

QString demangled_name(const QString& name) {
    if (name.size() < 3 || name.size() > MAX_DEMANGLED_NAME) return {};
    const QByteArray bytes = name.toUtf8();
    int status = 0;
    if (bytes.startsWith('?')) {
        size_t read = 0;
        return taken(llvm::microsoftDemangle(bytes.constData(), &read, nullptr, nullptr, &status));
    }
    // 32-bit Windows targets put one more underscore before every C name.
    const char* itanium = bytes.startsWith("_Z") ? bytes.constData() : bytes.startsWith("__Z") ? bytes.constData() + 1 : nullptr;
    // "__Z3foov" arrives here as "_Z3foov".
    if (!itanium) return {};
    return taken(llvm::itaniumDemangle(itanium, nullptr, nullptr, &status));
}

}  // namespace lumen
