// Readable forms of C++ symbol names as compilers mangle them: the MSVC
// scheme ("?name@@...") and the Itanium scheme of GCC and Clang ("_Z...",
// with the extra leading underscore of 32-bit Windows targets), through
// LLVM's demangler library.
#pragma once

#include <QString>

namespace lumen {

// Longest name handed to the demangler; its recursion grows with the
// nesting a name spells out, and names from a hostile file can be built to
// nest deeply.
constexpr qsizetype MAX_DEMANGLED_NAME = 2048;

// The demangled name, or empty when `name` is not a mangled C++ name, is
// longer than MAX_DEMANGLED_NAME, or does not demangle.
QString demangled_name(const QString& name);

}  // namespace lumen
