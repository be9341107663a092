// The PE headers field by field, read from the file's bytes where they are
// stored: the DOS header, the PE signature, the COFF header, the optional
// header (PE32 or PE32+), its data-directory table and the decoded flags.
// Each field has its file offset, its size, its raw value and what it means.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <cstdint>

namespace lumen {

struct HeaderField {
    QString name;
    uint64_t offset = 0;  // in the file
    int size = 0;         // bytes
    uint64_t value = 0;   // as stored, little-endian
    QString meaning;      // empty when the value says nothing more than itself

    // "0x" and the value in upper-case hex, two digits per byte of the field.
    QString raw_text() const;
};

struct HeaderDirectory {
    unsigned index = 0;
    QString name;
    uint64_t offset = 0;  // of the entry in the file
    uint32_t address = 0;  // an RVA (a file offset for the certificate table)
    uint32_t size = 0;
};

struct HeaderGroup {
    QString title;
    QList<HeaderField> fields;
};

struct HeaderFields {
    // "DOS header", "PE signature", "COFF header", "Optional header", in file
    // order; a group is cut where the file ends.
    QList<HeaderGroup> groups;
    QList<HeaderDirectory> directories;  // as many as NumberOfRvaAndSizes says and the file holds, at most 16
    QStringList coff_flags;              // the names of the COFF Characteristics bits set
    QStringList dll_flags;               // the names of the DllCharacteristics bits set, with their meaning
    // Where a header runs past the end of the file, one plain line each.
    QStringList notes;
};

// The headers of `image` (the whole file). Every read is checked against the
// bytes there; a file cut inside a header gives the fields before the cut.
HeaderFields read_header_fields(const QByteArray& image);

// The name of a data directory by its index ("Import", "Certificate table", ...).
QString data_directory_name(unsigned index);

}  // namespace lumen
