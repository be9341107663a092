/*
 * Builds the list of tables by running one function per group of directories, each appending a
 * table only if the document has something to put in it. A table's title, size text and columns
 * are made at once, but its rows come from a stored function that runs when the table is opened.
 * Those functions mostly hold pointers into the document and hand them on to rows_over(), which
 * wraps a record list and a function that turns one record and a column number into text. So
 * neither a table nor its rows may outlive the document.
 */
#include "views/directory_tables.h"

#include <QDateTime>

#include "core/format.h"
#include "model/pe_parser.h"

namespace lumen {

namespace {

QString hex(uint64_t value) { return hex_address(value); }

QString count_text(qsizetype count, const char* unit) { return QStringLiteral("%1 %2").arg(count).arg(unit); }

QStringList notes_of(const std::vector<std::string>& notes) {
    QStringList out;
    for (const std::string& note : notes) out.append(QString::fromStdString(note));
    return out;
}

// A zero stamp is shown as plain 0 and not as the first day of 1970. Others get the raw value
// followed by the date in UTC, so 86400 gives its hex form and then 1970-01-02T00:00:00Z.
QString timestamp_text(uint32_t stamp) {
    if (stamp == 0) return QStringLiteral("0");
    return QStringLiteral("%1 (%2)")
        .arg(hex(stamp), QDateTime::fromSecsSinceEpoch(stamp, Qt::UTC).toString(Qt::ISODate));
}

QString optional_hex(const std::optional<uint32_t>& value) { return value ? hex(*value) : QString(); }

// Rows over a list the caller keeps alive (the document's, or one held by
// `keep`), the cell of row i made by `cell(list[i], column)`.
template <class List, class Cell>
DirectoryRows rows_over(std::shared_ptr<const void> keep, const List& list, Cell cell, QStringList notes = {}) {
    // The cell function returned here refers to `list` in place, so the list must neither move nor
    // be freed while the rows are in use. Callers pass nullptr as `keep` when the document owns
    // the list, and a shared pointer when the rows should hold a share in it.
    DirectoryRows rows;
    rows.count = qsizetype(list.size());
    rows.cell = [keep = std::move(keep), &list, cell](qsizetype row, int column) {
        // There is no range check, so row must lie between 0 and count - 1.
        return cell(list[size_t(row)], column);
    };
    rows.notes = std::move(notes);
    return rows;
}

// The bits are tested independently, so several names can appear together: with both handler bits
// set the text is "EHANDLER UHANDLER". No known bit set gives an empty text.
QString unwind_flags(uint8_t flags) {
    QStringList names;
    if (flags & pecoff::UNW_FLAG_EHANDLER) names.append(QStringLiteral("EHANDLER"));
    if (flags & pecoff::UNW_FLAG_UHANDLER) names.append(QStringLiteral("UHANDLER"));
    if (flags & pecoff::UNW_FLAG_CHAININFO) names.append(QStringLiteral("CHAININFO"));
    return names.join(QLatin1Char(' '));
}

// The frame register by its x64 name, with the offset the unwind info gives
// it ("RBP + 0x20").
QString frame_register_text(const pecoff::UnwindInfo& unwind) {
    // The order is the processor's register numbering, which is why RCX and RDX come before RBX.
    // The number from the unwind info is used directly as the index, so the entries must not be
    // sorted.
    static const char* const kRegisters[16] = {"RAX", "RCX", "RDX", "RBX", "RSP", "RBP", "RSI", "RDI",
                                               "R8",  "R9",  "R10", "R11", "R12", "R13", "R14", "R15"};
    // Masking with 15 keeps the index inside the 16 names whatever the field holds.
    const QString name = QString::fromLatin1(kRegisters[unwind.frame_register & 15]);
    if (unwind.frame_offset == 0) return name;
    // The stored offset counts units of 16 bytes: register 5 with offset 2 reads "RBP + 0x20".
    return QStringLiteral("%1 + 0x%2").arg(name).arg(uint32_t(unwind.frame_offset) * 16, 0, 16);
}

void add_load_config(const PEContents& document, QList<DirectoryTable>& tables) {
    const auto& load_config = document.data_directories().load_config;
    if (!load_config) return;
    // A pointer into the document is captured, not the local reference or a copy of the record,
    // because the row function runs long after this function has returned.
    const LoadConfigInfo* info = &*load_config;
    tables.append({QStringLiteral("Load Configuration"), count_text(info->fields.size(), "fields"),
                   {QStringLiteral("Field"), QStringLiteral("Value")}, [info] {
                       DirectoryRows rows = rows_over(nullptr, info->fields, [](const LoadConfigField& f, int c) {
                           return c == 0 ? f.name : hex(f.value);
                       });
                       // The flag names have no column of their own, so they go into the notes,
                       // joined on one line.
                       if (!info->guard_flags.isEmpty())
                           rows.notes.append(QStringLiteral("GuardFlags: ") + info->guard_flags.join(QStringLiteral(", ")));
                       return rows;
                   }});
    const pecoff::LoadConfig* config = &info->config;
    // The handler list gets a separate table, left out when it is empty, so a load configuration
    // can add from one to six tables.
    if (!config->se_handlers.empty()) {
        tables.append({QStringLiteral("SafeSEH Handlers"), count_text(qsizetype(config->se_handlers.size()), "handlers"),
                       {QStringLiteral("Handler RVA")}, [config] {
                           return rows_over(nullptr, config->se_handlers, [](uint32_t rva, int) { return hex(rva); });
                       }});
    }
    const std::pair<const char*, const pecoff::GuardTable*> guard_tables[] = {
        {"Guard CF Functions", &config->guard_cf_functions},
        {"Guard Address-Taken IAT Entries", &config->guard_address_taken_iat_entries},
        {"Guard Long Jump Targets", &config->guard_long_jump_targets},
        {"Guard EH Continuations", &config->guard_eh_continuations},
    };
    // The array of names and pointers is gone once this function returns. The row function
    // therefore captures the `table` pointer itself, which leads into the document, and not the
    // array element.
    for (const auto& guard : guard_tables) {
        const char* name = guard.first;
        const pecoff::GuardTable* table = guard.second;
        if (table->entries.empty()) continue;
        tables.append({QString::fromLatin1(name), count_text(qsizetype(table->entries.size()), "entries"),
                       {QStringLiteral("RVA"), QStringLiteral("Extra Bytes")}, [table] {
                           DirectoryRows rows = rows_over(nullptr, table->entries, [table](const pecoff::GuardEntry& e, int c) {
                               if (c == 0) return hex(e.rva);
                               // An entry of 4 bytes has room for the RVA alone, so the second
                               // column stays blank then. A table with 5-byte entries shows the
                               // extra value, even if it is 0.
                               return table->entry_size > 4 ? hex(e.extra) : QString();
                           });
                           // When fewer entries were read than the table declares, the note tells
                           // the user that the list is incomplete: 90 entries out of 100 declared
                           // give "90 of 100 declared entries are in the image".
                           if (table->entries.size() < table->declared_count)
                               rows.notes.append(QStringLiteral("%1 of %2 declared entries are in the image")
                                                     .arg(table->entries.size())
                                                     .arg(table->declared_count));
                           return rows;
                       }});
    }
}

void add_exceptions(const PEContents& document, QList<DirectoryTable>& tables) {
    // Index 3 is the exception directory. It is skipped when absent or when both address and size
    // are zero; one non-zero field is enough for a table, so that an odd entry still shows up.
    const auto entry = document.pe().data_directory(3);
    if (!entry || (entry->virtual_address == 0 && entry->size == 0)) return;
    const DataDirectories* directories = &document.data_directories();
    // The entries are read on first use; the size column gives the
    // directory's bytes rather than forcing that read to count them.
    tables.append({QStringLiteral("Exception Data"), QStringLiteral("%1 bytes").arg(entry->size),
                   {QStringLiteral("Begin"), QStringLiteral("End"), QStringLiteral("Unwind Info"),
                    QStringLiteral("Flags"), QStringLiteral("Prolog"), QStringLiteral("Frame Register"),
                    QStringLiteral("Handler"), QStringLiteral("Chained To")},
                   [directories] {
                       // This call sets off the reading of the entries, so it has to stay inside
                       // the row function. Moved out of it, it would run for every document as the
                       // list of tables is built.
                       const pecoff::ExceptionDirectoryResult& result = directories->exceptions();
                       const QStringList notes = notes_of(result.notes);
                       // Both forms share the eight columns declared above. ARM64 entries fill the
                       // first three and leave the rest blank; any other form is shown from the
                       // x64 list.
                       if (result.form == pecoff::ExceptionDirectoryResult::Form::arm64) {
                           return rows_over(nullptr, result.arm64, [](const pecoff::Arm64ExceptionEntry& e, int c) {
                               switch (c) {
                                   case 0: return hex(e.begin_address);
                                   case 1:
                                       // The end is worked out from begin and length, in 64 bits
                                       // so that the sum cannot wrap: 0xFFFFFFF0 plus 0x20 gives
                                       // 0x100000010. Without a known length the cell is blank.
                                       return e.function_length ? hex(uint64_t(e.begin_address) + *e.function_length)
                                                                : QString();
                                   // For a packed entry the word holds the unwind description
                                   // itself and is no address, so the prefix keeps it from being
                                   // read as an RVA.
                                   case 2: return e.packed() ? QStringLiteral("packed %1").arg(hex(e.unwind_data))
                                                             : hex(e.unwind_data);
                                   default: return QString();
                               }
                           }, notes);
                       }
                       return rows_over(nullptr, result.x64, [](const pecoff::X64ExceptionEntry& e, int c) {
                           // The unwind info may be missing for an entry. The three addresses of
                           // the function record are still shown, and the columns that depend on
                           // the unwind info stay blank.
                           const auto& u = e.unwind;
                           switch (c) {
                               case 0: return hex(e.function.begin_address);
                               case 1: return hex(e.function.end_address);
                               case 2: return hex(e.function.unwind_info_address);
                               case 3: return u ? unwind_flags(u->flags) : QString();
                               case 4: return u ? QString::number(u->prolog_size) : QString();
                               // Register number 0 means that the function has no frame register,
                               // so it gives a blank cell and not "RAX".
                               case 5: return u && u->frame_register ? frame_register_text(*u) : QString();
                               case 6: return u ? optional_hex(u->handler_rva) : QString();
                               case 7: return u && u->chained ? hex(u->chained->begin_address) : QString();
                               default: return QString();
                           }
                       }, notes);
                   }});
}

void add_relocations(const PEContents& document, QList<DirectoryTable>& tables) {
    // Index 5 is the base relocation directory, with the same test for an unused entry as in
    // add_exceptions().
    const auto entry = document.pe().data_directory(5);
    if (!entry || (entry->virtual_address == 0 && entry->size == 0)) return;
    const DataDirectories* directories = &document.data_directories();
    tables.append({QStringLiteral("Base Relocations"), QStringLiteral("%1 bytes").arg(entry->size),
                   {QStringLiteral("Target RVA"), QStringLiteral("Type"), QStringLiteral("Page RVA")},
                   [directories] {
                       // As with the exception data, the relocations are read by this call, when
                       // the table is opened.
                       const std::optional<RelocationsInfo>& info = directories->relocations();
                       // With nothing read, the rows have count 0 and an empty cell function,
                       // which must not be called.
                       if (!info || !info->data) return DirectoryRows{};
                       const RelocationsInfo* relocations = &*info;
                       QStringList notes = notes_of(relocations->data->notes);
                       // The totals per relocation type follow the reader's own notes, one line
                       // for each type.
                       for (const RelocationTypeCount& count : relocations->counts)
                           notes.append(QStringLiteral("%1: %2").arg(count.name).arg(count.count));
                       return rows_over(nullptr, relocations->data->entries,
                                        [relocations](const pecoff::RelocationEntry& e, int c) {
                                            switch (c) {
                                                case 0: return hex(e.rva);
                                                case 1: return relocations->type_name(e.type());
                                                // Clearing the low 12 bits gives the start of the 4
                                                // KB page that holds the target: 0x12345 becomes
                                                // 0x12000.
                                                default: return hex(e.rva & ~uint32_t(0xFFF));
                                            }
                                        },
                                        notes);
                   }});
}

void add_imports_tables(const PEContents& document, QList<DirectoryTable>& tables) {
    const DataDirectories& directories = document.data_directories();
    // Delay and bound imports are tested separately, so a document can have either table, both or
    // neither.
    if (!directories.delay_imports.isEmpty()) {
        const QList<DelayImportEntry>* delay = &directories.delay_imports;
        tables.append({QStringLiteral("Delay Imports"), count_text(delay->size(), "functions"),
                       {QStringLiteral("DLL"), QStringLiteral("Function"), QStringLiteral("Hint"),
                        QStringLiteral("IAT RVA")},
                       [delay] {
                           return rows_over(nullptr, *delay, [](const DelayImportEntry& e, int c) {
                               switch (c) {
                                   case 0: return e.dll;
                                   case 1: return e.function;
                                   // A function imported by ordinal has no name to look up and so
                                   // no hint; the cell is blank, which sets it apart from a hint
                                   // of 0.
                                   case 2: return e.ordinal ? QString() : QString::number(e.hint);
                                   default: return hex(e.iat_rva);
                               }
                           });
                       }});
    }
    if (!directories.bound_imports.isEmpty()) {
        const QList<BoundImportEntry>* bound = &directories.bound_imports;
        tables.append({QStringLiteral("Bound Imports"), count_text(bound->size(), "modules"),
                       {QStringLiteral("Module"), QStringLiteral("Timestamp"), QStringLiteral("Forwarders")},
                       [bound] {
                           return rows_over(nullptr, *bound, [](const BoundImportEntry& e, int c) {
                               switch (c) {
                                   case 0: return e.module;
                                   case 1: return timestamp_text(e.time_date_stamp);
                                   default: return e.forwarders.join(QStringLiteral(", "));
                               }
                           });
                       }});
    }
}

void add_debug_and_tls(const PEContents& document, QList<DirectoryTable>& tables) {
    if (!document.debug_entries().isEmpty()) {
        const QList<DebugEntry>* entries = &document.debug_entries();
        tables.append({QStringLiteral("Debug Directory"), count_text(entries->size(), "entries"),
                       {QStringLiteral("Type"), QStringLiteral("Timestamp"), QStringLiteral("Size"),
                        QStringLiteral("RVA"), QStringLiteral("File Offset"), QStringLiteral("PDB")},
                       [entries] {
                           return rows_over(nullptr, *entries, [](const DebugEntry& e, int c) {
                               switch (c) {
                                   case 0: return e.type_name();
                                   case 1: return timestamp_text(e.time_date_stamp);
                                   case 2: return QString::number(e.size_of_data);
                                   case 3: return hex(e.address_of_raw_data);
                                   case 4: return hex(e.pointer_to_raw_data);
                                   // The path comes from the CodeView record, so entries of other
                                   // debug types leave this column blank.
                                   default: return e.codeview ? e.codeview->pdb_path : QString();
                               }
                           });
                       }});
    }
    if (document.tls()) {
        const TlsInfo* tls = &*document.tls();
        // The size text counts callbacks alone, while the table also has the six field rows above
        // them.
        tables.append({QStringLiteral("TLS Directory"), count_text(tls->callbacks.size(), "callbacks"),
                       {QStringLiteral("Field"), QStringLiteral("Value")}, [tls] {
                           // The directory's fields, then one row per callback.
                           static const char* const kFields[] = {"StartAddressOfRawData", "EndAddressOfRawData",
                                                                 "AddressOfIndex", "AddressOfCallBacks",
                                                                 "SizeOfZeroFill", "Characteristics"};
                           // The values must stand in the same order as the names in kFields, and
                           // kFieldCount must match the length of both, since one row number
                           // indexes the two arrays.
                           const uint64_t values[] = {tls->start_of_raw_data, tls->end_of_raw_data,
                                                      tls->address_of_index, tls->address_of_callbacks,
                                                      tls->size_of_zero_fill, tls->characteristics};
                           constexpr qsizetype kFieldCount = 6;
                           DirectoryRows rows;
                           rows.count = kFieldCount + tls->callbacks.size();
                           // The values are copied into a vector that the cell function owns,
                           // because the array is local to the row function and is gone by the
                           // time cells are drawn. The names are static and need no copy.
                           rows.cell = [tls, values = std::vector<uint64_t>(std::begin(values), std::end(values))](
                                           qsizetype row, int c) {
                               if (row < kFieldCount)
                                   return c == 0 ? QString::fromLatin1(kFields[row]) : hex(values[size_t(row)]);
                               // Rows past the fields count callbacks from 0, but the label counts
                               // from 1. With two callbacks the table has 8 rows: row 6 is
                               // "Callback 1" and row 7 is "Callback 2".
                               const qsizetype i = row - kFieldCount;
                               return c == 0 ? QStringLiteral("Callback %1").arg(i + 1) : hex(tls->callbacks.at(i));
                           };
                           if (tls->callbacks_cut)
                               rows.notes.append(QStringLiteral("The callback list has no terminating zero where it was read"));
                           return rows;
                       }});
    }
}

void add_symbols(const PEContents& document, QList<DirectoryTable>& tables) {
    const auto& symbols = document.data_directories().symbols;
    if (!symbols || !symbols->present) return;
    const pecoff::SymbolTableResult* table = symbols.get();
    tables.append({QStringLiteral("COFF Symbols"), count_text(qsizetype(table->symbols.size()), "symbols"),
                   {QStringLiteral("Index"), QStringLiteral("Name"), QStringLiteral("Value"), QStringLiteral("Section"),
                    QStringLiteral("Type"), QStringLiteral("Storage Class"), QStringLiteral("Aux")},
                   [symbols] {
                       // The symbol table is held by a shared pointer. The row function captures a
                       // copy of it and passes it as `keep`, so the cell function holds a share of
                       // the list it refers to.
                       return rows_over(symbols, symbols->symbols, [](const pecoff::CoffSymbol& s, int c) {
                           switch (c) {
                               // The index is taken from the record and not from the row, because
                               // auxiliary records use up index numbers too: a symbol at 0 with
                               // one auxiliary record is followed by the symbol at 2.
                               case 0: return QString::number(s.index);
                               case 1: return QString::fromStdString(s.name);
                               case 2: return hex(s.value);
                               case 3: return QString::number(s.section_number);
                               // The type is padded to four hex digits, so 0x20 is shown as
                               // "0x0020".
                               case 4: return QStringLiteral("0x%1").arg(s.type, 4, 16, QLatin1Char('0'));
                               case 5: return QString::fromStdString(pecoff::storage_class_name(s.storage_class));
                               default: return QString::number(s.aux_count);
                           }
                       }, notes_of(symbols->notes));
                   }});
}

// The directories that hold only a value: their RVA and size as stored,
// with what the reader said about fields that must be zero.
void add_value_directories(const PEContents& document, QList<DirectoryTable>& tables) {
    const pecoff::ValueDirectoriesResult* values = &document.data_directories().value_directories;
    struct Value {
        const char* name;
        const std::optional<uint32_t>* rva;
        const std::optional<uint32_t>* size;
    };
    // The names do double duty: each is the table's title and also the text by which the reader's
    // notes are matched to the table below.
    const Value kValues[] = {
        {"Architecture", &values->architecture_rva, &values->architecture_size},
        {"Global Pointer", &values->global_ptr_rva, &values->global_ptr_size},
        {"Import Address Table", &values->iat_rva, &values->iat_size},
        {"Reserved Directory", &values->reserved_rva, &values->reserved_size},
    };
    for (const Value& v : kValues) {
        if (!v.rva->has_value() && !v.size->has_value()) continue;
        // A missing field counts as 0 here. A directory with an RVA but no size, or the other way
        // round, still gets its table, with 0 for the other value.
        if (v.rva->value_or(0) == 0 && v.size->value_or(0) == 0) continue;
        const QString name = QString::fromLatin1(v.name);
        // The numbers are copied out because `v` and the array around it end with this function,
        // while the row function keeps its captures.
        const uint64_t rva = v.rva->value_or(0), size = v.size->value_or(0);
        tables.append({name, QStringLiteral("%1 bytes").arg(size), {QStringLiteral("Field"), QStringLiteral("Value")},
                       [values, name, rva, size] {
                           DirectoryRows rows;
                           rows.count = 2;
                           rows.cell = [rva, size](qsizetype row, int c) {
                               if (c == 0) return row == 0 ? QStringLiteral("RVA") : QStringLiteral("Size");
                               return hex(row == 0 ? rva : size);
                           };
                           // The reader keeps one list of notes for these directories together.
                           // Each table picks the notes that contain its name, ignoring case, so a
                           // remark about one directory does not appear under another.
                           for (const QString& note : notes_of(values->notes))
                               if (note.contains(name, Qt::CaseInsensitive)) rows.notes.append(note);
                           return rows;
                       }});
    }
}

}  // namespace

// The order of the calls sets the order of the list, and DirectoriesWidget::show_table() picks a
// table by its position in it. Because absent directories are left out, the same directory can
// have a different position in another document, so a position must not be carried over.
QList<DirectoryTable> directory_tables(const PEContents& document) {
    QList<DirectoryTable> tables;
    add_exceptions(document, tables);          // 3
    add_relocations(document, tables);         // 5
    add_debug_and_tls(document, tables);       // 6, 9
    add_load_config(document, tables);         // 10
    add_imports_tables(document, tables);      // 13, 11
    add_symbols(document, tables);             // the COFF header's table
    add_value_directories(document, tables);   // 7, 8, 12, 15
    return tables;
}

}  // namespace lumen
