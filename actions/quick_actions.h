// The section quick actions: hash, YARA rule, strings and shellcode dialogs,
// their save flows, and the hand-off of a section's bytes to Ghidra. Every
// dialog, file dialog, message box, clipboard use, path test and process
// start goes through ui::services().
#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include "actions/quick_action_formats.h"
#include "model/records.h"
#include "model/string_table.h"

class QWidget;

namespace lumen {

class QuickActions : public QuickActionFormats {
public:
    // Rows shown by the strings dialog; its label and export cover every string.
    static constexpr int STRINGS_TABLE_ROWS = 500;

    static void calculate_section_hash(const SectionEntry& section, QWidget* parent);
    static void generate_yara_rule(const SectionEntry& section, QWidget* parent);
    static void run_strings_analysis(const SectionEntry& section, QWidget* parent);
    static void convert_to_shellcode(const SectionEntry& section, QWidget* parent);
    static void open_with_ghidra(const SectionEntry& section, QWidget* parent);

    static void _save_yara_rule(const QString& rule_text, const QString& section_name,
                                QWidget* parent);
    static void _save_shellcode(const QByteArray& shellcode, const QString& section_name,
                                QWidget* parent);
    static void _export_strings(const StringTable& strings, const QString& section_name,
                                QWidget* parent);

    // Where Ghidra's launcher is looked for, in this order.
    static const QStringList& GHIDRA_LAUNCHERS();
};

}  // namespace lumen
