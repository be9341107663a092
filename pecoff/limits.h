// Every ceiling the readers of untrusted files apply, in one place. Each is a
// clean failure or a clean skip where it is applied, never a crash; the
// comment says which.
#pragma once

#include <cstdint>

namespace pecoff::limits {

// Notes kept per parse (see pecoff/notes.h); further ones are counted in a
// last line.
constexpr uint32_t kMaxNotes = 64;

// Import descriptors read; the walk stops (skip) at this many.
constexpr uint32_t kMaxImportDescriptors = 8192;
// Thunks read per import descriptor; the walk of that DLL stops (skip).
constexpr uint32_t kMaxImportsPerDll = 65536;
// Imported functions read over all descriptors, and never more than the file
// has thunk-sized slots (4 or 8 bytes); the walk stops (skip).
constexpr uint32_t kMaxImports = 1u << 20;

// Export address table entries and names read; the rest is skipped.
constexpr uint32_t kMaxExports = 1u << 20;

// Resource directory entries read over the whole tree, and never more than
// one per 8 bytes of file; the rest is skipped with a note. Each entry is
// 8 bytes in the file, so only directories shared between entries (a tree
// that multiplies itself) reach the second bound; the first bounds the work
// of the walk and the records it makes.
constexpr uint32_t kMaxResources = 65536;
// Directory levels walked (type, name, language). An entry at the last level
// that leads to yet another directory is kept with that directory's header
// only; its entries are not read.
constexpr uint32_t kMaxResourceDepth = 3;
// Section and resource data cost nothing beyond the file: they are slices of
// the one file image, so sections may overlap and resource leaves may share
// data without a ceiling. A resource data entry declaring more bytes than the
// whole file is skipped with a note.
// Resource data that is not one run of file bytes (zeros past a section's
// raw data, or spread over sections) is a copy instead: such copies together
// stay within this multiple of the file's size, but at least
// kMinCopiedResourceBytes; further leaves of that kind are skipped with a note.
constexpr uint64_t kCopiedResourceBytesPerFileByte = 1;
constexpr uint64_t kMinCopiedResourceBytes = 16ull << 20;

// WIN_CERTIFICATE entries read; the walk stops (skip).
constexpr uint32_t kMaxCertificates = 1024;

// Chained unwind information followed from one exception entry; a longer
// chain, or one that comes back to an unwind record it has passed, is cut
// there with a note.
constexpr uint32_t kMaxUnwindChain = 32;

// Delay-load descriptors read; the walk stops (skip). Their functions are
// bounded like the import directory's (kMaxImportsPerDll, kMaxImports).
constexpr uint32_t kMaxDelayImportDescriptors = 8192;

// Bound import descriptors read (each with at most 65,535 forwarder
// references, as its count field holds); the walk stops (skip).
constexpr uint32_t kMaxBoundImportDescriptors = 8192;

// Debug directory entries looked at for the extended DLL characteristics;
// the rest is not read.
constexpr uint32_t kMaxDebugEntries = 256;

// Tables read on demand (load configuration tables, exception entries,
// relocations, COFF symbols) hold no more entries than the bytes the file
// backs allow; their records are charged to the parse budget below.

// Name length (DLL, function, forwarder) read without charge. A longer name
// at an RVA is still read whole, its further bytes charged to the parse
// budget below; only a name that would exceed that is cut, with a note.
// (Names at file offsets, of bound imports and COFF symbols, are cut here.)
constexpr uint32_t kMaxNameLength = 4096;

// Memory the parsed directories may take, in bytes: this many per byte of
// file, but at least kMinParseBudget. A directory walk that would exceed it
// stops there (skip).
constexpr uint64_t kParseBudgetPerFileByte = 8;
constexpr uint64_t kMinParseBudget = 2ull << 20;

// PyInstaller archive reader: the largest table of contents read (bytes) and
// the largest member inflated (bytes). Larger ones fail that read.
constexpr uint64_t kMaxBundleToc = 64ull << 20;
constexpr uint64_t kMaxBundleMember = 1ull << 30;

}  // namespace pecoff::limits
