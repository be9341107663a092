// The metadata reader on real assemblies: C# fixtures compiled with mcs at
// run time, and a class library Debian ships compared with what monodis
// prints. Skipped, with a message, when mcs or monodis is missing.
#include <QtTest>
#include <set>

#include "dotnet/metadata.h"
#include "pecoff/pe_file.h"

namespace {

// Reads a C# source of tests/dotnet/fixtures.
QByteArray source(const char* name) {
    // A fixture that cannot be opened gives an empty array, which compile() refuses, so a wrong
    // path fails in initTestCase().
    QFile f(QString(LUMEN_DOTNET_FIXTURES) + "/" + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Pads the number to four digits, so 7 ends in "0007". All names then have the same length and
// none is the tail of another, which keeps a compiler from storing two of them in shared bytes.
QString wide_method(int i) { return QString("Method_with_a_rather_long_identifier_number_%1").arg(i, 4, 10, QChar('0')); }

// Returns an empty Metadata if the file does not open, after a warning with the path and the
// reason; the calling test fails on its first check of the contents.
dotnet::Metadata read_file(const QString& path) {
    std::string error;
    auto pe = pecoff::PEFile::open(path.toStdString(), error);
    if (!pe) {
        qWarning("open %s: %s", qPrintable(path), error.c_str());
        return {};
    }
    return dotnet::read_metadata(*pe);
}

// Returns standard output alone and does not look at the exit code. A program that fails or prints
// nothing gives text without matching lines, which the callers detect by counting rows. The wait
// is up to five minutes because a full dump of a large library is long.
QString run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    p.waitForFinished(300000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A library of Mono's 4.5 profile, as Debian installs it.
QString library_path(const QString& name) {
    const QString path = "/usr/lib/mono/4.5/" + name;
    // An empty path tells against_monodis() to skip the case.
    return QFile::exists(path) ? path : QString();
}

// monodis's text of a type in the reader's form: no "class"/"valuetype"
// keywords, "[assembly]" scopes, quotes around unusual names or array
// bounds, and the
// framework names of the primitive types.
QString monodis_type_text(QString text) {
    text.remove('\'');
    // Array bounds ("int32 [0...,0...]") are not part of the reader's name.
    static const QRegularExpression bounds(R"( ?\[(\d[0-9.]*(,\d[0-9.]*)*)\])");
    // Each pass turns one bounds group into bare commas, so "int32 [0...,0...]" becomes
    // "int32[,]". The result has no digit after the bracket and cannot match again, which ends the
    // loop.
    for (auto m = bounds.match(text); m.hasMatch(); m = bounds.match(text))
        text.replace(m.capturedStart(), m.capturedLength(), "[" + QString(m.captured(1).count(','), ',') + "]");
    // A bracket group counts as a scope when a name follows it directly. The brackets of an array
    // are followed by a comma, a closing sign or the end, and so stay.
    static const QRegularExpression scope(R"(\[[^\]]*\](?=[A-Za-z_<]))"), keyword(R"(\b(class|valuetype) )");
    text.remove(scope);
    text.remove(keyword);
    // Order matters: a longer name stands before the shorter one it contains. With "int8" first,
    // "unsigned int8" would turn into "unsigned System.SByte" and no longer match its own entry.
    static const std::pair<const char*, const char*> kNames[] = {
        {"native unsigned int", "System.UIntPtr"}, {"native int", "System.IntPtr"},
        {"unsigned int8", "System.Byte"},          {"unsigned int16", "System.UInt16"},
        {"unsigned int32", "System.UInt32"},       {"unsigned int64", "System.UInt64"},
        {"int8", "System.SByte"},                  {"int16", "System.Int16"},
        {"int32", "System.Int32"},                 {"int64", "System.Int64"},
        {"float32", "System.Single"},              {"float64", "System.Double"},
        {"bool", "System.Boolean"},                {"char", "System.Char"},
        {"string", "System.String"},               {"object", "System.Object"},
        {"void", "System.Void"},                   {"typedref", "System.TypedReference"},
    };
    // Compiled once, on first use, since the function runs for thousands of lines. The look-around
    // conditions demand a whole word that is not part of a dotted or generic name, so "int32" is
    // replaced while a type called "My.object" is left alone.
    static const auto patterns = [] {
        std::vector<std::pair<QRegularExpression, QString>> list;
        for (const auto& [from, to] : kNames)
            list.emplace_back(QRegularExpression(QString(R"((?<![\w.`])%1(?![\w`]))").arg(from)), to);
        return list;
    }();
    for (const auto& [pattern, to] : patterns) text.replace(pattern, to);
    return text;
}

}  // namespace

class TestDotnetAssemblies : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;
    // Paths of the tools and of the compiled fixtures. An empty string means that the tool was not
    // found or the fixture was not built, and the tests decide from that whether to skip.
    QString mcs_, monodis_;
    QString program_, library_, wide_, members_;
    // The length is given because the text contains a NUL, at which a plain C string would end.
    // Thirteen characters and three control bytes make 16, the size expected in the "resource"
    // row.
    QByteArray payload_ = QByteArray("LUMEN-PAYLOAD\x00\x01\x02", 16);

    // Writes the source beside the output as "out.cs" and runs mcs on it. It returns false for an
    // empty source, a file that cannot be written, a timeout, a non-zero exit code or a missing
    // output file.
    bool compile(const QString& out, const QByteArray& source, const QStringList& extra) {
        const QString cs = out + ".cs";
        QFile f(cs);
        if (source.isEmpty() || !f.open(QIODevice::WriteOnly)) return false;
        f.write(source);
        // Closing flushes the source to disk before the compiler reads it.
        f.close();
        QProcess p;
        // Merging the channels puts the compiler's error messages into readAll() below, whichever
        // stream they were written to.
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(mcs_, QStringList{"-out:" + out} + extra + QStringList{cs});
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            qWarning("mcs failed: %s", p.readAll().constData());
            return false;
        }
        return QFile::exists(out);
    }

private slots:
    // Builds the fixtures once for the whole class. A failed check here makes Qt Test leave out
    // the test functions, so a fixture that does not compile is reported once and not in each
    // test.
    void initTestCase() {
        mcs_ = QStandardPaths::findExecutable("mcs");
        monodis_ = QStandardPaths::findExecutable("monodis");
        // A missing compiler is no failure: the fixture paths stay empty and the tests that need
        // them skip. Both tools are looked up before this return because the comparison with
        // installed libraries needs monodis alone.
        if (mcs_.isEmpty()) return;
        QVERIFY(dir_.isValid());
        QFile payload(dir_.filePath("payload.bin"));
        QVERIFY(payload.open(QIODevice::WriteOnly));
        payload.write(payload_);
        payload.close();
        program_ = dir_.filePath("fixture.exe");
        // The text after the comma is the name the resource gets inside the assembly; without it
        // the name would depend on the path of the temporary file.
        QVERIFY(compile(program_, source("program.cs"), {"-resource:" + payload.fileName() + ",payload.bin"}));
        library_ = dir_.filePath("lib.dll");
        QVERIFY(compile(library_, source("library.cs"), {"-target:library"}));
        members_ = dir_.filePath("members.dll");
        QVERIFY(compile(members_, source("members.cs"), {"-target:library", "-unsafe"}));
        // Over 65,535 bytes of #Strings, so every string column is 4 bytes.
        QByteArray wide = "public class Wide {\n";
        // Each name takes 48 bytes and a NUL, so 2,000 of them come to 98,000 bytes, well past
        // what a two-byte index can reach.
        for (int i = 0; i < 2000; ++i) wide += "public static void " + wide_method(i).toUtf8() + "() {}\n";
        wide += "}\n";
        wide_ = dir_.filePath("wide.dll");
        QVERIFY(compile(wide_, wide, {"-target:library"}));
    }

    // What the console program holds, one row per fact an analyst reads.
    void program_lists_data() {
        QTest::addColumn<QString>("list");
        QTest::addColumn<QString>("item");
        QTest::newRow("P/Invoke") << "pinvoke" << "kernel32.dll!GetModuleHandle Sample.Program::GetModuleHandle";
        QTest::newRow("WebClient call") << "memberref" << "System.Net.WebClient::DownloadString";
        QTest::newRow("console call") << "memberref" << "System.Console::WriteLine";
        QTest::newRow("user string") << "userstring" << "http://example.invalid/payload";
        QTest::newRow("non-ASCII user string") << "userstring" << QString::fromUtf8("Gr\u00FC\u00DFe \u2603");
        QTest::newRow("nested type") << "type" << "Sample.Outer/Inner";
        QTest::newRow("generic type") << "type" << "Sample.Box`1";
        QTest::newRow("top-level type in its namespace") << "namespace" << "Sample: Sample.Box`1";
        QTest::newRow("title") << "attribute" << "System.Reflection.AssemblyTitleAttribute: Lumen fixture";
        QTest::newRow("company") << "attribute" << "System.Reflection.AssemblyCompanyAttribute: Embers Ltd";
        QTest::newRow("product") << "attribute" << "System.Reflection.AssemblyProductAttribute: Lumen";
        QTest::newRow("description") << "attribute" << "System.Reflection.AssemblyDescriptionAttribute: A console program";
        QTest::newRow("file version") << "attribute" << "System.Reflection.AssemblyFileVersionAttribute: 1.2.3.4";
        // The text after the colon is empty because this attribute has no arguments; the trailing
        // space belongs to the expected line.
        QTest::newRow("suppress ildasm") << "attribute" << "System.Runtime.CompilerServices.SuppressIldasmAttribute: ";
        QTest::newRow("obfuscator mark") << "attribute" << "ConfusedByAttribute: Confuser v1.9";
        QTest::newRow("mscorlib reference") << "assemblyref" << "mscorlib 4.0.0.0 b77a5c561934e089";
        QTest::newRow("System reference") << "assemblyref" << "System 4.0.0.0 b77a5c561934e089";
        QTest::newRow("identity") << "assembly" << "fixture 5.6.7.8";
        QTest::newRow("resource") << "resource" << "payload.bin public 16";
        QTest::newRow("entry point") << "entry" << "Sample.Program::Main";
    }
    void program_lists() {
        if (mcs_.isEmpty()) QSKIP("mcs (Debian package mono-mcs) is not installed; the C# fixtures cannot be built");
        QFETCH(QString, list);
        QFETCH(QString, item);
        const auto md = read_file(program_);
        // One branch below fills this list, chosen by the row's list name. A misspelt name matches
        // no branch and fails with an empty list.
        QStringList got;
        auto s = [](const std::string& t) { return QString::fromStdString(t); };
        if (list == "pinvoke")
            for (const auto& p : md.pinvokes) got << s(p.dll + "!" + p.entry_point + " " + p.method);
        if (list == "memberref")
            for (const auto& m : md.member_refs) got << s(m.full_name());
        if (list == "userstring")
            for (const auto& u : md.user_strings) got << s(u.text);
        if (list == "type")
            for (const auto& t : md.types) got << s(t.full_name);
        if (list == "namespace")
            for (const auto& n : md.namespaces)
                for (uint32_t t : n.types) got << s(n.name + ": " + md.types[t].full_name);
        if (list == "attribute")
            for (const auto& a : md.attributes) got << s(a.type + ": " + a.text());
        if (list == "assemblyref")
            for (const auto& r : md.assembly_refs) got << s(r.name + " " + r.version.text() + " " + r.public_key_token);
        if (list == "assembly" && md.assembly) got << s(md.assembly->name + " " + md.assembly->version.text());
        if (list == "resource")
            for (const auto& r : md.resources)
                got << s(r.name + (r.is_public() ? " public " : " private ") + std::to_string(r.size.value_or(0)));
        if (list == "entry")
            if (const auto token = md.clr.entry_point_token(); token && (*token >> 24) == dotnet::MethodDef)
                for (const auto& m : md.methods)
                    if (m.row == (*token & 0xFFFFFF)) got << s(md.types[m.owner].full_name + "::" + m.name);
        // On failure the whole list is printed, which shows whether the item is missing or just
        // written differently.
        QVERIFY2(got.contains(item), qPrintable(got.join('\n')));
    }

    void program_structure() {
        if (mcs_.isEmpty()) QSKIP("mcs (Debian package mono-mcs) is not installed; the C# fixtures cannot be built");
        const auto md = read_file(program_);
        QVERIFY(md.clr.il_only());
        QVERIFY(QString::fromStdString(md.root.version).startsWith("v4.0"));
        // The nested type hangs under its parent and not in the namespace.
        const auto inner = std::find_if(md.types.begin(), md.types.end(),
                                        [](const auto& t) { return t.full_name == "Sample.Outer/Inner"; });
        // The iterator is tested first, since looking at the enclosing type of end() would be
        // undefined.
        QVERIFY(inner != md.types.end() && inner->enclosing);
        // The enclosing type is stored as an index into md.types, so the parent is checked by its
        // name and not by a row number that could change with the compiler.
        QCOMPARE(md.types[*inner->enclosing].full_name, std::string("Sample.Outer"));
        // Covers all namespaces, not just the one with Inner: a nested type listed there would
        // appear twice in a tree that also shows it under its parent.
        for (const auto& n : md.namespaces)
            for (uint32_t t : n.types) QVERIFY(!md.types[t].enclosing);
        const auto box = std::find_if(md.types.begin(), md.types.end(),
                                      [](const auto& t) { return t.full_name == "Sample.Box`1"; });
        QVERIFY(box != md.types.end());
        QCOMPARE(box->generic_parameter_count, 1u);
        // The embedded resource's bytes are where the reader says.
        QCOMPARE(md.resources.size(), size_t(1));
        QVERIFY(md.resources[0].data_offset);
        QFile f(program_);
        QVERIFY(f.open(QIODevice::ReadOnly));
        // The offset is a position in the file and not an RVA, and it points at the payload
        // itself, past any length stored before it. Reading the file directly keeps this check
        // independent of the reader.
        QVERIFY(f.seek(qint64(*md.resources[0].data_offset)));
        QCOMPARE(f.read(payload_.size()), payload_);
        // A note from the reader on a well-formed assembly counts as a failure. The message is
        // chosen by the same test because notes[0] does not exist when the list is empty.
        QVERIFY2(md.notes.empty(), md.notes.empty() ? "" : md.notes[0].c_str());
    }

    void library_and_wide_indices() {
        if (mcs_.isEmpty()) QSKIP("mcs (Debian package mono-mcs) is not installed; the C# fixtures cannot be built");
        const auto lib = read_file(library_);
        QVERIFY(lib.assembly);
        QCOMPARE(lib.assembly->name, std::string("lib"));
        // A library has no entry point, so the stored value is 0.
        QCOMPARE(lib.clr.entry_point, 0u);
        QVERIFY(lib.notes.empty());
        const auto wide = read_file(wide_);
        QVERIFY(wide.string_heap_size > 65535);
        // Bit 0x01 of the heap sizes says that string indexes take four bytes. Checking it
        // together with the heap size proves that the fixture really reaches the wide layout
        // before its names are compared.
        QCOMPARE(wide.tables.heap_sizes & 0x01, 0x01);
        // If the reader assumed two-byte string columns, later columns and rows would be read from
        // wrong places and names would be missing. A set is enough because the class may also hold
        // a constructor the source does not mention.
        std::set<std::string> names;
        for (const auto& m : wide.methods) names.insert(m.name);
        for (int i = 0; i < 2000; ++i) QVERIFY(names.count(wide_method(i).toStdString()));
        QVERIFY(wide.notes.empty());
    }

    // Attribute arguments of several types, a P/Invoke by another entry
    // point name, generic methods and an explicit layout.
    void members_fixture() {
        if (mcs_.isEmpty()) QSKIP("mcs (Debian package mono-mcs) is not installed; the C# fixtures cannot be built");
        const auto md = read_file(members_);
        QVERIFY2(md.notes.empty(), md.notes.empty() ? "" : md.notes[0].c_str());
        QStringList attributes;
        for (const auto& a : md.attributes)
            attributes << QString::fromStdString(a.type + " on " + a.target + ": " + a.text());
        // Three arguments of different types are joined with commas, so one that is decoded with
        // the wrong width would also spoil those after it.
        QVERIFY2(attributes.contains("DotfuscatorAttribute on Seeds.Circle: a, 3, true"), qPrintable(attributes.join('\n')));
        QCOMPARE(md.pinvokes.size(), size_t(1));
        QCOMPARE(md.pinvokes[0].dll, std::string("user32.dll"));
        // The native entry point differs from the method's own name Box; a reader that used the
        // method name for both would fail here.
        QCOMPARE(md.pinvokes[0].entry_point, std::string("MessageBoxW"));
        QCOMPARE(md.pinvokes[0].method, std::string("Seeds.Circle::Box"));
        // These tables are optional in an assembly. The fixture is written so that they occur, and
        // this confirms that the comparison with monodis on the same file covers them.
        QVERIFY(!md.rows.field_rva.empty());
        QVERIFY(!md.rows.generic_param.empty());
        QVERIFY(!md.rows.property.empty() && !md.rows.event.empty() && !md.rows.interface_impl.empty());
        QVERIFY(!md.rows.method_spec.empty());
    }

    // A strong-named library: the signature directory is located, and the
    // token the reader computes from its key is the one mcs stores in the
    // reference of an assembly that uses it.
    void strong_named_library() {
        if (mcs_.isEmpty()) QSKIP("mcs (Debian package mono-mcs) is not installed; the C# fixtures cannot be built");
        const QString openssl = QStandardPaths::findExecutable("openssl");
        if (openssl.isEmpty()) QSKIP("openssl (Debian package openssl) is not installed; no key can be made");
        // A key pair file as mcs reads it: the private key blob of a PVK file
        // without its 24-byte header.
        const QString pem = dir_.filePath("key.pem"), pvk = dir_.filePath("key.pvk"), snk = dir_.filePath("key.snk");
        // Runs openssl and returns its exit code, or -1 for a timeout or a crash, so that
        // comparing with 0 catches every kind of failure.
        auto quiet = [&](const QStringList& args) {
            QProcess p;
            p.start(openssl, args);
            return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        };
        // The order of the steps is fixed by their inputs: the PEM key, its PVK form, the key file
        // for mcs, the signed library, and last the program that references the library.
        QCOMPARE(quiet({"genrsa", "-out", pem, "1024"}), 0);
        QCOMPARE(quiet({"rsa", "-in", pem, "-outform", "PVK", "-pvk-none", "-out", pvk}), 0);
        QFile in(pvk), out(snk);
        QVERIFY(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly));
        out.write(in.readAll().mid(24));
        // The key has to be on disk before mcs opens it, so the file is closed here and not left
        // to the destructor.
        out.close();
        const QString signed_dll = dir_.filePath("signed.dll"), user = dir_.filePath("user.exe");
        QVERIFY(compile(signed_dll, source("library.cs"), {"-target:library", "-keyfile:" + snk}));
        // The program calls into the library, which makes the compiler write an AssemblyRef for
        // it. That reference carries the token that is compared at the end.
        QVERIFY(compile(user, "class User { static int Main() { return Lib.Api.Add(1, 2); } }",
                        {"-r:" + signed_dll}));

        const auto lib = read_file(signed_dll);
        QVERIFY(lib.notes.empty());
        QVERIFY(lib.clr.strong_name_signed());
        QVERIFY(lib.clr.strong_name_signature.whole());
        // 1,024 bits divided by 8 are 128 bytes.
        QCOMPARE(lib.clr.strong_name_signature.size, 128u);  // a 1024-bit RSA signature
        QVERIFY(lib.assembly && !lib.assembly->public_key.empty());
        const auto md = read_file(user);
        const auto ref = std::find_if(md.assembly_refs.begin(), md.assembly_refs.end(),
                                      [](const auto& r) { return r.name == "signed"; });
        QVERIFY(ref != md.assembly_refs.end());
        // The field can hold a full public key or its token. Eight bytes show that mcs wrote the
        // token, so the next comparison sets a value computed from the key against one computed by
        // another program.
        QCOMPARE(ref->public_key_or_token.size(), size_t(8));
        QCOMPARE(lib.assembly->public_key_token, ref->public_key_token);
    }

    // A library Debian ships, against monodis: types, methods, member
    // references and assembly references, row by row.
    void against_monodis_data() {
        QTest::addColumn<QString>("which");
        // The value selects the path in against_monodis(). All rows exist even when a tool or
        // library is missing, so a skipped case still shows up by name in the results.
        QTest::newRow("System.dll") << "system";
        QTest::newRow("mscorlib.dll") << "mscorlib";
        QTest::newRow("compiled console fixture") << "fixture";
        QTest::newRow("compiled fixture with every member kind") << "members";
    }
    void against_monodis() {
        QFETCH(QString, which);
        if (monodis_.isEmpty()) QSKIP("monodis (Debian package mono-utils) is not installed");
        const QString path = which == "system"     ? library_path("System.dll")
                             : which == "mscorlib" ? library_path("mscorlib.dll")
                             : which == "members"  ? members_
                                                   : program_;
        // An empty path means a library that is not installed or a fixture that was not built; the
        // message names the package or tool for the case at hand.
        if (path.isEmpty())
            QSKIP(which == "system" || which == "mscorlib" ? "Mono's class library (libmono-system4.0-cil) is not installed"
                                                           : "mcs is not installed; the fixture cannot be built");
        const auto md = read_file(path);
        QVERIFY(!md.types.empty());

        // Typedef: "N: Name (flist=F, mlist=M, flags=0x.., extends=0x..)".
        const QRegularExpression typedef_line(R"(^(\d+): (.*) \(flist=(\d+), mlist=(\d+), flags=0x([0-9a-f]+),)");
        int rows = 0;
        // Lines that do not fit the pattern, such as headings, are ignored. The row count after
        // the loop makes sure that this does not hide a type.
        for (const QString& line : run(monodis_, {"--typedef", path}).split('\n')) {
            const auto m = typedef_line.match(line);
            if (!m.hasMatch()) continue;
            const uint32_t i = m.captured(1).toUInt();
            // Row numbers start at 1 and the vectors at 0, so row 1 is element 0. The range is
            // checked before the index is used.
            QVERIFY(i >= 1 && i <= md.types.size());
            const auto& t = md.types[i - 1];
            // monodis prints "(null)" where the reader gives the module's own pseudo-type,
            // "<Module>".
            const QString name = m.captured(2) == "(null)" ? "<Module>" : m.captured(2);
            QCOMPARE(QString::fromStdString(t.full_name), name);
            // The raw row is compared as well as the finished type. The first field and method
            // numbers mark where a type's members begin, so an error in them would assign members
            // to the wrong type.
            QCOMPARE(md.rows.type_def[i - 1].field_list, m.captured(3).toUInt());
            QCOMPARE(md.rows.type_def[i - 1].method_list, m.captured(4).toUInt());
            QCOMPARE(t.flags, m.captured(5).toUInt(nullptr, 16));
            ++rows;
        }
        // Each line is checked against the row it names; equal counts show that no row was left
        // out on either side.
        QCOMPARE(rows, int(md.types.size()));

        // Methods: "########## Ns.Name" starts a type's methods (a nested
        // type by its own name alone); "N: ... Name (...)".
        const QRegularExpression method_line(R"(^(\d+): .*\(param: (\d+) impl_flags: )");
        QString owner;
        rows = 0;
        for (const QString& line : run(monodis_, {"--method", path}).split('\n')) {
            if (line.startsWith("########## ")) {
                // The marker is ten signs and a space, hence 11. A type without a namespace is
                // printed with a leading dot, which is dropped to get the bare name.
                owner = line.mid(11);
                if (owner.startsWith('.')) owner = owner.mid(1);
                continue;
            }
            const auto m = method_line.match(line);
            if (!m.hasMatch()) continue;
            const uint32_t i = m.captured(1).toUInt();
            QVERIFY(i >= 1 && i <= md.methods.size());
            const auto& method = md.methods[i - 1];
            const QString name = QString::fromStdString(method.name);
            // The name is looked for in three forms: followed by the parameter list, followed by
            // generic parameters, or in quotes because it is unusual. The space in front keeps a
            // name from matching the end of a longer one.
            QVERIFY2(line.contains(" " + name + " (") || line.contains(" " + name + "<") ||
                         line.contains("'" + name + "'"),
                     qPrintable(line + " / " + name));
            QCOMPARE(md.rows.method_def[i - 1].param_list, m.captured(2).toUInt());
            // Checked first because owner is used as an index into md.types on the next line.
            QVERIFY(method.owner < md.types.size());
            const auto& type = md.types[method.owner];
            // Built from the namespace and the type's own name, not from full_name, because
            // full_name would put the enclosing type in front of a nested one.
            QCOMPARE(QString::fromStdString(type.namespace_.empty() ? type.name : type.namespace_ + "." + type.name),
                     owner);
            ++rows;
        }
        QCOMPARE(rows, int(md.methods.size()));

        // Member references: "N: Table[row] name", then "Resolved: [scope]Type.name"
        // and "Signature: ...".
        const QRegularExpression ref_line(R"(^(\d+): (\w+)\[(\d+)\] (.*)$)");
        rows = 0;
        // The row that the detail lines belong to. It keeps its value until the next heading line,
        // and 0 means that no heading has been seen yet.
        uint32_t current = 0;
        int resolved_rows = 0, signature_rows = 0;
        for (const QString& line : run(monodis_, {"--memberref", path}).split('\n')) {
            const auto m = ref_line.match(line);
            // A heading such as "12: TypeRef[5] .ctor" gives the row, the parent's table, the
            // parent's row and the member's name. It starts with a digit, unlike the detail lines
            // that follow it.
            if (m.hasMatch()) {
                current = m.captured(1).toUInt();
                QVERIFY(current >= 1 && current <= md.member_refs.size());
                const auto& ref = md.member_refs[current - 1];
                QCOMPARE(QString::fromStdString(dotnet::table_name(ref.parent_row.table)), m.captured(2));
                QCOMPARE(ref.parent_row.row, m.captured(3).toUInt());
                QCOMPARE(QString::fromStdString(ref.name), m.captured(4));
                ++rows;
                continue;
            }
            // "Signature: instance void(int32, string)": the parameter list
            // (custom modifiers are not part of the reader's type names).
            static const QRegularExpression modifier(R"( mod(req|opt) \([^)]*\))");
            const QString signature = QString(line).remove(modifier);
            // The signature of a field does not end in a parenthesis, so this condition picks out
            // methods, and the reader must agree that the member is not a field.
            if (signature.trimmed().startsWith("Signature: ") && current && signature.endsWith(')')) {
                const auto& ref = md.member_refs[current - 1];
                QVERIFY2(!ref.is_field, qPrintable(signature));
                // Walks back from the last parenthesis to the one that opens it, counting nested
                // pairs. Searching for the first opening one would go wrong when the return type
                // itself contains parentheses.
                qsizetype open = signature.size() - 1;
                for (int depth = 0; open > 0; --open) {
                    depth += signature[open] == ')' ? 1 : signature[open] == '(' ? -1 : 0;
                    if (depth == 0) break;
                }
                // Cuts out what lies between the two parentheses. For "void(int32, string)" open
                // is 4 and the size 19, so 13 characters remain: "int32, string".
                QString parameters = signature.mid(open + 1, signature.size() - open - 2);
                static const QRegularExpression direction(R"(\[(in|out|opt)\] )");
                // Markers such as "[out] " are removed here because a space follows the bracket,
                // so monodis_type_text() would not take them for a scope and would leave them in.
                parameters.remove(direction);
                // The reader separates parameters with a bare comma, so the space is dropped after
                // the names have been translated.
                QCOMPARE(monodis_type_text(parameters).replace(", ", ","), QString::fromStdString(ref.parameters));
                ++signature_rows;
                continue;
            }
            if (line.trimmed().startsWith("Resolved: ") && current) {
                const auto& ref = md.member_refs[current - 1];
                const uint8_t table = ref.parent_row.table;
                // The comparison is limited to members whose parent is a TypeRef or a TypeSpec;
                // for other parents the line is passed over and not counted.
                if (table != dotnet::TypeRef && table != dotnet::TypeSpec) continue;
                QCOMPARE(monodis_type_text(line.trimmed().mid(10)), QString::fromStdString(ref.parent + "." + ref.name));
                ++resolved_rows;
            }
        }
        QCOMPARE(rows, int(md.member_refs.size()));
        // Not every member has a line that is compared, so the exact number is not known. These
        // two checks still fail if the text of monodis changes so that the branches above are
        // never entered.
        QVERIFY(resolved_rows > 0);
        QVERIFY(signature_rows > 0);

        // The assembly's identity and public key.
        QVERIFY(md.assembly);
        QString key_dump;
        bool in_key = false;
        for (const QString& raw : run(monodis_, {"--assembly", path}).split('\n')) {
            const QString line = raw.trimmed();
            if (line.startsWith("Name:")) QCOMPARE(line.mid(5).trimmed(), QString::fromStdString(md.assembly->name));
            if (line.startsWith("Version:"))
                QCOMPARE(line.mid(8).trimmed(), QString::fromStdString(md.assembly->version.text()));
            if (line.startsWith("Flags:")) QCOMPARE(line.mid(6).trimmed().toUInt(nullptr, 16), md.assembly->flags);
            if (line.startsWith("PublicKey:")) in_key = true;
            if (line.startsWith("Culture:")) in_key = false;
            // A dump line holds an offset, a colon and the bytes. What follows the colon is joined
            // without spaces, giving one hex string. The flag limits this to the lines between
            // "PublicKey:" and "Culture:".
            if (in_key && line.startsWith("0x")) key_dump += line.mid(line.indexOf(':') + 1).remove(' ');
        }
        // An assembly without a public key must give an empty string on both sides.
        QCOMPARE(key_dump.toLower(),
                 QByteArray(reinterpret_cast<const char*>(md.assembly->public_key.data()),
                            qsizetype(md.assembly->public_key.size()))
                     .toHex());
        // The ECMA key's token, as every reference to mscorlib carries it.
        if (which == "mscorlib") QCOMPARE(md.assembly->public_key_token, std::string("b77a5c561934e089"));

        // Assembly references: "N: Version=a.b.c.d", "Name=...", "Flags=0x...".
        QStringList expected, got;
        QString version;
        for (const QString& raw : run(monodis_, {"--assemblyref", path}).split('\n')) {
            const QString line = raw.trimmed();
            const auto v = QRegularExpression(R"(^\d+: Version=(\S+))").match(line);
            // The version stands on the line before the name, so it is kept until the name arrives
            // and completes the entry.
            if (v.hasMatch()) version = v.captured(1);
            if (line.startsWith("Name=")) expected << line.mid(5) + " " + version;
        }
        for (const auto& r : md.assembly_refs) got << QString::fromStdString(r.name + " " + r.version.text());
        // Comparing the lists as wholes checks the order and the number of references as well as
        // their contents.
        QCOMPARE(got, expected);
    }

    // Code sizes of every IL body, against the full disassembly.
    void code_sizes_against_monodis() {
        if (monodis_.isEmpty() || mcs_.isEmpty()) QSKIP("mcs and monodis (mono-mcs, mono-utils) are needed");
        const auto md = read_file(program_);
        const QRegularExpression rva(R"(// Method begins at RVA 0x([0-9a-f]+))"), size(R"(// Code size (\d+))");
        std::map<uint32_t, uint32_t> sizes;
        // The RVA of the method being read. monodis prints it ahead of the code size, so a size is
        // filed under the last RVA seen, and a size before the first RVA is ignored.
        uint32_t at = 0;
        for (const QString& line : run(monodis_, {program_}).split('\n')) {
            if (const auto m = rva.match(line); m.hasMatch()) at = m.captured(1).toUInt(nullptr, 16);
            if (const auto m = size.match(line); m.hasMatch() && at) sizes[at] = m.captured(1).toUInt();
        }
        QVERIFY(!sizes.empty());
        for (const auto& m : md.methods) {
            // Methods for which monodis prints no body, such as a P/Invoke, have no entry here and
            // are passed over.
            if (!sizes.count(m.rva)) continue;
            QVERIFY2(m.body, m.name.c_str());
            QCOMPARE(m.body->code_size, sizes[m.rva]);
            // Entries are removed as they are matched, so whatever is left after the loop is a
            // body that monodis found and the reader did not.
            sizes.erase(m.rva);
        }
        QVERIFY(sizes.empty());
    }
};

QTEST_GUILESS_MAIN(TestDotnetAssemblies)
#include "test_dotnet_assemblies.moc"
