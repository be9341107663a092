// The indicators: the data file's validation, the capability rules over
// import sets and API names found as strings (near misses included), one
// builder image per structural anomaly against a clean image with none, and
// the documentation page generated from the table.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>
#include <functional>

#include "analysis/api_evidence.h"
#include "analysis/indicator_page.h"
#include "analysis/structural_anomalies.h"
#include "pecoff/checksum.h"
#include "tests/indicators/indicators_test_support.h"
#include "tests/support/directory_image.h"

using namespace lumen;
using namespace lumen::testing;

using BuilderChange = std::function<void(PEBuilder&)>;
using ByteChange = std::function<void(QByteArray&, const BuilderLayout&)>;
// QTest stores each column's value in a QVariant, so addColumn and QFETCH need both function types
// registered. The macro takes a single argument, and the comma inside ByteChange's parameter list
// would split it, so the aliases above are needed. The declaration must also stand outside the
// anonymous namespace.
Q_DECLARE_METATYPE(BuilderChange)
Q_DECLARE_METATYPE(ByteChange)

namespace {

// 1593835520 seconds, which is 2020-07-04 04:05:20 UTC. It lies between the two dated checks,
// after the 1995 limit and before the present, so neither fires on the base image.
constexpr uint32_t kStamp2020 = 0x5F000000;

// 0x80 bytes of the x86 one-byte return instruction, so an entry point or callback aimed anywhere
// in the section lands on a whole instruction.
QByteArray code() { return QByteArray(0x80, char(0xC3)); }

// A small image no check should find odd: code, read-only data, an import,
// a time stamp of 2020, GNU ld's linker version and section names.
PEBuilder clean_builder() {
    // Rows in anomaly_data count on this order and these sizes: .text is section 0 at RVA 0x1000
    // and .rdata is section 1 at 0x2000, with the next section added landing at 0x3000. Adding or
    // reordering a section here shifts the entry points, section table offsets and TLS addresses
    // written there as plain numbers.
    PEBuilder b;
    b.set_timestamp(kStamp2020);
    // The flags say code, readable and executable, but not writable. The "writable code" row
    // differs from this by the write bit, 0xE0000020 against 0x60000020.
    b.add_section(".text", code(), 0x60000020);
    b.add_section(".rdata", QByteArray(0x40, 'r'), 0x40000040);
    b.add_import("KERNEL32.dll", {{"ExitProcess", {}}});
    return b;
}

// Overwrites four bytes in little-endian order, the order PE headers use: 0x12345678 becomes 78 56
// 34 12. The range from `at` to `at + 3` must already lie inside the array, since the helper is
// for patching a finished image and not for extending it.
void put32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int k = 0; k < 4; ++k) b[at + k] = char((v >> (8 * k)) & 0xFF);
}

// A xorshift generator with a fixed seed, so each run and each call yields the same bytes and a
// failure can be repeated. The seed must not be zero, because the three shifts would then give
// zero for ever. The array may start uninitialized because the loop writes every byte.
QByteArray noise(qsizetype size) {
    QByteArray b(size, Qt::Uninitialized);
    uint64_t s = 0x9E3779B97F4A7C15ull;
    for (qsizetype i = 0; i < size; ++i) {
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        b[i] = char(s >> 24);
    }
    return b;
}

// Turns plain names into builder imports, leaving the second field of each at its default. The
// tables below can then list their imports as string lists.
QList<BuilderImport> named(const QStringList& names) {
    QList<BuilderImport> list;
    for (const QString& n : names) list.append({n.toLatin1(), {}});
    return list;
}

// The shipped table's JSON, changed by `change`.
QByteArray changed_table(const std::function<void(QJsonObject&)>& change) {
    // Starting from the shipped rows keeps everything but the one change valid, so the error a
    // test row expects can be traced to that change and not to some other gap in a hand-written
    // table.
    QJsonObject root = QJsonDocument::fromJson(read_whole(QStringLiteral(LUMEN_INDICATOR_TABLE))).object();
    change(root);
    return QJsonDocument(root).toJson();
}

// A list holding one list: braces alone would copy the inner list instead.
QJsonArray nested(const QJsonArray& inner) {
    // A rule's "all" is an array of groups, each itself an array of names. One group with one name
    // therefore has to come out as [["DelayedFunc"]] and not as ["DelayedFunc"].
    QJsonArray outer;
    outer.append(inner);
    return outer;
}

// Returns a change for changed_table that sets one field of one row. The index counts from zero,
// while the loader's messages count from one. The lambda copies the `list` and `key` pointers, not
// their text, so callers must pass string literals or other text that outlives the returned
// function.
std::function<void(QJsonObject&)> change_row(const char* list, int index, const char* key, const QJsonValue& value) {
    return [=](QJsonObject& root) {
        // toArray and toObject hand out copies. The edited row must go back into the array and the
        // array back into the root, in that order, or the change would be lost.
        QJsonArray rows = root[QLatin1String(list)].toArray();
        QJsonObject row = rows[index].toObject();
        // An undefined value stands for taking the key away, which lets the "no source" row test a
        // missing field and not one that is present with a wrong type.
        if (value.isUndefined()) row.remove(QLatin1String(key));
        else row[QLatin1String(key)] = value;
        rows[index] = row;
        root[QLatin1String(list)] = rows;
    };
}

}  // namespace

// QtTest runs the private slots in the order they are declared, and a slot with a matching `_data`
// slot runs once for each row that one adds. Most tests build an image in memory, save and parse
// it through `docs`, and inspect the indicators that come back. `docs` numbers its files, so
// images loaded by different rows never share a path within its temporary directory.
class TestIndicators : public QObject {
    Q_OBJECT
    Documents docs;

    // Judges an image by the shipped table. The parsed document is destroyed on return, so the
    // result has to hold its own copies of the texts, names and offsets that the tests read
    // afterwards. An image that could not be written to disk gives an empty result.
    Indicators indicators_of(const QByteArray& bytes) {
        const auto doc = docs.load(bytes);
        if (!doc) return {};
        return compute_indicators(*doc, shipped_table());
    }

private slots:
    // --- the data file ---------------------------------------------------

    void shipped_table_covers_every_check() {
        const IndicatorTable& table = shipped_table();
        // A lower bound and not an exact count, so adding rules does not break the test while
        // losing a large part of the table does.
        QVERIFY(table.capabilities.size() >= 40);
        // Each check in the code needs a row in the table. The opposite case, a row without a
        // check, is refused by the parser, as the "unknown check" row shows. Together the two keep
        // code and table in step.
        for (const QString& id : anomaly_check_ids()) QVERIFY2(table.anomaly(id), qPrintable(id));
        QSet<QString> categories;
        for (const CapabilityRule& rule : table.capabilities) {
            QVERIFY2(!rule.source.isEmpty(), qPrintable(rule.id));
            categories.insert(rule.category);
        }
        // The categories that must have at least one rule. The comparison goes one way, so a new
        // category in the table passes without being added here.
        for (const char* needed : {"process injection", "anti debugging", "anti analysis", "input capture", "screen capture",
                                   "credential access", "persistence", "privilege escalation", "network", "crypto",
                                   "file tampering", "registry tampering", "discovery", "dynamic resolution",
                                   "execution", "kernel"})
            QVERIFY2(categories.contains(QLatin1String(needed)), needed);
    }

    // Each row pairs a broken table with a fragment of the message it must cause. Fragments leave
    // the rest of the wording free to change but still prove that the intended rule refused the
    // table and not an earlier one.
    void broken_table_is_refused_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error");
        QTest::newRow("not JSON") << QByteArray("{\"capabilities\": [") << "not JSON";
        QTest::newRow("no lists") << QByteArray("{\"rows\": []}") << "expected an object";
        // A technique ID is a T and four digits, with an optional dot and three more for a
        // sub-technique, as in T1055.001. "T55" is short in the first part and "T1055.1" in the
        // second.
        QTest::newRow("technique") << changed_table(change_row("capabilities", 0, "technique", "T55"))
                                   << "technique \"T55\" is not an ATT&CK technique ID";
        QTest::newRow("sub-technique") << changed_table(change_row("capabilities", 0, "technique", "T1055.1"))
                                       << "is not an ATT&CK technique ID";
        QTest::newRow("category") << changed_table(change_row("capabilities", 1, "category", "Process-Injection"))
                                  << "category \"Process-Injection\" is not lower-case words";
        QTest::newRow("severity") << changed_table(change_row("anomalies", 0, "severity", "critical"))
                                  << "severity \"critical\"";
        QTest::newRow("weight") << changed_table(change_row("capabilities", 2, "weight", 101)) << "\"weight\" must be";
        // Index 3 is the fourth row, hence "capability 4" in the expected message.
        QTest::newRow("no source") << changed_table(change_row("capabilities", 3, "source", QJsonValue::Undefined))
                                   << "capability 4: \"source\" must be a text";
        // This gives [[]]: the outer list is not empty, but its one group names nothing. The
        // parser has to look inside the groups to refuse it.
        QTest::newRow("empty group") << changed_table(change_row("capabilities", 0, "all", nested(QJsonArray())))
                                     << "\"all\" must be a list of names";
        QTest::newRow("bad name") << changed_table(change_row("capabilities", 0, "all", nested(QJsonArray{"Virtual Alloc"})))
                                  << "\"Virtual Alloc\", which is not a name";
        // Each name breaks the managed form in one way: a single colon, a space, an empty part
        // between two dots, a parameter list left open, no member at all, a star in the middle,
        // and two "::" separators.
        for (const char* name : {"System.Net.WebClient:DownloadString", "System.Net.WebClient::Download String",
                                 "System..Net::Create", "System.Net.WebClient::DownloadString(System.Byte[]",
                                 "System.Net.WebClient", "System.Net.*.WebClient::Get", "System.Net::Get::Set"})
            QTest::newRow(qPrintable(QStringLiteral("bad managed name %1").arg(name)))
                << changed_table(change_row("capabilities", 0, "all", nested(QJsonArray{name})))
                << QStringLiteral("\"%1\", which is not a name").arg(name);
        QTest::newRow("two-line reason") << changed_table(change_row("anomalies", 0, "reason", "one\ntwo"))
                                         << "\"reason\" must be one line";
        QTest::newRow("unknown check") << changed_table(change_row("anomalies", 0, "id", "entry_somewhere"))
                                       << "no check is called \"entry_somewhere\"";
        // The copy takes the first row's id but gets names of its own. Without the new "all" it
        // would also repeat the second row's names, and the test could not tell which of the two
        // duplicate checks had answered.
        QTest::newRow("duplicate id") << changed_table([](QJsonObject& root) {
            QJsonArray rows = root["capabilities"].toArray();
            QJsonObject copy = rows[1].toObject();
            copy["id"] = rows[0].toObject()["id"];
            copy["all"] = nested(QJsonArray{"SomethingElse"});
            rows.append(copy);
            root["capabilities"] = rows;
        }) << "is used twice";
        // The reverse of the case above: the id is new and the names repeat, so only the
        // comparison of names can refuse the row.
        QTest::newRow("duplicate row") << changed_table([](QJsonObject& root) {
            QJsonArray rows = root["capabilities"].toArray();
            QJsonObject copy = rows[0].toObject();
            copy["id"] = "injection.copy";
            // The same names in another order and case are the same rule.
            QJsonArray all = copy["all"].toArray();
            // Reverses the order of the groups. The names within each group stay in their order.
            QJsonArray reversed;
            for (qsizetype i = all.size() - 1; i >= 0; --i) reversed.append(all[i]);
            copy["all"] = reversed;
            rows.append(copy);
            root["capabilities"] = rows;
        }) << "the same names as an earlier row";
        // The anomaly row is appended unchanged, so its id is a known one and passes that check.
        // What remains to refuse is its second use.
        QTest::newRow("duplicate anomaly") << changed_table([](QJsonObject& root) {
            QJsonArray rows = root["anomalies"].toArray();
            rows.append(rows[0]);
            root["anomalies"] = rows;
        }) << "is used twice";
    }
    void broken_table_is_refused() {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        // The parser is handed the known check ids, which is how it can reject an anomaly row that
        // no code backs. On failure `table` is empty and `error` carries the message.
        const IndicatorTableLoad load = parse_indicator_table(json, anomaly_check_ids());
        QVERIFY(!load.table);
        QVERIFY2(load.error.contains(error), qPrintable(load.error));
    }

    void missing_file_names_where_it_looked() {
        // This overload takes a list of places to look. The message must repeat the path that was
        // tried, so that a user can see where the file was expected.
        const IndicatorTableLoad load = load_indicator_table(QStringList{QStringLiteral("/nonexistent/a.json")});
        QVERIFY(!load.table);
        QVERIFY(load.error.contains(QLatin1String("indicators.json not found")));
        QVERIFY(load.error.contains(QLatin1String("/nonexistent/a.json")));
    }

    // How a table name matches an occurrence's key (both lower-cased): native
    // names with their A and W forms, managed names never so, and neither
    // kind the other's.
    void names_match_data() {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("key");
        QTest::addColumn<bool>("matches");
        // A native name in the table stands for the exported A and W variants too, so a rule needs
        // to list "VirtualAllocEx" just once.
        QTest::newRow("native W form") << "virtualallocex" << "virtualallocexw" << true;
        QTest::newRow("native prefix") << "nt*" << "ntcreatesection" << true;
        // By its characters alone "sys*" would be a prefix of this key. The "::" marks the key as
        // managed, and a native pattern must not reach it.
        QTest::newRow("native prefix, managed key") << "sys*" << "system.io.file::open()" << false;
        // A pattern without a parameter list takes any overload. With one, as in the
        // Assembly::Load rows below, the parameters have to agree as well.
        QTest::newRow("managed, any overload") << "system.net.webclient::downloadstring"
                                               << "system.net.webclient::downloadstring(system.uri)" << true;
        QTest::newRow("managed, no W form") << "system.net.webclient::downloadstring"
                                            << "system.net.webclient::downloadstringw()" << false;
        QTest::newRow("managed, a longer member") << "system.net.webclient::download"
                                                  << "system.net.webclient::downloadstring()" << false;
        QTest::newRow("managed, that overload") << "system.reflection.assembly::load(system.byte[])"
                                                << "system.reflection.assembly::load(system.byte[])" << true;
        QTest::newRow("managed, another overload") << "system.reflection.assembly::load(system.byte[])"
                                                   << "system.reflection.assembly::load(system.string)" << false;
        QTest::newRow("managed field") << "system.io.path::directoryseparatorchar"
                                       << "system.io.path::directoryseparatorchar" << true;
        QTest::newRow("every member of a type") << "system.management.managementobjectsearcher::*"
                                                << "system.management.managementobjectsearcher::.ctor(system.string)" << true;
        // The "::" before the star belongs to what must match, so a type whose name merely begins
        // the same way, here with "ex" added, stays out. The dot before the star does the same for
        // namespaces two rows below, where "emit." does not match "emitter".
        QTest::newRow("a type's name is no prefix") << "system.management.managementobjectsearcher::*"
                                                    << "system.management.managementobjectsearcherex::get()" << false;
        QTest::newRow("every type of a namespace") << "system.reflection.emit.*"
                                                   << "system.reflection.emit.ilgenerator::emit(system.reflection.emit.opcode)" << true;
        QTest::newRow("a namespace's name is no prefix") << "system.reflection.emit.*"
                                                         << "system.reflection.emitter::go()" << false;
        // The member's bare name equals the native key, yet the pattern must not match: otherwise
        // any native function called "start" would count as starting a process from managed code.
        QTest::newRow("managed name, native key") << "system.diagnostics.process::start" << "start" << false;
    }
    void names_match() {
        QFETCH(QString, pattern);
        QFETCH(QString, key);
        QFETCH(bool, matches);
        QCOMPARE(ApiNames::matches(pattern, key), matches);
    }

    void committed_page_is_generated_from_the_table() {
        // Read as a whole and compared exactly, so any change to the table or to the page
        // generator requires the page to be generated again. A page that cannot be read comes back
        // empty and fails the same comparison.
        const QString committed = QString::fromUtf8(read_whole(QStringLiteral(LUMEN_INDICATOR_PAGE)));
        QVERIFY2(committed == indicator_page(shipped_table()),
                 "docs/indicators.md is stale: run build/tools/lumen-indicator-page resources/indicators.json docs/indicators.md");
        // The comparison above cannot notice a generator that leaves out a rule, since both sides
        // would lack it. Looking for each id in backticks does.
        for (const CapabilityRule& rule : shipped_table().capabilities)
            QVERIFY(committed.contains(QStringLiteral("`%1`").arg(rule.id)));
    }

    // --- capabilities ----------------------------------------------------

    void capabilities_from_imports_data() {
        QTest::addColumn<QStringList>("kernel32");
        QTest::addColumn<QStringList>("advapi32");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("fires");
        // One name for each step of the rule: allocate in another process, write there, start a
        // thread there. The "two of three" rows drop one step each and must not fire.
        const QStringList inject{"VirtualAllocEx", "WriteProcessMemory", "CreateRemoteThread"};
        QTest::newRow("remote thread") << inject << QStringList() << "injection.remote_thread" << true;
        // The native functions stand in for the Win32 ones step by step, so the same rule fires.
        // They are listed here under KERNEL32.dll, which also shows that the match goes by
        // function name and not by the DLL that exports it.
        QTest::newRow("remote thread, native") << QStringList{"NtAllocateVirtualMemory", "NtWriteVirtualMemory", "RtlCreateUserThread"}
                                               << QStringList() << "injection.remote_thread" << true;
        QTest::newRow("two of three: no thread") << QStringList{"VirtualAllocEx", "WriteProcessMemory"} << QStringList()
                                                 << "injection.remote_thread" << false;
        QTest::newRow("two of three: no write") << QStringList{"VirtualAllocEx", "CreateRemoteThread"} << QStringList()
                                                << "injection.remote_thread" << false;
        // The base set with two more names. The row after it drops LoadLibraryA alone, so the
        // difference in outcome rests on that one import.
        QTest::newRow("DLL injection") << (inject + QStringList{"OpenProcess", "LoadLibraryA"}) << QStringList()
                                       << "injection.dll_load" << true;
        QTest::newRow("DLL injection without LoadLibrary") << (inject + QStringList{"OpenProcess"}) << QStringList()
                                                           << "injection.dll_load" << false;
        QTest::newRow("APC") << QStringList{"OpenThread", "VirtualAllocEx", "WriteProcessMemory", "QueueUserAPC"}
                             << QStringList() << "injection.apc" << true;
        QTest::newRow("APC without a thread") << QStringList{"VirtualAllocEx", "WriteProcessMemory", "QueueUserAPC"}
                                              << QStringList() << "injection.apc" << false;
        QTest::newRow("hollowing") << QStringList{"CreateProcessW", "NtUnmapViewOfSection", "WriteProcessMemory",
                                                  "SetThreadContext", "ResumeThread"}
                                   << QStringList() << "injection.hollowing" << true;
        QTest::newRow("hollowing without unmapping") << QStringList{"CreateProcessW", "WriteProcessMemory",
                                                                    "SetThreadContext", "ResumeThread"}
                                                     << QStringList() << "injection.hollowing" << false;
        QTest::newRow("thread hijack") << QStringList{"OpenThread", "SuspendThread", "GetThreadContext", "SetThreadContext",
                                                      "WriteProcessMemory", "ResumeThread"}
                                       << QStringList() << "injection.thread_hijack" << true;
        QTest::newRow("service, W forms") << QStringList() << QStringList{"OpenSCManagerW", "CreateServiceW"}
                                          << "persistence.create_service" << true;
        QTest::newRow("service manager alone") << QStringList() << QStringList{"OpenSCManagerA"}
                                               << "persistence.create_service" << false;
        // CreateServiceW satisfies its part, which leaves the outcome to OpenSCManagerX: an X at
        // the end is no A or W form, so the service manager step is missing.
        QTest::newRow("suffix other than A or W") << QStringList() << QStringList{"OpenSCManagerX", "CreateServiceW"}
                                                  << "persistence.create_service" << false;
        QTest::newRow("token privileges") << QStringList() << QStringList{"OpenProcessToken", "LookupPrivilegeValueW", "AdjustTokenPrivileges"}
                                          << "privilege.adjust_token" << true;
        QTest::newRow("snapshot") << QStringList{"CreateToolhelp32Snapshot", "Process32FirstW", "Process32NextW"}
                                  << QStringList() << "discovery.process_snapshot" << true;
        QTest::newRow("snapshot without walking") << QStringList{"CreateToolhelp32Snapshot"} << QStringList()
                                                  << "discovery.process_snapshot" << false;
        QTest::newRow("minidump") << QStringList{"OpenProcess", "MiniDumpWriteDump"} << QStringList()
                                  << "credentials.minidump" << true;
        QTest::newRow("debugger check") << QStringList{"IsDebuggerPresent"} << QStringList() << "antidebug.debugger_present" << true;
        QTest::newRow("case differs") << QStringList{"isdebuggerpresent"} << QStringList() << "antidebug.debugger_present" << true;
        QTest::newRow("WinExec") << QStringList{"WinExec"} << QStringList() << "execution.winexec" << true;
    }
    void capabilities_from_imports() {
        QFETCH(QStringList, kernel32);
        QFETCH(QStringList, advapi32);
        QFETCH(QString, id);
        QFETCH(bool, fires);
        PEBuilder b = clean_builder();
        // An empty column adds no DLL. The clean image already imports ExitProcess from
        // KERNEL32.dll, and these names come on top of it.
        if (!kernel32.isEmpty()) b.add_import("KERNEL32.dll", named(kernel32));
        if (!advapi32.isEmpty()) b.add_import("ADVAPI32.dll", named(advapi32));
        const Indicators found = indicators_of(b.build());
        // Compares in both directions, so a near miss that fires fails just as a rule that stays
        // silent does. Other rules may fire on the same imports without harm, since the test looks
        // at this one id.
        QCOMPARE(fired_ids(found).contains(id), fires);
        if (!fires) return;
        // The evidence is the imports that made it fire, with their DLL.
        for (const Indicator& i : found.list) {
            if (i.id != id) continue;
            QVERIFY(!i.evidence.isEmpty());
            for (const IndicatorEvidence& e : i.evidence) {
                // With no API name planted as a string, each piece of evidence has to be an
                // import. Its text starts with the DLL, as in "KERNEL32.dll!VirtualAllocEx". Its
                // name must be one from the row, so the clean image's ExitProcess may not turn up
                // here.
                QCOMPARE(e.kind, IndicatorEvidence::Kind::import);
                QVERIFY(e.text.startsWith(e.dll + QLatin1Char('!')));
                QVERIFY(kernel32.contains(e.name) || advapi32.contains(e.name));
            }
        }
    }

    void api_names_found_as_strings_data() {
        QTest::addColumn<QByteArray>("strings");
        QTest::addColumn<QStringList>("imports");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("fires");
        QTest::addColumn<QString>("reason");
        // The size is given because the text has zero bytes inside, and a QByteArray built from
        // the bare literal would end at the first. The names take 14, 18 and 18 characters, each
        // with its terminator: 15 + 19 + 19 = 53.
        const QByteArray three("VirtualAllocEx\0WriteProcessMemory\0CreateRemoteThread\0", 53);
        QTest::newRow("injection by name") << three << QStringList{"GetProcAddress", "LoadLibraryA"}
                                           << "injection.remote_thread" << true << QString();
        QTest::newRow("resolution counts the names") << three << QStringList{"GetProcAddress", "LoadLibraryA"}
                                                     << "resolution.dynamic_api" << true
                                                     << "Dynamic API resolution: GetProcAddress, with 3 API names found as strings";
        // Bytes 15 + 19 = 34. This row and the one before mark the threshold from both sides:
        // three names found as strings fire the rule and two do not, although GetProcAddress is
        // imported in both.
        QTest::newRow("two names are too few") << QByteArray("VirtualAllocEx\0WriteProcessMemory\0", 34)
                                               << QStringList{"GetProcAddress", "LoadLibraryA"} << "resolution.dynamic_api"
                                               << false << QString();
        QTest::newRow("names without GetProcAddress") << three << QStringList{"LoadLibraryA"}
                                                      << "resolution.dynamic_api" << false << QString();
        // The first string contains VirtualAllocEx but is not equal to it, so the allocation step
        // is not met. A name has to be the whole string, or unrelated text would count as an API.
        QTest::newRow("a name inside a longer string") << QByteArray("callVirtualAllocExNow\0WriteProcessMemory\0CreateRemoteThread\0", 60)
                                                       << QStringList{"GetProcAddress"} << "injection.remote_thread" << false << QString();
        // The key path alone proves little, since a program may just read it. The rule also needs
        // an import that writes to the registry, which the next row replaces by one that queries.
        QTest::newRow("run key") << QByteArray("Software\\Microsoft\\Windows\\CurrentVersion\\Run\0", 46)
                                 << QStringList{"RegSetValueExW"} << "persistence.run_key" << true << QString();
        QTest::newRow("run key without writing") << QByteArray("Software\\Microsoft\\Windows\\CurrentVersion\\Run\0", 46)
                                                 << QStringList{"RegQueryValueExW"} << "persistence.run_key" << false << QString();
        // The command counts when it starts the string, and in the next row when it ends a path,
        // in capitals and with .EXE. In the middle of a sentence it does not, even though WinExec
        // is imported.
        QTest::newRow("schtasks") << QByteArray("schtasks /create /tn x\0", 23) << QStringList{"WinExec"}
                                  << "persistence.scheduled_task" << true << QString();
        QTest::newRow("schtasks by path") << QByteArray("C:\\Windows\\System32\\SCHTASKS.EXE\0", 33) << QStringList{"CreateProcessW"}
                                          << "persistence.scheduled_task" << true << QString();
        QTest::newRow("schtasks inside a sentence") << QByteArray("see schtasks for details\0", 25) << QStringList{"WinExec"}
                                                    << "persistence.scheduled_task" << false << QString();
        QTest::newRow("RunOnce key") << QByteArray("Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce\0", 50)
                                     << QStringList{"RegSetValueExA"} << "persistence.run_key" << true << QString();
        // "Runtime" begins with "Run" but is a different key. After "Run" the key name must end or
        // go on as "RunOnce", so a plain prefix comparison would be wrong here.
        QTest::newRow("Run key's subkey") << QByteArray("Software\\Microsoft\\Windows\\CurrentVersion\\Runtime\0", 50)
                                          << QStringList{"RegSetValueExA"} << "persistence.run_key" << false << QString();
    }
    void api_names_found_as_strings() {
        QFETCH(QByteArray, strings);
        QFETCH(QStringList, imports);
        QFETCH(QString, id);
        QFETCH(bool, fires);
        QFETCH(QString, reason);
        PEBuilder b = clean_builder();
        // Sixteen zero bytes come first, so the first string lies at offset 16 of .data and its
        // position differs from the start of the section.
        QByteArray data(16, '\0');
        data += strings;
        b.add_section(".data", data, 0xC0000040);
        b.add_import("KERNEL32.dll", named(imports));
        const Indicators found = indicators_of(b.build());
        QCOMPARE(fired_ids(found).contains(id), fires);
        for (const Indicator& i : found.list) {
            if (i.id != id) continue;
            // An empty reason in the row means that the wording is not checked.
            if (!reason.isEmpty()) QCOMPARE(i.reason, reason);
            bool has_string = false;
            // Imports and strings can support the same rule, as with GetProcAddress beside the
            // planted names. Imports are therefore passed over, and the test asks for at least one
            // string, each with an offset and a place such as ".data+" in its text.
            for (const IndicatorEvidence& e : i.evidence) {
                if (e.kind != IndicatorEvidence::Kind::string) continue;
                has_string = true;
                QVERIFY(e.offset);
                QVERIFY(e.text.contains(QLatin1String(".data+")));
            }
            QVERIFY(has_string);
        }
    }

    void imported_names_are_not_counted_again_as_strings() {
        // The import's own name is in the image as a string too.
        PEBuilder b = clean_builder();
        b.add_import("KERNEL32.dll", named({"GetProcAddress", "LoadLibraryA", "VirtualAllocEx", "WriteProcessMemory", "CreateRemoteThread"}));
        const Indicators found = indicators_of(b.build());
        QVERIFY(fired_ids(found).contains(QStringLiteral("injection.remote_thread")));
        // The five import names are stored in the image as text. If the string search counted
        // them, three or more API names beside GetProcAddress would be enough for this rule, and
        // nearly any program with ordinary imports would fire it.
        QVERIFY(!fired_ids(found).contains(QStringLiteral("resolution.dynamic_api")));
    }

    void delay_imports_are_a_source() {
        // every_directory_image delay-loads "DelayedFunc" from "delayed.dll".
        QJsonObject root = QJsonDocument::fromJson(read_whole(QStringLiteral(LUMEN_INDICATOR_TABLE))).object();
        // The shipped rules are replaced by a single one that names the delayed function, while
        // the anomaly rows stay as they are. The result then depends on nothing in the shipped
        // capabilities.
        QJsonArray caps;
        caps.append(QJsonObject{{"id", "test.delayed"}, {"name", "Delay-loads DelayedFunc"}, {"category", "execution"},
                                {"technique", "T1106"}, {"severity", "low"}, {"weight", 1},
                                {"all", nested(QJsonArray{"DelayedFunc"})}, {"source", "test"}});
        root["capabilities"] = caps;
        const IndicatorTableLoad load = parse_indicator_table(QJsonDocument(root).toJson(), anomaly_check_ids());
        QVERIFY2(load.table, qPrintable(load.error));
        const auto doc = docs.load(every_directory_image());
        QVERIFY(doc);
        // Called directly because indicators_of judges by the shipped table, which lacks the test
        // rule.
        const Indicators found = compute_indicators(*doc, *load.table);
        QVERIFY(fired_ids(found).contains(QStringLiteral("test.delayed")));
        for (const Indicator& i : found.list) {
            if (i.id != QLatin1String("test.delayed")) continue;
            // Exactly one piece of evidence, marked as a delay import. A function seen through
            // both import tables, or reported as an ordinary import, would fail here.
            QCOMPARE(i.evidence.size(), 1);
            QCOMPARE(i.evidence[0].kind, IndicatorEvidence::Kind::delay_import);
            QCOMPARE(i.evidence[0].dll, QStringLiteral("delayed.dll"));
        }
    }

    // --- structural anomalies --------------------------------------------

    void clean_image_has_no_indicator() {
        // The ground for the anomaly rows below: they alter this same image, so an id that fires
        // there comes from the alteration and was not present before.
        const Indicators found = indicators_of(clean_builder().build());
        QStringList ids(fired_ids(found).begin(), fired_ids(found).end());
        QVERIFY2(found.list.isEmpty(), qPrintable(ids.join(QLatin1Char(' '))));
    }

    void anomaly_data() {
        QTest::addColumn<BuilderChange>("change");
        QTest::addColumn<ByteChange>("patch");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("reason");
        // Each row has two hooks: one changes the builder before the image is built, the other
        // patches the finished bytes. These two do nothing and fill the hook that a row does not
        // use.
        const ByteChange none = [](QByteArray&, const BuilderLayout&) {};
        const BuilderChange same = [](PEBuilder&) {};
        QTest::newRow("entry outside") << BuilderChange([](PEBuilder& b) { b.set_entry_point(0x90000); }) << none
                                       << "entry_outside_sections" << "Entry point 0x00090000 lies outside every section and the headers";
        QTest::newRow("entry in headers") << BuilderChange([](PEBuilder& b) { b.set_entry_point(0x40); }) << none
                                          << "entry_in_headers" << "Entry point 0x00000040 lies in the headers";
        // .rdata starts at RVA 0x2000 and holds 0x40 bytes, so 0x2010 is inside it. The section is
        // readable but not executable.
        QTest::newRow("entry in data") << BuilderChange([](PEBuilder& b) { b.set_entry_point(0x2010); }) << none
                                       << "entry_not_executable" << "Entry point 0x00002010 lies in section .rdata, which is not executable";
        QTest::newRow("entry in last") << BuilderChange([](PEBuilder& b) {
            // Starts again from an empty builder so that the image has just these two sections:
            // .text at 0x1000 and .stub at 0x2000. The stub is executable, which keeps the check
            // for an entry point in data out of the way.
            b = PEBuilder();
            b.set_timestamp(kStamp2020).add_section(".text", code()).add_section(".stub", code()).set_entry_point(0x2000);
        }) << none << "entry_in_last_section" << "Entry point 0x00002000 lies in the last section, .stub, where packers put their stubs";
        QTest::newRow("writable code") << BuilderChange([](PEBuilder& b) { b.add_section(".textw", code(), 0xE0000020); }) << none
                                       << "writable_executable" << "Section .textw is writable and executable";
        QTest::newRow("unpacking space") << BuilderChange([](PEBuilder& b) {
            // No raw bytes but 0x40000 of virtual size, which is the 262,144 in the message,
            // together with write and execute rights.
            b.add_section(BuilderSection{".unp", {}, 0xE0000080, 0x40000, {}, {}});
        }) << none << "unpacking_space" << "Section .unp has no raw data but 262,144 bytes of virtual size: room to unpack into";
        QTest::newRow("raw past end") << BuilderChange([](PEBuilder& b) {
            b.add_section(BuilderSection{".big", QByteArray(0x10, 'b'), 0x40000040, {}, {}, 0x100000});
        }) << none << "raw_past_end" << QString();
        QTest::newRow("overlapping raw data") << same << ByteChange([](QByteArray& bytes, const BuilderLayout& l) {
            // .rdata's PointerToRawData made .text's.
            put32(bytes, l.section_table_offset + 40 + 20, l.section_raw_offsets[0]);
        }) << "sections_overlap" << "Sections .text and .rdata overlap in the file";
        // A table too long to compare pair by pair is swept: the one pair
        // among 5,000 sections is found all the same.
        QTest::newRow("overlap among 5,000 sections") << BuilderChange([](PEBuilder& b) {
            for (int i = 0; i < 5000; ++i) b.add_section("s" + QByteArray::number(i), QByteArray(16, 'd'), 0x40000040);
        }) << ByteChange([](QByteArray& bytes, const BuilderLayout& l) {
            // .text and .rdata take places 0 and 1 in the section table, so s0 is section 2 and
            // s4000 is section 4002. Giving the latter the raw offset of the former makes the one
            // overlapping pair, far apart in the table.
            put32(bytes, l.section_table_offset + 40 * 4002 + 20, l.section_raw_offsets[2]);
        }) << "sections_overlap" << "Sections s0 and s4000 overlap in the file";
        QTest::newRow("GNU names") << BuilderChange([](PEBuilder& b) { b.add_section("UPX1", code(), 0x60000020); }) << none
                                   << "section_names_gnu" << "Section names unusual for the GNU linker: UPX1";
        QTest::newRow("many GNU names") << BuilderChange([](PEBuilder& b) {
            // Twenty odd names against a message that lists sixteen and counts the other four, so
            // a long section table cannot make the reason grow without limit.
            for (int i = 0; i < 20; ++i) b.add_section("odd" + QByteArray::number(i), code(), 0x60000020);
        }) << none << "section_names_gnu"
                                        << "Section names unusual for the GNU linker: odd0, odd1, odd2, odd3, odd4, odd5, "
                                           "odd6, odd7, odd8, odd9, odd10, odd11, odd12, odd13, odd14, odd15 and 4 more";
        QTest::newRow("Microsoft names") << BuilderChange([](PEBuilder& b) {
            // The Rich header is what makes the image count as the work of Microsoft's linker, so
            // the same section name, UPX1, is now reported under the other id.
            b.set_rich_header({{0x0104, 30729, 5}});
            b.add_section("UPX1", code(), 0x60000020);
        }) << none << "section_names_msvc" << "Section names unusual for Microsoft's linker: UPX1";
        QTest::newRow("SizeOfImage") << same << ByteChange([](QByteArray& bytes, const BuilderLayout& l) {
            // SizeOfImage lies at offset 56 of the optional header and SizeOfHeaders, patched in
            // the next row, at 60. The fields are overwritten after the build because the builder
            // works out right values for them.
            put32(bytes, l.optional_header_offset + 56, l.size_of_image + 0x10000);
        }) << "size_of_image" << QString();
        QTest::newRow("SizeOfHeaders") << same << ByteChange([](QByteArray& bytes, const BuilderLayout& l) {
            put32(bytes, l.optional_header_offset + 60, 0x100);
        }) << "size_of_headers" << QString();
        QTest::newRow("time stamp zero") << BuilderChange([](PEBuilder& b) { b.set_timestamp(0); }) << none
                                         << "timestamp_zero" << "The COFF time stamp is zero";
        // 0xF0000000 is more than a signed 32-bit number can hold. Read as signed it would be a
        // date before 1970, so this row also shows that the stamp is taken as unsigned.
        QTest::newRow("time stamp 2097") << BuilderChange([](PEBuilder& b) { b.set_timestamp(0xF0000000); }) << none
                                         << "timestamp_future" << "The COFF time stamp 2097-08-05 09:04:00 UTC lies in the future";
        QTest::newRow("time stamp 1992") << BuilderChange([](PEBuilder& b) { b.set_timestamp(0x2A425E19); }) << none
                                         << "timestamp_before_1995" << "The COFF time stamp 1992-06-19 22:22:17 UTC is before 1995";
        // Subsystem 1 is the native one, which marks a driver. The clean image sets no CheckSum
        // and is not reported, so the checksum rows have to make the file a driver or sign it
        // first.
        QTest::newRow("driver checksum wrong") << BuilderChange([](PEBuilder& b) { b.set_subsystem(1).set_checksum(0x1234); }) << none
                                               << "checksum_mismatch" << QString();
        QTest::newRow("signed file checksum wrong") << BuilderChange([](PEBuilder& b) {
            b.set_checksum(0x1234).set_certificate_table(PEBuilder::win_certificate(QByteArray(24, 'c')));
        }) << none << "checksum_mismatch" << QString();
        QTest::newRow("driver without checksum") << BuilderChange([](PEBuilder& b) { b.set_subsystem(1); }) << none
                                                 << "checksum_missing" << "A driver without a CheckSum";
        QTest::newRow("Rich key edited") << BuilderChange([](PEBuilder& b) { b.set_rich_header({{0x0104, 30729, 5}}, 0x12345678u); }) << none
                                         << "rich_checksum" << QString();
        QTest::newRow("no Rich from link.exe") << same << ByteChange([](QByteArray& bytes, const BuilderLayout& l) {
            // The linker version is two single bytes of the optional header, the major number at
            // offset 2 and the minor at 3, giving 14.29. The clean image has no Rich header, so
            // the claim stands unsupported.
            bytes[l.optional_header_offset + 2] = char(14);
            bytes[l.optional_header_offset + 3] = char(29);
        }) << "rich_absent" << "Linker version 14.29 says Microsoft's linker, but there is no Rich header";
        QTest::newRow("TLS callbacks") << BuilderChange([](PEBuilder& b) {
            // .tlsd at RVA 0x3000 (after .text and .rdata): the directory, then the callback list.
            QByteArray tls(0x40, '\0');
            // The addresses in a TLS directory are virtual addresses that include the image base,
            // unlike the RVAs in the data directory, so `base` is added to each one. Both numbers
            // must agree with where the builder places the image and the section.
            const uint32_t base = 0x400000, at = 0x3000;
            put32(tls, 0, base + at + 0x30);
            put32(tls, 4, base + at + 0x34);
            put32(tls, 8, base + at + 0x38);
            // The fourth field points to the callback list at offset 0x20. That list holds one
            // address, the start of .text, and the zero bytes after it end the list, which makes
            // the count in the reason 1.
            put32(tls, 12, base + at + 0x20);
            put32(tls, 0x20, base + 0x1000);
            b.add_section(".tlsd", tls, 0xC0000040);
            // Entry 9 is the TLS directory, and 24 bytes is its size in a 32-bit image: six fields
            // of four bytes.
            b.set_data_directory(9, at, 24);
        }) << none << "tls_callbacks" << "1 TLS callbacks run before the entry point";
        QTest::newRow("no imports") << BuilderChange([](PEBuilder& b) {
            b = PEBuilder();
            b.set_timestamp(kStamp2020).add_section(".text", code());
        }) << none << "no_imports" << "No imports";
        QTest::newRow("loader imports only") << BuilderChange([](PEBuilder& b) {
            // The clean builder already imports ExitProcess, which is not one of the loader's
            // functions, so this row has to start from an empty builder.
            b = PEBuilder();
            b.set_timestamp(kStamp2020).add_section(".text", code());
            b.add_import("KERNEL32.dll", {{"LoadLibraryA", {}}, {"GetProcAddress", {}}});
        }) << none << "loader_imports_only" << "Imports only the loader's functions: LoadLibraryA, GetProcAddress";
        // The overlay is large but all zeros, so size alone can trigger a check. The next row uses
        // 0x2000 bytes of noise instead, where it is the entropy that counts.
        QTest::newRow("big overlay") << BuilderChange([](PEBuilder& b) { b.set_overlay(QByteArray(0x10000, '\0')); }) << none
                                     << "overlay_larger_than_image" << QString();
        QTest::newRow("random overlay") << BuilderChange([](PEBuilder& b) { b.set_overlay(noise(0x2000)); }) << none
                                        << "overlay_high_entropy" << QString();
        QTest::newRow("big resource") << BuilderChange([](PEBuilder& b) {
            b.add_resource({uint32_t(10), uint32_t(1), 1033, QByteArray(0x10000, 'x')});
        }) << none << "resource_large" << QString();
        QTest::newRow("PE resource") << BuilderChange([](PEBuilder& b) {
            b.add_resource({uint32_t(10), uint32_t(7), 1033, clean_builder().build()});
        }) << none << "resource_is_pe" << QString();
        QTest::newRow("data after the signature") << BuilderChange([](PEBuilder& b) {
            b.set_certificate_table(PEBuilder::win_certificate(QByteArray(24, 'c'))).set_overlay(QByteArray(64, 'o'));
        }) << none << "certificate_not_last" << QString();
        QTest::newRow("loader notes") << same << ByteChange([](QByteArray& bytes, const BuilderLayout& l) {
            // The import directory's size made larger than the image.
            put32(bytes, l.data_directories_offset + 8 + 4, 0x7FFFFFF0);
            // A data directory entry is an RVA followed by a size, eight bytes in all, and imports
            // are entry 1, hence the offsets 8 and 12. The RVA moves far outside the image too, so
            // the directory cannot be read from there.
            put32(bytes, l.data_directories_offset + 8, 0x7FFF0000);
        }) << "loader_notes" << QString();
    }
    void anomaly() {
        QFETCH(BuilderChange, change);
        QFETCH(ByteChange, patch);
        QFETCH(QString, id);
        QFETCH(QString, reason);
        PEBuilder b = clean_builder();
        // The order matters: the change works on the builder, the build fixes the layout, and the
        // patch then uses the offsets of that layout on the finished bytes. A patch made before
        // the build would have nothing to write to.
        change(b);
        QByteArray bytes = b.build();
        patch(bytes, b.layout());
        const Indicators found = indicators_of(bytes);
        QStringList ids(fired_ids(found).begin(), fired_ids(found).end());
        QVERIFY2(fired_ids(found).contains(id), qPrintable(ids.join(QLatin1Char(' '))));
        for (const Indicator& i : found.list) {
            if (i.id != id) continue;
            QCOMPARE(i.kind, Indicator::Kind::anomaly);
            QVERIFY(!i.reason.isEmpty() && !i.reason.contains(QLatin1Char('\n')));
            // Reasons come from templates in the table, so a "%1" left in the text would mean that
            // a placeholder was never filled.
            QVERIFY2(!i.reason.contains(QLatin1String("%1")), qPrintable(i.reason));
            if (!reason.isEmpty()) QCOMPARE(i.reason, reason);
            // A missing import table leaves no place in the file to point to, so this one check
            // may come without evidence.
            if (id != QLatin1String("no_imports")) QVERIFY(!i.evidence.isEmpty());
            QCOMPARE(i.severity, shipped_table().anomaly(id)->severity);
        }
        // Holds for every indicator found, not just the expected one: each must fall under exactly
        // one of the four severities for the counts to add up to the length of the list.
        QCOMPARE(found.count(Severity::high) + found.count(Severity::medium) + found.count(Severity::low) +
                     found.count(Severity::info),
                 found.list.size());
    }

    void strongest_first() {
        PEBuilder b = clean_builder();
        b.set_timestamp(0);  // weight 10
        b.add_import("KERNEL32.dll", named({"VirtualAllocEx", "WriteProcessMemory", "CreateRemoteThread", "IsDebuggerPresent"}));
        const Indicators found = indicators_of(b.build());
        // At least three are expected: the remote thread rule, the debugger check and the zero
        // time stamp. With fewer, the order check below would prove little.
        QVERIFY(found.list.size() >= 3);
        QCOMPARE(found.list.first().id, QStringLiteral("injection.remote_thread"));
        // Neighbours may have equal weights, so the order among equals is left open.
        for (qsizetype i = 1; i < found.list.size(); ++i) QVERIFY(found.list[i - 1].weight >= found.list[i].weight);
    }

    // The checksum the mismatch check computes, against the word-by-word
    // definition, over odd and even sizes, fields anywhere and pieces of any size.
    void checksum_matches_its_definition_data() {
        // The sign of `size` picks the content: positive is that many bytes of noise, negative is
        // that many bytes of 0xFF, and zero is 64 zero bytes.
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("field");
        QTest::addColumn<int>("piece");
        QTest::newRow("whole, even") << 4096 << 0xD8 << 4096;
        QTest::newRow("whole, odd") << 4097 << 0xD8 << 4097;
        // Pieces of 7 bytes begin at odd offsets half of the time, so 16-bit words are cut in two
        // between calls, and the field at 0x99 starts in the middle of a word.
        QTest::newRow("odd pieces") << 10001 << 0x99 << 7;
        QTest::newRow("field at the end") << 300 << 296 << 64;
        QTest::newRow("field past the end") << 300 << 1000 << 300;
        // The field covers bytes 101 to 104. One piece ends at byte 101 and the next covers 102 to
        // 104, so the field has to be recognised across two calls.
        QTest::newRow("field split by pieces") << 1000 << 101 << 3;
        QTest::newRow("all ones") << -4096 << 0x40 << 1000;
        QTest::newRow("all zeros") << 0 << 0x40 << 16;
    }
    void checksum_matches_its_definition() {
        QFETCH(int, size);
        QFETCH(int, field);
        QFETCH(int, piece);
        QByteArray data = size > 0 ? noise(size) : QByteArray(size < 0 ? -size : 64, size < 0 ? char(0xFF) : '\0');
        uint32_t sum = 0;
        for (qsizetype i = 0; i < data.size(); i += 2) {
            // The four bytes of the CheckSum field count as zero, since a checksum cannot include
            // itself. A field beyond the end never matches an index, so then every byte counts.
            auto at = [&](qsizetype k) { return k >= field && k < field + 4 ? 0u : uint32_t(uint8_t(data[k])); };
            // Words are little-endian, and an odd last byte is taken as a word with a zero high
            // byte.
            const uint32_t word = at(i) | (i + 1 < data.size() ? at(i + 1) << 8 : 0u);
            sum += word;
            // Adds the carry back in after each word, so the sum stays within 16 bits: 0xFFFF +
            // 0xFFFF = 0x1FFFE becomes 0xFFFE + 1 = 0xFFFF.
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
        // The file size is added after the folding, so the result may need more than 16 bits. For
        // the row of 4096 bytes of 0xFF it is 0xFFFF + 0x1000 = 0x10FFF.
        const uint32_t expected = ((sum & 0xFFFF) + (sum >> 16)) + uint32_t(data.size());
        const auto* bytes = reinterpret_cast<const uint8_t*>(data.constData());
        QCOMPARE(pecoff::compute_checksum(bytes, uint64_t(data.size()), uint64_t(field)), expected);
        // The accumulator gets the field's offset within the whole file, not within a piece, so it
        // has to keep track of its position from one update to the next. The pieces must therefore
        // arrive in file order.
        pecoff::ChecksumAccumulator pieces{uint64_t(field)};
        for (qsizetype at = 0; at < data.size(); at += piece)
            pieces.update(bytes + at, uint64_t(std::min<qsizetype>(piece, data.size() - at)));
        QCOMPARE(pieces.finish(), expected);
    }

    // The mismatch check sums a large file in pieces side by side: a right
    // checksum over several pieces passes, one off by one fails.
    void checksum_of_a_large_signed_file() {
        PEBuilder b = clean_builder();
        b.add_section(".data", noise(21 << 20).append(char(1)), 0xC0000040);  // odd, three pieces
        b.set_certificate_table(PEBuilder::win_certificate(QByteArray(24, 'c')));
        QByteArray bytes = b.build();
        // CheckSum lies at offset 64 of the optional header, in 32-bit and 64-bit images alike.
        const uint32_t field = b.layout().optional_header_offset + 64;
        // The computation treats the field as zero, so the right value can be worked out before it
        // is stored, and storing it does not change the result.
        const uint32_t right = pecoff::compute_checksum(reinterpret_cast<const uint8_t*>(bytes.constData()),
                                                        uint64_t(bytes.size()), field);
        put32(bytes, field, right);
        QVERIFY(!fired_ids(indicators_of(bytes)).contains(QStringLiteral("checksum_mismatch")));
        // Only the field changes, so the computed value is still `right`. That is why the reason
        // below must show right + 1 as stored and `right` as computed.
        put32(bytes, field, right + 1);
        const Indicators found = indicators_of(bytes);
        QVERIFY(fired_ids(found).contains(QStringLiteral("checksum_mismatch")));
        // The reason names the stored value, the kind of file and the computed value, each in its place.
        const auto hex32 = [](uint32_t v) {
            // Just the digits are made upper-case, before the prefix is joined on, so 0x1ABC comes
            // out as "0x00001ABC" with a small x.
            return QStringLiteral("0x") + QString::number(v, 16).toUpper().rightJustified(8, QLatin1Char('0'));
        };
        for (const Indicator& i : found.list)
            if (i.id == QLatin1String("checksum_mismatch"))
                QCOMPARE(i.reason, QStringLiteral("CheckSum %1 of a signed file differs from the computed %2")
                                       .arg(hex32(right + 1), hex32(right)));
    }

    // Entropy is in bits per byte, from 0 for a single repeated value to 8 for all values equally
    // often. The buffers are 3 MiB so that the estimate is tried on a large input, and a sample of
    // noise must still come close to 8.
    void sampled_entropy_of_large_and_small() {
        const QByteArray zeros(3 << 20, '\0');
        QCOMPARE(sampled_entropy(zeros.constData(), zeros.size()), 0.0);
        const QByteArray random = noise(3 << 20);
        QVERIFY(sampled_entropy(random.constData(), random.size()) > 7.9);
        // With a length of zero there are no byte frequencies to work with. The answer must be 0.0
        // and not the result of a division by zero.
        QCOMPARE(sampled_entropy(random.constData(), 0), 0.0);
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc file has to be
// included after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestIndicators)
#include "test_indicators.moc"
