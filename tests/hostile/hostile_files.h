// Files made to attack the loader and the analyses: each kind repeats one
// hostile part `n` times (a longer manifest, more version leaves, more
// section headers over the same bytes, ...), so that a test can double the
// part and compare the time it takes.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace lumen::testing {

enum class HostileKind {
    Manifest,            // n KiB of manifest text: long attribute runs, names without a closing ">"
    VersionResources,    // n version resources that are no VS_VERSION_INFO, then one that is
    RepeatedSection,     // n section headers over one 64 KiB range full of URLs and paths
    SectionsOverFile,    // n section headers each covering the whole file
    ShiftedOverFile,     // n section headers over the file, each starting 8 bytes further in
    EmptySections,       // n sections without raw data
    OverlappingSections, // n section headers over a 256 KiB range, each starting 4 KiB further in
    OverlappingWindows,  // n section headers over 128 distinct 512 KiB windows of a 1 MiB range, 4 KiB apart
    LongString,          // one printable string of n KiB
    LongUtf16String,     // one UTF-16LE string of n K characters
    Base64Runs,          // n KiB of Base64 lines in a section
    ManyResources,       // n resources
    OverlayUrls,         // n KiB of URLs appended after the last section
};

struct HostileCase {
    HostileKind kind;
    QString name;
    int base;   // a size of the hostile part that loads in a few milliseconds
    // The greatest size timed: what the format can take, and for the long
    // strings 8 MiB, past which fresh pages and caches rather than the
    // scan set the pace (the memory test loads 16 MiB).
    int limit;
};

// Every kind, with its name and base size.
QList<HostileCase> hostile_cases();

// The file of `kind` with its hostile part repeated n times.
QByteArray hostile_file(HostileKind kind, int n);

}  // namespace lumen::testing
