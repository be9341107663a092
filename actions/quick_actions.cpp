/*
 * Runs the section quick actions: four build a modal dialog, one hands the section to Ghidra
 * through a temporary file. The dialogs go through run_dialog, which turns an exception during
 * building into a message box and otherwise runs the dialog. Their buttons hold copies of the
 * report, rule, strings or bytes and pass them to the save methods. Those share save_flow, which
 * leads from the file dialog to a writer and then to one message about success or failure. The
 * texts themselves come from the inherited formatting methods.
 */
#include "actions/quick_actions.h"

#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QStringEncoder>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryFile>
#include <QTextEdit>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "core/format.h"
#include "model/strings_scan.h"
#include "ui/file_writer.h"
#include "ui/ui_services.h"
#include "views/list_page.h"

namespace lumen {
namespace {

// The unique_ptr owns the dialog until run_dialog is done with it. If building throws, the dialog
// and the widgets already made as its children are destroyed, also when `parent` is set.
std::unique_ptr<QDialog> new_dialog(QWidget* parent, const QString& title, int width, int height) {
    auto dialog = std::make_unique<QDialog>(parent);
    dialog->setWindowTitle(title);
    dialog->resize(width, height);
    return dialog;
}

QTextEdit* new_text_box(QWidget* owner, const QString& text, int point_size, bool read_only) {
    auto* box = new QTextEdit(owner);
    // Set as plain text, so markup found in a section name or string is shown literally instead of
    // being read as HTML. `owner` deletes the box.
    box->setPlainText(text);
    box->setFont(QFont(QStringLiteral("Courier"), point_size));
    box->setReadOnly(read_only);
    return box;
}

// Lines as long as they are, with a horizontal scroll bar when the box is narrower.
QTextEdit* unwrapped(QTextEdit* box) {
    box->setLineWrapMode(QTextEdit::NoWrap);
    return box;
}

// A row of buttons, in the order given, added at the bottom of `layout`.
QList<QPushButton*> add_button_row(QDialog* dialog, QVBoxLayout* layout, const QStringList& texts) {
    // Created without a parent: addLayout below hands the row to `layout`. The buttons are
    // children of the dialog, and the returned list follows `texts`, so callers pick their buttons
    // by position.
    auto* row = new QHBoxLayout;
    QList<QPushButton*> buttons;
    for (const QString& text : texts) {
        auto* button = new QPushButton(text, dialog);
        row->addWidget(button);
        buttons.append(button);
    }
    layout->addLayout(row);
    return buttons;
}

void connect_close(QPushButton* button, QDialog* dialog) {
    // accept() ends the modal run. run_dialog does not look at a result, so closing with this
    // button or the window frame means the same.
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
}

void report_failure(QWidget* parent, const QString& what, const QString& error) {
    ui::critical(parent, QStringLiteral("Error"), what + QStringLiteral(":\n") + error);
}

// Builds a dialog with `build`, reporting a failure while building as
// "{what}:\n{error}"; then runs it modally.
void run_dialog(QWidget* parent, const QString& what,
                const std::function<std::unique_ptr<QDialog>()>& build) {
    // Declared outside the try block so that it outlives it. Only the building is guarded; an
    // exception raised while the dialog runs is not reported as a building failure.
    std::unique_ptr<QDialog> dialog;
    try {
        dialog = build();
    } catch (const std::exception& e) {
        // what() is a byte string, decoded here with the local encoding before it is shown.
        report_failure(parent, what, QString::fromLocal8Bit(e.what()));
        return;
    }
    // The dialog is destroyed when this function returns. The connections made with it as context
    // end at that point, so the raw pointers and copies in those lambdas need no cleanup.
    ui::services().exec_dialog(*dialog);
}

// Asks for a file name with `spec`; on a choice runs `write` and reports its
// failure under `what`, or its success as "{saved} to:\n{path}".
void save_flow(QWidget* parent, const SaveDialogSpec& spec, const QString& what,
               const QString& saved,
               const std::function<std::optional<QString>(const QString&)>& write) {
    const QString path =
        ui::services().save_file_name(parent, spec.title, spec.proposed_name, spec.filter);
    // An empty path is taken as a cancelled dialog: nothing is written and no message appears.
    if (path.isEmpty()) return;
    // An empty optional means success. A thrown exception is turned into the same kind of value as
    // a returned error, so both ways of failing reach the one message below.
    std::optional<QString> error;
    try {
        error = write(path);
    } catch (const std::exception& e) {
        error = QString::fromLocal8Bit(e.what());
    }
    if (error) {
        report_failure(parent, what, *error);
        return;
    }
    ui::information(parent, QStringLiteral("Success"), saved + QStringLiteral(" to:\n") + path);
}

}  // namespace

const QStringList& QuickActions::GHIDRA_LAUNCHERS() {
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid.
    static const QStringList paths = {
        QStringLiteral("C:\\ghidra\\ghidraRun.bat"),
        QStringLiteral("/opt/ghidra/ghidraRun"),
        QStringLiteral("/Applications/ghidra/ghidraRun"),
    };
    return paths;
}

void QuickActions::calculate_section_hash(const SectionEntry& section, QWidget* parent) {
    // Capturing by reference is fine for the builder, as run_dialog calls it before returning. The
    // button lambdas run later, after the builder's locals are gone, and therefore capture by
    // value.
    run_dialog(parent, QStringLiteral("Failed to calculate hashes"), [&] {
        // Computed before the dialog exists: if a digest fails, the exception goes straight to
        // run_dialog's message box and no half-filled dialog is shown.
        const QString report = _hash_report_text(section.name, section.data);
        auto dialog = new_dialog(parent, QStringLiteral("Section Hashes - ") + section.name, 500, 250);
        auto* layout = new QVBoxLayout(dialog.get());
        // Digest lines stay whole: the box scrolls sideways rather than wrap them.
        layout->addWidget(unwrapped(new_text_box(dialog.get(), report, 10, true)));
        const auto buttons =
            add_button_row(dialog.get(), layout, {QStringLiteral("Copy All"), QStringLiteral("Close")});
        QObject::connect(buttons[0], &QPushButton::clicked, dialog.get(),
                         [report] { ui::services().set_clipboard_text(report); });
        connect_close(buttons[1], dialog.get());
        return dialog;
    });
}

void QuickActions::generate_yara_rule(const SectionEntry& section, QWidget* parent) {
    run_dialog(parent, QStringLiteral("Failed to generate YARA rule"), [&] {
        // The date is read here because the formatter takes it as an argument and never asks the
        // clock itself.
        const QString rule = _yara_rule_text(section.name, section.data, QDate::currentDate());
        auto dialog = new_dialog(parent, QStringLiteral("YARA Rule - ") + section.name, 600, 400);
        auto* layout = new QVBoxLayout(dialog.get());
        // Editable, but the buttons use the rule as generated.
        layout->addWidget(unwrapped(new_text_box(dialog.get(), rule, 10, false)));
        const auto buttons = add_button_row(dialog.get(), layout,
                                            {QStringLiteral("Copy to Clipboard"),
                                             QStringLiteral("Save to File..."), QStringLiteral("Close")});
        // A plain pointer to the dialog serves as context for the connections. It stays valid when
        // the unique_ptr is returned, since only the ownership moves and not the dialog.
        QDialog* owner = dialog.get();
        QObject::connect(buttons[0], &QPushButton::clicked, owner,
                         [rule] { ui::services().set_clipboard_text(rule); });
        // Rule and name are copied into the slot. The save's file dialog and messages get
        // `parent`, the window, not this dialog.
        QObject::connect(buttons[1], &QPushButton::clicked, owner,
                         [rule, name = section.name, parent] { _save_yara_rule(rule, name, parent); });
        connect_close(buttons[2], owner);
        return dialog;
    });
}

void QuickActions::run_strings_analysis(const SectionEntry& section, QWidget* parent) {
    run_dialog(parent, QStringLiteral("Failed to analyze strings"), [&] {
        // The table shares the section's bytes; every copy of it below is the same table.
        const StringTable strings = strings_scan::extract_table({{&section.data, QString()}}, 4);
        auto dialog = new_dialog(parent, QStringLiteral("Strings Analysis - ") + section.name, 800, 600);
        auto* layout = new QVBoxLayout(dialog.get());

        // Both values are placed in one pass, so a section name that contains "%1" is shown as it
        // is.
        auto* label = new QLabel(
            QStringLiteral("Found %1 strings in %2").arg(QString::number(strings.size()), section.name),
            dialog.get());
        // Section names come from the file: never let one be read as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("font-weight: bold; padding: 5px;"));
        layout->addWidget(label);

        // The enumerators are both list index and display order. kColumnCount must stay last,
        // because it sizes the list that is filled by index below.
        enum Column { kString, kOffset, kEncoding, kColumnCount };
        QList<RecordColumn> columns(kColumnCount);
        // A negative limit is passed on as -1, for the whole value. Otherwise one character more
        // is asked for: a limit of 100 asks for 101, which lets a longer value be told from one of
        // exactly 100. The lambda holds its own StringTable, so it works after the builder
        // returns.
        columns[kString] = {QStringLiteral("String"),
                            [strings](qsizetype i, qsizetype max_characters) {
                                // A cell needs only the start of a long value.
                                return strings.at(i, max_characters < 0 ? -1 : max_characters + 1).value;
                            },
                            ColumnWidth::fixed(500)};
        // Offset and encoding ask for 0 characters of the value, as they use none of its text. The
        // encoding column does the same.
        columns[kOffset] = {QStringLiteral("Offset"),
                            [strings](qsizetype i, qsizetype) { return hex_address(strings.at(i, 0).offset); }};
        columns[kEncoding] = {QStringLiteral("Encoding"),
                              [strings](qsizetype i, qsizetype) { return strings.at(i, 0).encoding; }};
        ListLook look;
        look.fixed_row_height = false;
        look.cut_text_tooltips = false;
        auto* list = new ListPage(columns, look, dialog.get());
        // With 1200 strings the table gets 500 rows while the label above says 1200. The template
        // argument is spelled out because the count and the constant have different integer types.
        list->set_records(std::min<qsizetype>(strings.size(), STRINGS_TABLE_ROWS));
        // The page is made with the dialog as its parent, but only its table goes into the layout.
        QTableView* table = list->table();
        layout->addWidget(table);

        const auto buttons = add_button_row(
            dialog.get(), layout, {QStringLiteral("Export to File..."), QStringLiteral("Close")});
        QObject::connect(
            buttons[0], &QPushButton::clicked, dialog.get(),
            [strings, name = section.name, parent] { _export_strings(strings, name, parent); });
        connect_close(buttons[1], dialog.get());
        return dialog;
    });
}

void QuickActions::convert_to_shellcode(const SectionEntry& section, QWidget* parent) {
    run_dialog(parent, QStringLiteral("Failed to convert to shellcode"), [&] {
        // Cut before anything is captured, so the slots below keep at most SHELLCODE_LIMIT bytes
        // and not the section.
        const QByteArray shellcode = _shellcode_bytes(section.data);
        const auto formats = _shellcode_formats(shellcode);
        auto dialog = new_dialog(parent, QStringLiteral("Shellcode Formats - ") + section.name, 700, 500);
        auto* layout = new QVBoxLayout(dialog.get());

        auto* warning = new QLabel(
            QStringLiteral("\u26A0\uFE0F Warning: Only use extracted code as shellcode if it's "
                           "position-independent!"),
            dialog.get());
        warning->setStyleSheet(QStringLiteral("color: #ff6600; font-weight: bold; padding: 10px;"));
        layout->addWidget(warning);

        auto* tabs = new QTabWidget(dialog.get());
        // Tabs are added in list order, which makes a tab's index the index into `formats`. The
        // copy button depends on that, so a tab put in between would shift what it copies.
        for (const auto& [name, text] : formats) tabs->addTab(new_text_box(tabs, text, 9, true), name);
        layout->addWidget(tabs);

        // Shows the cut size against the full one: a section of 4096 bytes reads "Showing first
        // 1024 bytes of 4096 total", one of 300 bytes shows 300 twice.
        auto* info = new QLabel(QStringLiteral("Showing first %1 bytes of %2 total")
                                    .arg(QString::number(shellcode.size()),
                                         QString::number(section.data.size())),
                                dialog.get());
        info->setStyleSheet(QStringLiteral("color: #888;"));
        layout->addWidget(info);

        const auto buttons = add_button_row(dialog.get(), layout,
                                            {QStringLiteral("Copy Current Format"),
                                             QStringLiteral("Save to File..."), QStringLiteral("Close")});
        // `tabs` is captured as a pointer, which holds because the tab widget is a child of the
        // dialog and the connection ends with the dialog.
        QObject::connect(buttons[0], &QPushButton::clicked, dialog.get(), [formats, tabs] {
            const int index = tabs->currentIndex();
            // currentIndex() is -1 when there is no current tab, hence the test on both ends
            // before indexing.
            if (index >= 0 && index < formats.size()) {
                ui::services().set_clipboard_text(formats[index].second);
            }
        });
        // The save gets the cut bytes, not the text of the open tab. The format is chosen again
        // from the ending of the file name, so viewing the Python tab and saving as ".h" writes a
        // C array.
        QObject::connect(
            buttons[1], &QPushButton::clicked, dialog.get(),
            [shellcode, name = section.name, parent] { _save_shellcode(shellcode, name, parent); });
        connect_close(buttons[2], dialog.get());
        return dialog;
    });
}

void QuickActions::open_with_ghidra(const SectionEntry& section, QWidget* parent) {
    const QString what = QStringLiteral("Failed to open in Ghidra");
    // The file is kept: Ghidra opens it after this call has returned.
    QTemporaryFile file(QDir(QDir::tempPath()).filePath(QStringLiteral("lumen_section_XXXXXX.bin")));
    file.setAutoRemove(false);
    if (!file.open()) {
        report_failure(parent, what, file.errorString());
        return;
    }
    // Read after open(), since only then have the X characters of the template been replaced by
    // the unique part of the name.
    const QString path = QFileInfo(file.fileName()).absoluteFilePath();
    // write() may only fill a buffer, so flush() is needed for a full disk to show up here and not
    // after Ghidra has been started. An empty section passes: 0 bytes written equal 0 expected.
    if (file.write(section.data) != section.data.size() || !file.flush()) {
        report_failure(parent, what, file.errorString());
        return;
    }
    file.close();

    // The first launcher that exists settles the outcome. If it cannot be started, the error is
    // reported and the later paths are not tried.
    for (const QString& launcher : GHIDRA_LAUNCHERS()) {
        if (!ui::services().path_exists(launcher)) continue;
        if (!ui::services().start_detached(launcher, {path})) {
            report_failure(parent, what, QStringLiteral("Could not start ") + launcher);
            return;
        }
        // Name and path are placed in one pass, so a section named "%2" is not replaced by the
        // path.
        ui::information(parent, QStringLiteral("Ghidra Launched"),
                        QStringLiteral("Opening %1 in Ghidra...\n\nTemporary file: %2")
                            .arg(section.name, path));
        return;
    }
    // Reached only when none of the launcher paths exists. The section was written before the
    // search, so the message can name a file that is ready to be opened by hand.
    ui::warning(parent, QStringLiteral("Ghidra Not Found"),
                QStringLiteral("Ghidra not found in standard locations.\n\nSection saved to:\n%1\n\n"
                               "Open this file manually in Ghidra.")
                    .arg(path));
}

void QuickActions::_save_yara_rule(const QString& rule_text, const QString& section_name,
                                   QWidget* parent) {
    // The lambda's return type is written out because its branches return a QString and the
    // writer's result, from which no common type would be deduced. Capturing by reference works as
    // save_flow calls it before returning.
    save_flow(parent, _rule_save_dialog(section_name), QStringLiteral("Failed to save YARA rule"),
              QStringLiteral("YARA rule saved"), [&](const QString& path) -> std::optional<QString> {
                  // Rule text the system encoding cannot hold fails the save
                  // instead of writing replacement characters: encoding it
                  // once tells.
                  QStringEncoder encoder(QStringConverter::System,
                                         QStringConverter::Flag::Stateless);
                  // encode() returns a lazy object, and the conversion runs when it is stored as a
                  // QByteArray. With `auto` here nothing would have been encoded yet, and
                  // hasError() would have nothing to tell.
                  const QByteArray encoded = encoder.encode(rule_text);
                  if (encoder.hasError()) {
                      return QStringLiteral(
                          "The rule text cannot be written in the system's text encoding.");
                  }
                  // Reached only when the trial encoding succeeded, so a refused rule leaves a
                  // file already at `path` untouched. The writer gets the original text; `encoded`
                  // served only for the test.
                  return ui::write_text_file(path, rule_text, false);
              });
}

void QuickActions::_save_shellcode(const QByteArray& shellcode, const QString& section_name,
                                   QWidget* parent) {
    save_flow(parent, _shellcode_save_dialog(section_name), QStringLiteral("Failed to save shellcode"),
              QStringLiteral("Shellcode saved"), [&](const QString& path) {
                  // Decided from the path that was chosen, not the one proposed: "a.py" gives a
                  // script and "a.PY" raw bytes.
                  const ShellcodeFileContent content = _shellcode_file_content(shellcode, path);
                  // Both writers report in the same way, with an empty result for success, so
                  // save_flow need not know which of them ran.
                  return content.is_text ? ui::write_text_file(path, content.text, false)
                                         : ui::write_binary_file(path, content.bytes);
              });
}

void QuickActions::_export_strings(const StringTable& strings, const QString& section_name,
                                   QWidget* parent) {
    save_flow(parent, _strings_save_dialog(section_name), QStringLiteral("Failed to export strings"),
              QStringLiteral("Strings exported"), [&](const QString& path) {
                  // The whole report is put together in memory and written in one call. A table
                  // without strings gives an empty report, which is still written.
                  QString report;
                  for (const StringEntry& entry : strings) report += _strings_report_line(entry);
                  return ui::write_text_file(path, report, true);
              });
}

}  // namespace lumen
