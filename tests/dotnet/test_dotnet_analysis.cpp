// What the analyses make of .NET metadata, on hand-built assemblies: the
// TypeRef hash's text and digest, the obfuscation hints, and the document's
// metadata read once on first use.
#include <QCryptographicHash>
#include <QtTest>
#include <memory>

#include "analysis/dotnet_summary.h"
#include "analysis/typeref_hash.h"
#include "model/dotnet_metadata.h"
#include "model/pe_parser.h"
#include "pecoff/file_handle.h"
#include "pecoff/pe_file.h"
#include "tests/dotnet/metadata_builder.h"

using namespace lumen::testing;

namespace {

// Parses an image held in memory. If it does not open, the result is an empty Metadata and the
// warning gives the reason, so the failure then shows in the caller's own checks.
dotnet::Metadata read(const QByteArray& image) {
    // The shared pointer is handed over together with the raw pointer into its bytes, so that
    // their lifetime need not depend on the caller's image.
    auto owner = std::make_shared<QByteArray>(image);
    std::string error;
    auto pe = pecoff::PEFile::open(
        pecoff::FileHandle::over_memory(reinterpret_cast<const uint8_t*>(owner->constData()), owner->size(), owner),
        "image", error);
    if (!pe) {
        qWarning("open failed: %s", error.c_str());
        return {};
    }
    return dotnet::read_metadata(*pe);
}

// A module whose TypeRef table holds `type_refs` ("namespace|name" each, in
// row order), all resolved in AssemblyRef 1; every cell 2 bytes.
MetadataBuilder with_type_refs(const QStringList& type_refs) {
    MetadataBuilder b;
    const uint32_t mod = b.add_string("m.dll"), corlib = b.add_string("mscorlib");
    // The cells are generation, name, module GUID and two further GUID indexes; 0 in those two
    // means no GUID.
    b.add_row(dotnet::Module, row({{2, 0}, {2, mod}, {2, b.add_guid(QByteArray(16, '\x33'))}, {2, 0}, {2, 0}}));
    for (const QString& t : type_refs) {
        const QStringList parts = t.split('|');
        // An empty namespace uses offset 0, the heap's empty string, instead of adding an entry.
        // "|Global" splits into an empty first part and "Global".
        const uint32_t ns = parts[0].isEmpty() ? 0 : b.add_string(parts[0].toUtf8());
        // The first cell is a coded index: the row number shifted left by two, with tag 2 for
        // AssemblyRef. Row 1 therefore becomes 6, which points at the single AssemblyRef row added
        // below.
        b.add_row(dotnet::TypeRef, row({{2, (1 << 2) | 2}, {2, b.add_string(parts[1].toUtf8())}, {2, ns}}));
    }
    b.add_row(dotnet::AssemblyRef, row({{2, 4}, {2, 0}, {2, 0}, {2, 0}, {4, 0}, {2, 0}, {2, corlib}, {2, 0}, {2, 0}}));
    return b;
}

QByteArray image_of(const MetadataBuilder& b, const QList<MetadataStream>& extra = {}) {
    ClrImage image;
    image.metadata = b.build(extra);
    return clr_image(image);
}

}  // namespace

class TestDotnetAnalysis : public QObject {
    Q_OBJECT

private slots:
    // Rows become "namespace-name", duplicates go, the rest is sorted by
    // code point and joined with commas; the hash is the SHA-256 of that.
    void typeref_hash_text_data() {
        QTest::addColumn<QStringList>("rows");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("one") << QStringList{"System|Object"} << QByteArray("System-Object");
        QTest::newRow("sorted, not in row order")
            << QStringList{"System|String", "System.Net|WebClient", "System|Object"}
            << QByteArray("System-Object,System-String,System.Net-WebClient");
        QTest::newRow("duplicates once") << QStringList{"System|Object", "System|Console", "System|Object"}
                                         << QByteArray("System-Console,System-Object");
        // Row "|Global" comes first because '-' (0x2D) is lower than 'A' (0x41).
        QTest::newRow("empty namespace keeps the hyphen") << QStringList{"|Global", "A|B"}
                                                          << QByteArray("-Global,A-B");
        // '-' (0x2D) sorts before '.' (0x2E), upper case before lower case.
        QTest::newRow("code-point order") << QStringList{"a|x", "System.IO|File", "System|Zeta", "B|y"}
                                          << QByteArray("B-y,System-Zeta,System.IO-File,a-x");
        // The first byte of the encoded letter is 0xC3, above 'Z' (0x5A), so the row that was
        // first ends up last.
        QTest::newRow("non-ASCII as UTF-8") << QStringList{QString::fromUtf8("N|\u00C9t\u00E9"), "N|Z"}
                                            << QByteArray("N-Z,N-\xC3\x89t\xC3\xA9");
    }
    void typeref_hash_text() {
        QFETCH(QStringList, rows);
        QFETCH(QByteArray, text);
        const dotnet::Metadata md = read(image_of(with_type_refs(rows)));
        // The reader keeps repeated rows, three in the "duplicates once" case; they are dropped
        // when the hash text is made.
        QCOMPARE(md.type_refs.size(), size_t(rows.size()));
        QCOMPARE(lumen::typeref_hash_text(md), text);
        // The digest is computed here from the expected text, not from what the code under test
        // returned, and is compared as lower-case hex.
        QCOMPARE(lumen::typeref_hash(md),
                 QString::fromLatin1(QCryptographicHash::hash(text, QCryptographicHash::Sha256).toHex()));
    }

    void typeref_hash_without_rows_is_empty() {
        const dotnet::Metadata md = read(image_of(with_type_refs({})));
        QVERIFY(md.present);
        QVERIFY(md.type_refs.empty());
        // With no rows the hash is an empty string and not the 64 hex digits that SHA-256 gives
        // for empty text.
        QVERIFY(lumen::typeref_hash(md).isEmpty());
    }

    // Each sign on its own, and none on a plain module.
    void obfuscation_hints_data() {
        QTest::addColumn<int>("form");
        QTest::addColumn<QString>("hint");
        // The empty hint marks the control case, where the list must be empty.
        QTest::newRow("plain") << 0 << QString();
        QTest::newRow("uncompressed tables") << 1 << "tables stream in the uncompressed #- form";
        QTest::newRow("unknown stream") << 2 << "stream \"#Junk\" of no known kind";
        QTest::newRow("repeated stream") << 3 << "stream \"#Strings\" appears more than once";
        QTest::newRow("renamed type") << 4 << "1 of 1 type and method names are not plain identifiers";
    }
    void obfuscation_hints() {
        QFETCH(int, form);
        QFETCH(QString, hint);
        // Each form starts from the same plain module and changes one thing, so a hint that
        // appears can be put down to that change. Form 0 changes nothing.
        MetadataBuilder b = with_type_refs({"System|Object"});
        QList<MetadataStream> extra;
        if (form == 1) b.set_tables_name("#-");
        if (form == 2) extra.append({"#Junk", QByteArray(4, '\0'), {}, {}, {}});
        // build() appends this to the standard streams, which already contain "#Strings", so the
        // name occurs twice.
        if (form == 3) extra.append({"#Strings", QByteArray(4, '\0'), {}, {}, {}});
        // The name is a control character followed by a zero-width space. The module has no other
        // TypeDef row and no methods, hence "1 of 1" in the expected hint.
        if (form == 4)
            b.add_row(dotnet::TypeDef, row({{4, 0x100001}, {2, b.add_string("\x01\xE2\x80\x8B")}, {2, 0}, {2, 0},
                                            {2, 1}, {2, 1}}));
        const dotnet::Metadata md = read(image_of(b, extra));
        QVERIFY(md.present);
        const QStringList hints = lumen::obfuscation_hints(md);
        if (hint.isEmpty()) {
            QVERIFY2(hints.isEmpty(), qPrintable(hints.join('\n')));
            return;
        }
        // Exactly one hint is allowed, so a change that also sets off another sign fails here.
        // Comparing the start leaves room for further detail in the text.
        QCOMPARE(hints.size(), 1);
        QVERIFY2(hints[0].startsWith(hint), qPrintable(hints[0]));
    }

    void plain_identifiers_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<bool>("plain");
        QTest::newRow("type") << QByteArray("WebClient") << true;
        // Backtick, dot, angle brackets, '|' and '=' occur in names that compilers generate, so
        // this row and the next three guard against reporting ordinary assemblies.
        QTest::newRow("generic") << QByteArray("List`1") << true;
        QTest::newRow("constructor") << QByteArray(".ctor") << true;
        QTest::newRow("compiler-made") << QByteArray("<Main>g__Local|0_0") << true;
        QTest::newRow("array initialiser") << QByteArray("__StaticArrayInitTypeSize=16") << true;
        QTest::newRow("empty") << QByteArray() << false;
        // The three bytes are U+200B in UTF-8, which is invisible when printed.
        QTest::newRow("zero-width space") << QByteArray("a\xE2\x80\x8B") << false;
        QTest::newRow("control character") << QByteArray("\x02") << false;
        QTest::newRow("space") << QByteArray("a b") << false;
    }
    void plain_identifiers() {
        QFETCH(QByteArray, name);
        QFETCH(bool, plain);
        QCOMPARE(lumen::plain_identifier(name.toStdString()), plain);
    }

    // The document reads its metadata on first use, once, from its image:
    // after close() too, and the same object for every caller.
    void document_reads_metadata_once_on_first_use() {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString path = dir.filePath("m.dll");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(image_of(with_type_refs({"System|Object"})));
        file.close();
        lumen::PEParser document(path);
        QVERIFY(document.dotnet());
        // Asked before the first call to metadata(), so telling a managed image from a native one
        // is checked apart from reading its tables.
        QVERIFY(document.dotnet()->managed());
        // Closing comes before the first metadata() call on purpose: the read below has to work
        // from what the document still holds.
        document.close();
        const dotnet::Metadata& first = document.dotnet()->metadata();
        QVERIFY(first.present);
        QCOMPARE(first.type_refs.size(), size_t(1));
        // Compares addresses, not contents: a second read into a new object would give equal
        // values and still fail.
        QCOMPARE(&document.dotnet()->metadata(), &first);
    }

    // For a native image dotnet() still returns an object and metadata() can still be called; the
    // result just says that nothing is present. Callers need no null check to tell the two kinds
    // apart.
    void native_document_has_no_metadata() {
        lumen::PEParser document(QStringLiteral(LUMEN_FIXTURES_DIR "/lumen32.exe"));
        QVERIFY(document.dotnet());
        QVERIFY(!document.dotnet()->managed());
        QVERIFY(!document.dotnet()->metadata().present);
    }
};

QTEST_GUILESS_MAIN(TestDotnetAnalysis)
#include "test_dotnet_analysis.moc"
