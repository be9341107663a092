// Small images whose code is written byte by byte, each instruction with its
// assembly beside it, for the code analysis tests.
#pragma once

#include <QByteArray>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

#include "model/pe_parser.h"

namespace lumen::testing {

// Code bytes placed at RVAs of one section starting at `rva`; the bytes in
// between are int3 padding that nothing reaches.
class CodeBytes {
public:
    explicit CodeBytes(uint32_t rva) : rva_(rva) {}
    // Writes `bytes` at `rva` (growing the section as needed).
    CodeBytes& at(uint32_t rva, const QByteArray& bytes);
    const QByteArray& bytes() const { return bytes_; }

private:
    uint32_t rva_;
    QByteArray bytes_;
};

QByteArray le32(uint32_t value);
// The rel32 of a branch whose next instruction starts at `next`.
QByteArray rel32(uint32_t next, uint32_t target);

// Writes images to a temporary directory and loads them.
class ImageFiles {
public:
    std::unique_ptr<PEParser> load(const QByteArray& image, const QString& name = QStringLiteral("code.exe"));

private:
    QTemporaryDir dir_;
};

// The 32-bit image of the table test (see code_images.cpp for its code) and
// the RVAs its checks name.
struct X86Image {
    QByteArray bytes;
    uint32_t create_file_slot = 0, exit_process_slot = 0, string_rva = 0;
};
X86Image x86_image();

struct X64Image {
    QByteArray bytes;
    uint32_t create_file_slot = 0, exit_process_slot = 0, string_rva = 0;
};
X64Image x64_image();

// A 32-bit image of `count` functions of 16 bytes, each loading 1 or its
// own address, calling the next two and returning, all reached from the
// entry point.
QByteArray call_chain_image(uint32_t count);

// A 32-bit image whose entry point calls each of `functions`, imported from
// KERNEL32.dll, through its slot, then returns.
QByteArray api_calls_image(const QList<QByteArray>& functions);

}  // namespace lumen::testing
