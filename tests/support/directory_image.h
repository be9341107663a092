// A PE32+ builder DLL that holds every directory the document reads
// through pecoff's on-demand readers, each small and at a known place, so
// that the suites above pecoff (document, report, views) can check what
// they show of them:
//   - load configuration (Size 0x140, TimeDateStamp 0x5F5E1000, a security
//     cookie, GuardFlags 0x00000500 with two Control Flow Guard functions,
//     RVAs 0x1100 and 0x1110);
//   - exception data: two x64 RUNTIME_FUNCTIONs, 0x1100-0x1108 and
//     0x1110-0x1120;
//   - delay-load imports from "delayed.dll": "DelayedFunc" (hint 7, IAT slot
//     RVA 0x1700) and ordinal 42 (IAT slot 0x1708);
//   - bound imports, in the headers: "KERNEL32.dll" (stamp 0x11111111) with
//     the forwarder "NTDLL.DLL", then "USER32.dll" (stamp 0x33333333);
//   - base relocations: one block at page 0x1000 with three DIR64 entries
//     (0x1010, 0x1020, 0x1030) and one ABSOLUTE pad;
//   - a COFF symbol table in the overlay: "_main" (value 0x10, section 1)
//     and "a_symbol_name_longer_than_eight" (value 0x20, section 2);
//   - one ordinary import, KERNEL32.dll!ExitProcess.
// DllCharacteristics are the builder's for a DLL: DYNAMIC_BASE | NX_COMPAT.
#pragma once

#include <QByteArray>

namespace lumen::testing {

QByteArray every_directory_image();
// The same image with its second section named "/4": the COFF string
// table's name at offset 4, "a_symbol_name_longer_than_eight".
QByteArray every_directory_image_with_long_section_name();

}  // namespace lumen::testing
