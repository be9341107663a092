// Indicators of managed files: the P/Invoke declarations and .NET member
// references of C# fixtures (compiled with mcs at run time) are evidence
// for the shipped table's rules. Skipped, with a message, without mcs.
#include <QtTest>

#include "analysis/indicators.h"
#include "dotnet/metadata.h"
#include "model/pe_parser.h"
#include "tests/indicators/indicators_test_support.h"
#include "tests/support/csharp_fixture.h"

using namespace lumen;
using lumen::testing::shipped_table;

namespace {

// Gives a pointer into the caller's list, so it holds only while that Indicators object lives and
// is unchanged. Null means no indicator has this id, which fired() reads as "the rule did not
// fire". With a repeated id the first entry wins.
const Indicator* find(const Indicators& indicators, const QString& id) {
    for (const Indicator& i : indicators.list)
        if (i.id == id) return &i;
    return nullptr;
}

}  // namespace

// Builds the C# fixtures once in initTestCase(), then runs fired() once for each row of
// fired_data(). The two meet only through programs_, keyed by the fixture name that a row gives in
// its first column.
class TestIndicatorsDotnet : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Stays empty when mcs is absent; fired() takes that as its sign to skip.
    QMap<QString, QString> programs_;  // fixture source -> compiled program

private slots:
    void initTestCase() {
        // A plain return rather than a failure: programs_ stays empty and each row then skips with
        // its own message.
        if (lumen::testing::mcs_program().isEmpty()) return;
        QVERIFY(dir_.isValid());
        // The stub library has to exist before the loop below, since collector.cs is compiled with
        // a -r: reference to it.
        const QString stubs = dir_.filePath("stubs.dll");
        QVERIFY(lumen::testing::compile_csharp_fixture("framework_stubs.cs", stubs, {"-target:library"}));
        const QMap<QString, QStringList> extra = {
            {"injector.cs", {}},
            {"downloader.cs", {}},
            {"collector.cs", {"-r:" + stubs, "-r:System.Security.dll"}},
        };
        // A program enters the map only once its compilation has succeeded, so a path found there
        // names a built file: "injector.cs" gives injector.exe in the temporary directory.
        for (auto it = extra.begin(); it != extra.end(); ++it) {
            const QString out = dir_.filePath(QFileInfo(it.key()).baseName() + ".exe");
            QVERIFY(lumen::testing::compile_csharp_fixture(it.key(), out, it.value()));
            programs_[it.key()] = out;
        }
    }

    // Which rules a fixture fires, with one piece of evidence each must
    // have (its text starts so) and one it must not.
    void fired_data() {
        // Both evidence and absent are prefixes of an evidence text, and an empty absent turns
        // that check off. The quotes inside the first row's absent value matter: they reject a
        // text that opens with the quoted name, not one that opens with "P/Invoke". Rows with
        // fires false fill the last three columns with 0 and "", which fired() fetches but doesn't
        // compare.
        QTest::addColumn<QString>("fixture");
        QTest::addColumn<QString>("id");
        QTest::addColumn<bool>("fires");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("evidence");
        QTest::addColumn<QString>("absent");
        // The kinds travel as int because the column is declared int; fired() casts the evidence's
        // kind the same way before comparing.
        const int pinvoke = int(IndicatorEvidence::Kind::pinvoke), member = int(IndicatorEvidence::Kind::member_ref);
        // The entry point, not the managed method's name, is the API.
        QTest::newRow("injection by P/Invoke") << "injector.cs" << "injection.remote_thread" << true << pinvoke
                                               << "P/Invoke kernel32.dll!CreateRemoteThread (Native::StartThread)"
                                               << "\"VirtualAllocEx\"";
        QTest::newRow("no LoadLibrary: no DLL injection") << "injector.cs" << "injection.dll_load" << false << 0 << "" << "";
        QTest::newRow("injector downloads nothing") << "injector.cs" << "dotnet.download" << false << 0 << "" << "";
        // The prefix stops after 0x0A, the table byte of the token. The row digits that follow
        // depend on how the compiler lays out the table, so they are left open.
        QTest::newRow("download") << "downloader.cs" << "dotnet.download" << true << member
                                  << "System.Net.WebClient::DownloadString(System.String) (MemberRef 0x0A" << "";
        // Assembly.Load by name is no reflective load: only the bytes overload counts.
        QTest::newRow("download and load") << "downloader.cs" << "dotnet.download_and_load" << true << member
                                           << "System.Reflection.Assembly::Load(System.Byte[])"
                                           << "System.Reflection.Assembly::Load(System.String)";
        QTest::newRow("decode and load") << "downloader.cs" << "dotnet.decode_and_load" << true << member
                                         << "System.Convert::FromBase64String(System.String)" << "";
        QTest::newRow("download and run") << "downloader.cs" << "dotnet.download_and_run" << true << member
                                          << "System.Diagnostics.Process::Start(System.String)" << "";
        QTest::newRow("downloader captures no screen") << "downloader.cs" << "dotnet.screen_capture" << false << 0 << "" << "";
        // Ends at the comma after the second parameter, which leaves the type of the third one
        // unchecked.
        QTest::newRow("DPAPI") << "collector.cs" << "dotnet.dpapi" << true << member
                               << "System.Security.Cryptography.ProtectedData::Unprotect(System.Byte[],System.Byte[],"
                               << "";
        // Creating a Graphics object is no evidence of a capture, so a text starting with its
        // constructor fails the row. The open parenthesis ends the wanted name and accepts
        // whichever overload is called.
        QTest::newRow("screen") << "collector.cs" << "dotnet.screen_capture" << true << member
                                << "System.Drawing.Graphics::CopyFromScreen(" << "System.Drawing.Graphics::.ctor";
        QTest::newRow("clipboard") << "collector.cs" << "dotnet.clipboard" << true << member
                                   << "System.Windows.Forms.Clipboard::GetText()" << "";
        // Every member of the type: the constructor and Get.
        QTest::newRow("WMI, constructor") << "collector.cs" << "dotnet.wmi_query" << true << member
                                          << "System.Management.ManagementObjectSearcher::.ctor(System.String)" << "";
        // Same rule and fixture as the row above: a row can ask for just one piece of evidence, so
        // the second member needs its own.
        QTest::newRow("WMI, query") << "collector.cs" << "dotnet.wmi_query" << true << member
                                    << "System.Management.ManagementObjectSearcher::Get()" << "";
        QTest::newRow("debugger property") << "collector.cs" << "dotnet.debugger_check" << true << member
                                           << "System.Diagnostics.Debugger::get_IsAttached()" << "";
        // The same fixture also fires dotnet.debugger_check in the row above; the managed property
        // and the native API are matched by separate rules.
        QTest::newRow("debugger by P/Invoke") << "collector.cs" << "antidebug.debugger_present" << true << pinvoke
                                              << "P/Invoke kernel32.dll!IsDebuggerPresent" << "";
        QTest::newRow("key polling by P/Invoke") << "collector.cs" << "input.key_polling" << true << pinvoke
                                                 << "P/Invoke user32.dll!GetAsyncKeyState" << "";
        QTest::newRow("run key") << "collector.cs" << "dotnet.run_key" << true << member
                                 << "Microsoft.Win32.RegistryKey::SetValue(System.String,System.Object)" << "";
        QTest::newRow("AES, a namespace's type") << "collector.cs" << "dotnet.symmetric_crypto" << true << member
                                                 << "System.Security.Cryptography.Aes::Create()" << "";
        QTest::newRow("collector loads nothing") << "collector.cs" << "dotnet.reflective_load" << false << 0 << "" << "";
        // A native run-key rule needs a native registry API.
        QTest::newRow("no native run key") << "collector.cs" << "persistence.run_key" << false << 0 << "" << "";
    }
    void fired() {
        QFETCH(QString, fixture);
        QFETCH(QString, id);
        QFETCH(bool, fires);
        QFETCH(int, kind);
        QFETCH(QString, evidence);
        QFETCH(QString, absent);
        if (programs_.isEmpty()) QSKIP("mcs (Debian package mono-mcs) is not installed; the C# fixtures cannot be built");
        PEParser document(programs_.value(fixture));
        const Indicators indicators = compute_indicators(document, shipped_table());
        const Indicator* indicator = find(indicators, id);
        // Compares presence in both directions. A mismatch leaves the function here, so after the
        // early return below the pointer can't be null.
        QCOMPARE(indicator != nullptr, fires);
        if (!fires) return;
        const dotnet::Metadata& md = document.dotnet()->metadata();
        const IndicatorEvidence* found = nullptr;
        // Goes through the whole list without stopping at a match, because absent has to be
        // checked against each entry. If several entries match, found keeps the last.
        for (const IndicatorEvidence& e : indicator->evidence) {
            QVERIFY2(absent.isEmpty() || !e.text.startsWith(absent), qPrintable(e.text));
            if (int(e.kind) == kind && e.text.startsWith(evidence)) found = &e;
        }
        QVERIFY2(found, qPrintable(indicator_text(*indicator)));
        // The token names the row the evidence came from.
        const uint32_t row = found->token & 0xFFFFFF;
        // Has to come before the lookups: row is unsigned, so for row 0 the index row - 1 would
        // wrap round to a huge number.
        QVERIFY(row >= 1);
        if (found->kind == IndicatorEvidence::Kind::member_ref) {
            QCOMPARE(found->token >> 24, uint32_t(dotnet::MemberRef));
            QVERIFY(row <= md.member_refs.size());
            QCOMPARE(found->name, QString::fromStdString(md.member_refs[row - 1].full_name()));
        } else {
            // Here the row counts into pinvokes, and the name must equal the entry point. For the
            // injector that is CreateRemoteThread, not the managed StartThread.
            QCOMPARE(found->token >> 24, uint32_t(dotnet::ImplMap));
            QVERIFY(row <= md.pinvokes.size());
            QCOMPARE(found->name, QString::fromStdString(md.pinvokes[row - 1].entry_point));
            QCOMPARE(found->dll, QString::fromStdString(md.pinvokes[row - 1].dll));
        }
    }
};

QTEST_MAIN(TestIndicatorsDotnet)
#include "test_indicators_dotnet.moc"
