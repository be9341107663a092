// The metadata reader on hand-built metadata: well-formed rows at every index
// width, then hostile structures that must give a note and what can be read.
#include <QtTest>
#include <memory>

#include "dotnet/metadata.h"
#include "dotnet/telling_attributes.h"
#include "pecoff/file_handle.h"
#include "pecoff/limits.h"
#include "pecoff/pe_file.h"
#include "tests/dotnet/metadata_builder.h"

using namespace lumen::testing;

namespace {

// The bytes go into a shared QByteArray whose owner is passed along with the raw pointer, so the
// buffer can outlive this call and the caller's temporary. On failure it logs the reason and
// returns null.
std::unique_ptr<pecoff::PEFile> open_image(const QByteArray& bytes) {
    auto owner = std::make_shared<QByteArray>(bytes);
    std::string error;
    auto pe = pecoff::PEFile::open(
        pecoff::FileHandle::over_memory(reinterpret_cast<const uint8_t*>(owner->constData()), owner->size(), owner),
        "image", error);
    if (!pe) qWarning("open failed: %s", error.c_str());
    return pe;
}

// A failed open gives a default Metadata rather than a crash, so the caller's own checks report
// it. The PEFile is destroyed on return, so the tests may look only at what the Metadata itself
// holds.
dotnet::Metadata read(const QByteArray& image) {
    auto pe = open_image(image);
    if (!pe) return {};
    return dotnet::read_metadata(*pe);
}

// Joins all notes into one text, so that a test can search it for a fragment and print it whole
// when a check fails.
QString notes_of(const dotnet::Metadata& md) {
    QStringList lines;
    for (const auto& n : md.notes) lines << QString::fromStdString(n);
    return lines.join('\n');
}

// One module, a TypeRef System.Object (scope AssemblyRef 1), an AssemblyRef,
// one type Ns.Cls deriving from it with one method `Run`; every cell 2 bytes.
MetadataBuilder simple_assembly(uint32_t run_rva = 0) {
    // Each cell is a {width, value} pair, and the widths must agree with what a reader derives
    // from heap sizes and row counts. Coded indices keep the table tag in the low bits: (1 << 2) |
    // 2 is AssemblyRef row 1 as a ResolutionScope, (1 << 2) | 1 is TypeRef row 1 as a
    // TypeDefOrRef.
    MetadataBuilder b;
    const uint32_t mod = b.add_string("mod.dll");
    const uint32_t object = b.add_string("Object"), system = b.add_string("System");
    const uint32_t cls = b.add_string("Cls"), ns = b.add_string("Ns"), run = b.add_string("Run");
    const uint32_t corlib = b.add_string("mscorlib");
    const uint32_t sig = b.add_blob(QByteArray::fromHex("200001"));
    const uint32_t mvid = b.add_guid(QByteArray(16, '\x11'));
    b.add_row(dotnet::Module, row({{2, 0}, {2, mod}, {2, mvid}, {2, 0}, {2, 0}}));
    b.add_row(dotnet::TypeRef, row({{2, (1 << 2) | 2}, {2, object}, {2, system}}));
    // The last two cells are FieldList and MethodList, the first row this type owns in each table.
    // With no Field rows, FieldList 1 is one past the end and means no fields; MethodList 1 takes
    // in the single MethodDef row.
    b.add_row(dotnet::TypeDef, row({{4, 0x100001}, {2, cls}, {2, ns}, {2, (1 << 2) | 1}, {2, 1}, {2, 1}}));
    b.add_row(dotnet::MethodDef, row({{4, run_rva}, {2, 0}, {2, 0x96}, {2, run}, {2, sig}, {2, 1}}));
    b.add_row(dotnet::AssemblyRef,
              row({{2, 4}, {2, 0}, {2, 0}, {2, 0}, {4, 0}, {2, 0}, {2, corlib}, {2, 0}, {2, 0}}));
    return b;
}

}  // namespace

// QtTest runs each private slot as a test. A slot whose name ends in _data fills the table for the
// slot of the same name without the suffix, which then runs once per row and picks up its values
// with QFETCH.
class TestDotnetMetadata : public QObject {
    Q_OBJECT

private slots:
    void a_well_formed_assembly_reads_whole() {
        // The method body goes after the metadata: a tiny header for 5 bytes of code.
        // A stream of no known kind is listed by its name and left alone.
        const QList<MetadataStream> extra{{"#JTD", QByteArray(4, '\0'), {}, {}, {}}};
        // The body's address depends on the metadata's size, so the assembly is built once with
        // address 0 just to measure it. The address sits in a fixed 4-byte cell, so the second
        // build must come out equally long, which is checked below before the body is relied on.
        const uint32_t size = uint32_t(simple_assembly().build(extra).size());
        const uint32_t body_rva = kClrTextRva + 0x48 + size;
        ClrImage image;
        image.metadata = simple_assembly(body_rva).build(extra);
        QCOMPARE(uint32_t(image.metadata.size()), size);
        image.tail = QByteArray::fromHex("16000000002A");  // (5 << 2) | 2: four nops and ret
        // A token holds the table number in its top byte and the 1-based row in the rest: table
        // 0x06 is MethodDef, row 1 is Run.
        image.entry_point = 0x06000001;
        const auto md = read(clr_image(image));
        QVERIFY2(md.notes.empty(), qPrintable(notes_of(md)));
        QVERIFY(md.present && md.has_root);
        QCOMPARE(md.root.version, std::string("v4.0.30319"));
        // Five standard streams and the extra one, which comes last and so has index 5.
        QCOMPARE(md.root.streams.size(), size_t(6));
        QCOMPARE(md.root.streams[5].name, std::string("#JTD"));
        QCOMPARE(md.root.streams[5].size, 4u);
        QVERIFY(md.root.streams[5].kind == dotnet::StreamKind::unknown);
        QCOMPARE(md.root.streams[1].name, std::string("#Strings"));
        QVERIFY(md.root.streams[1].kind == dotnet::StreamKind::strings && md.root.streams[1].used);
        // Each stream's file offset is the metadata's plus the stream's own.
        QCOMPARE(md.root.streams[5].file_offset, *md.clr.metadata.file_offset + md.root.streams[5].offset);
        QCOMPARE(md.clr.major_runtime_version, uint16_t(2));
        QVERIFY(md.clr.il_only());
        QCOMPARE(md.clr.entry_point_token().value_or(0), 0x06000001u);
        QCOMPARE(md.module_name, std::string("mod.dll"));
        // All sixteen bytes are equal, so this shows that the right GUID was found but says
        // nothing about byte order.
        QCOMPARE(md.module_mvid, std::vector<uint8_t>(16, 0x11));
        QCOMPARE(md.types.size(), size_t(1));
        QCOMPARE(md.types[0].full_name, std::string("Ns.Cls"));
        QCOMPARE(md.types[0].extends, std::string("System.Object"));
        QCOMPARE(md.methods.size(), size_t(1));
        QCOMPARE(md.methods[0].name, std::string("Run"));
        // Owners are 0-based positions in md.types, while rows in the metadata count from 1:
        // TypeDef row 1 becomes owner 0.
        QCOMPARE(md.methods[0].owner, 0u);
        QVERIFY(md.methods[0].body);
        QVERIFY(!md.methods[0].body->fat);
        // The tiny header 0x16 keeps the size above its two low bits: 0x16 >> 2 is 5.
        QCOMPARE(md.methods[0].body->code_size, 5u);
        QCOMPARE(md.assembly_refs.size(), size_t(1));
        QCOMPARE(md.assembly_refs[0].name, std::string("mscorlib"));
        QCOMPARE(md.assembly_refs[0].version.text(), std::string("4.0.0.0"));
        // The TypeRef's System is not counted here; the one namespace listed is that of the type
        // the assembly defines.
        QCOMPARE(md.namespaces.size(), size_t(1));
        QCOMPARE(md.namespaces[0].name, std::string("Ns"));
    }

    // Each case widens one kind of column; the TypeRef and TypeDef rows
    // must still read back when the reader picks the same widths.
    void index_widths_data() {
        QTest::addColumn<int>("kind");
        QTest::newRow("narrow everything") << 0;
        QTest::newRow("wide #Strings offsets (heap size bit 0x01)") << 1;
        QTest::newRow("wide #Blob and #GUID offsets (0x04, 0x02)") << 2;
        QTest::newRow("ResolutionScope widens at 2^14 AssemblyRef rows") << 3;
        QTest::newRow("FieldList widens at 2^16 Field rows") << 4;
        QTest::newRow("extra data after the row counts (0x40)") << 5;
    }
    void index_widths() {
        QFETCH(int, kind);
        MetadataBuilder b;
        const uint32_t object = b.add_string("Object"), system = b.add_string("System");
        const uint32_t cls = b.add_string("Cls"), ns = b.add_string("Ns");
        const int s = kind == 1 ? 4 : 2;
        // A ResolutionScope spends 2 of its bits on the tag, leaving 14 for the row in a 2-byte
        // cell. The highest row that fits is 16383, so 16384 AssemblyRef rows force 4 bytes.
        const int scope = kind == 3 ? 4 : 2;
        // A plain table index has no tag, so 2 bytes reach row 65535, and the 65536 Field rows
        // added below make this cell 4 bytes wide.
        const int list = kind == 4 ? 4 : 2;
        if (kind == 1) b.set_heap_sizes(0x01);
        if (kind == 2) b.set_heap_sizes(0x06);
        // The flag puts four more bytes between the row counts and the first row. A reader that
        // did not step over them would read each row four bytes too early.
        if (kind == 5) b.set_heap_sizes(0x40).set_extra_data(0xCAFEF00D);
        // This width serves both the GUID and the blob cells, because 0x06 sets their two bits
        // together; for kind 2 both are 4 bytes wide.
        const int blob = kind == 2 ? 4 : 2;
        b.add_row(dotnet::Module, row({{2, 0}, {s, object}, {blob, 0}, {blob, 0}, {blob, 0}}));
        b.add_row(dotnet::TypeRef, row({{scope, (1 << 2) | 2}, {s, object}, {s, system}}));
        b.add_row(dotnet::TypeDef, row({{4, 0}, {s, cls}, {s, ns}, {2, (1 << 2) | 1}, {list, 1}, {2, 1}}));
        for (int i = 0; i < (kind == 3 ? 16384 : 1); ++i)
            b.add_row(dotnet::AssemblyRef,
                      row({{2, 1}, {2, 0}, {2, 0}, {2, 0}, {4, 0}, {blob, 0}, {s, 0}, {s, 0}, {blob, 0}}));
        // The Field names are always 2 bytes here because kind 4 leaves the heap sizes alone.
        // FieldList is 1 and there is no second type, so the one type owns all 65536 rows, as
        // checked below.
        if (kind == 4)
            for (int i = 0; i < 65536; ++i) b.add_row(dotnet::Field, row({{2, 0}, {2, cls}, {2, 0}}));
        ClrImage image;
        image.metadata = b.build();
        const auto md = read(clr_image(image));
        QVERIFY2(md.notes.empty(), qPrintable(notes_of(md)));
        QCOMPARE(md.type_refs.size(), size_t(1));
        QCOMPARE(md.type_refs[0].namespace_, std::string("System"));
        QCOMPARE(md.type_refs[0].name, std::string("Object"));
        // A wrong width would shift the cells that follow and usually spoil the names above; this
        // checks that the tag itself was decoded to the right table.
        QCOMPARE(md.rows.type_ref[0].resolution_scope.table, uint8_t(dotnet::AssemblyRef));
        QCOMPARE(md.types.size(), size_t(1));
        QCOMPARE(md.types[0].full_name, std::string("Ns.Cls"));
        QCOMPARE(md.types[0].extends, std::string("System.Object"));
        if (kind == 4) QCOMPARE(md.types[0].field_count, 65536u);
        if (kind == 3) QCOMPARE(md.assembly_refs.size(), size_t(16384));
        QCOMPARE(md.tables.extra_data.has_value(), kind == 5);
        if (kind == 5) QCOMPARE(*md.tables.extra_data, 0xCAFEF00Du);
    }

    // Hostile structures: each gives its note and keeps what can be read.
    void hostile_data() {
        QTest::addColumn<QByteArray>("image");
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("types");

        // The builder is taken by value, so a case can change its own copy freely. Extra streams
        // follow the standard ones, so a bad extra header does not keep the tables from being
        // read.
        auto with = [](MetadataBuilder b, const QList<MetadataStream>& extra = {}) {
            ClrImage image;
            image.metadata = b.build(extra);
            return clr_image(image);
        };
        {
            MetadataBuilder b = simple_assembly();
            // One row is stored but 1000 are declared. That is still below 2^14, so
            // ResolutionScope stays 2 bytes wide and the earlier tables keep their layout;
            // AssemblyRef comes after TypeDef, so the type is still found.
            b.set_row_count(dotnet::AssemblyRef, 1000);
            QTest::newRow("row count past the stream") << with(b) << "AssemblyRef declares 1000 rows" << 1;
        }
        {
            // 2^32-1 MethodDef rows: TypeDef's MethodList is 4 bytes wide then.
            MetadataBuilder b;
            const uint32_t cls = b.add_string("Cls");
            b.add_row(dotnet::TypeDef, row({{4, 0}, {2, cls}, {2, 0}, {2, 0}, {2, 1}, {4, 1}}));
            b.add_row(dotnet::MethodDef, row({{4, 0}, {2, 0}, {2, 0}, {2, cls}, {2, 0}, {2, 1}}));
            b.set_row_count(dotnet::MethodDef, 0xFFFFFFFF);
            QTest::newRow("2^32-1 rows") << with(b) << "MethodDef declares 4294967295 rows" << 1;
        }
        {
            MetadataBuilder b = simple_assembly();
            // The parent's tag 14 is valid and means Assembly. The second cell is the bad one: a
            // CustomAttributeType uses only tags 2 (MethodDef) and 3 (MemberRef), so tag 0 names
            // no table.
            b.add_row(dotnet::CustomAttribute, row({{2, (1 << 5) | 14}, {2, (1 << 3) | 0}, {2, 0}}));
            QTest::newRow("coded index tag of no table") << with(b) << "carry a tag of no table" << 1;
        }
        {
            MetadataBuilder b;
            // The tags are valid here but the rows are not: the scope asks for AssemblyRef row 9
            // where there are none, and the type below extends TypeRef row 7 where there is one.
            b.add_row(dotnet::TypeRef, row({{2, (9 << 2) | 2}, {2, b.add_string("X")}, {2, 0}}));
            b.add_row(dotnet::TypeDef, row({{4, 0}, {2, 1}, {2, 0}, {2, (7 << 2) | 1}, {2, 1}, {2, 1}}));
            QTest::newRow("coded index past its table") << with(b) << "indices point past the rows" << 1;
        }
        {
            // The last name's padding would run past the metadata's end, and
            // the count promises more headers.
            MetadataStream last{"", "", QByteArray("#Y\0", 3), {}, {}};
            ClrImage image;
            image.metadata = MetadataBuilder().build_with({last});
            // The fixed root fields take 16 bytes, the version 12 and the flags 2, so the count's
            // low byte is at 16 + 12 + 2 = 30. With no tables stream in this image, no types are
            // expected.
            image.metadata[30] = 5;  // the stream count after "v4.0.30319" padded to 12 bytes
            QTest::newRow("stream name padding past the metadata")
                << clr_image(image) << "stream header 2 of 5 lies past the metadata" << 0;
        }
        {
            MetadataBuilder b;
            b.add_row(dotnet::TypeDef, row({{4, 0}, {2, 0x7000}, {2, 0}, {2, 0}, {2, 1}, {2, 1}}));
            QTest::newRow("#Strings offset past the heap") << with(b) << "#Strings offset 0x7000 lies past" << 1;
        }
        {
            MetadataStream bad{"", "", QByteArray(40, 'A'), {}, {}};
            QTest::newRow("stream name that never ends")
                << with(simple_assembly(), {bad}) << "does not end within 32 bytes" << 1;
        }
        {
            MetadataBuilder b = simple_assembly();
            // The signature cell takes the heap's size before the append, so it points exactly at
            // the bytes added next. The first of them, 0x7F, is a one-byte length of 127 with only
            // two bytes of content after it.
            b.add_row(dotnet::MemberRef, row({{2, (1 << 3) | 1}, {2, 1}, {2, uint32_t(b.blobs.size())}}));
            b.blobs.append(QByteArray::fromHex("7F0102"));
            QTest::newRow("blob length past the heap") << with(b) << "declares 127 bytes; the heap holds" << 1;
        }
        {
            MetadataBuilder b = simple_assembly();
            // Without a layout the row size is unknown, so nothing after this table could be
            // located. Tables are stored in order of their number and 0x30 is above the others
            // used here, so the type is read first.
            b.set_row_count(0x30, 5);
            QTest::newRow("a table of no known layout") << with(b) << "is of no known layout" << 1;
        }
        {
            MetadataBuilder b;
            const uint32_t a = b.add_string("A");
            b.add_row(dotnet::TypeDef, row({{4, 0}, {2, a}, {2, 0}, {2, 0}, {2, 1}, {2, 1}}));
            b.add_row(dotnet::TypeDef, row({{4, 0}, {2, a}, {2, 0}, {2, 0}, {2, 1}, {2, 1}}));
            // A NestedClass row gives the nested type, then the one around it. Type 1 lies in type
            // 2 and type 2 in type 1, so walking outwards for a full name would never end. One row
            // is reported and both types are kept.
            b.add_row(dotnet::NestedClass, row({{2, 1}, {2, 2}}));
            b.add_row(dotnet::NestedClass, row({{2, 2}, {2, 1}}));
            QTest::newRow("nesting that loops") << with(b) << "NestedClass: 1 rows" << 2;
        }
        {
            ClrImage image;
            image.metadata = simple_assembly().build();
            image.metadata_size = 0x7FFFFFFF;
            QTest::newRow("metadata size past the image") << clr_image(image) << "declares 0x7FFFFFFF bytes" << 1;
        }
        {
            ClrImage image;
            image.metadata = simple_assembly().build();
            // Without the signature nothing below the root is read, hence zero types, yet the
            // metadata still counts as present because the CLR header points to it.
            image.metadata[0] = 'X';
            QTest::newRow("root signature not BSJB") << clr_image(image) << "is not BSJB" << 0;
        }
        {
            auto streams = simple_assembly().standard_streams();
            // Index 1 is #Strings, as the first test confirms. Only the size in its header is
            // changed; the heap's bytes stay where they are, so the type can still be read.
            streams[1].size_override = 0x100000;
            ClrImage image;
            image.metadata = simple_assembly().build_with(streams);
            QTest::newRow("stream past the metadata") << clr_image(image) << "stream #Strings at" << 1;
        }
        {
            MetadataBuilder b = simple_assembly();
            // A lead byte of 0xC0 starts a 4-byte length: C0FFFFFF means 0x00FFFFFF, or 16777215
            // bytes, with one byte following. The entry is at offset 1 because the heap opens with
            // a single empty entry.
            b.user_strings.append(QByteArray::fromHex("C0FFFFFF41"));
            QTest::newRow("user string past the heap") << with(b) << "#US entry at 0x1" << 1;
        }
        {
            ClrImage image;
            image.metadata = simple_assembly(kClrTextRva + 0x48 + uint32_t(simple_assembly().build().size())).build();
            // The header is whole at 12 bytes, including four zero bytes for the local variable
            // signature, so the complaint has to come from the code size and not from a header cut
            // short.
            image.tail = QByteArray::fromHex("0330080000000010") + QByteArray(4, '\0');  // fat, 0x10000000 bytes
            QTest::newRow("method body past its section") << clr_image(image) << "declare more code than" << 1;
        }
        {
            MetadataBuilder b = simple_assembly();
            // The null last cell means that the resource is held in this file, so its offset
            // counts from the resources directory. That directory has 8 bytes, a length of 4 and
            // its data, while the offset is 4096.
            b.add_row(dotnet::ManifestResource, row({{4, 0x1000}, {4, 1}, {2, 1}, {2, 0}}));
            ClrImage image;
            image.metadata = b.build();
            image.resources = QByteArray::fromHex("0400000041424344");
            QTest::newRow("resource past its directory") << clr_image(image) << "managed resources: 1" << 1;
        }
    }
    void hostile() {
        QFETCH(QByteArray, image);
        QFETCH(QString, note);
        QFETCH(int, types);
        const auto md = read(image);
        QVERIFY(md.present);
        // Only a fragment is matched, so a case may give further notes. The cap checked below
        // still bounds how many a single image can produce.
        QVERIFY2(notes_of(md).contains(note), qPrintable(notes_of(md)));
        QCOMPARE(int(md.types.size()), types);
        QVERIFY(md.notes.size() <= dotnet::kMaxNotes + 1);
    }

    // Twenty thousand TypeRefs naming one 100 KB string, each nested in the
    // one before (ResolutionScope is 4 bytes wide at 2^14 TypeRefs): the
    // names kept stay within a budget tied to the file's size.
    void rows_naming_one_long_string() {
        MetadataBuilder b;
        const uint32_t name = b.add_string(QByteArray(100000, 'N'));
        constexpr uint32_t kRows = 20000;
        // Row i has row i - 1 as its scope through tag 3 (TypeRef), and row 1 has none since there
        // is no row 0. The name cells are 4 bytes wide because the heap is larger than 64 KB,
        // which the heap size bit below must announce.
        for (uint32_t i = 1; i <= kRows; ++i)
            b.add_row(dotnet::TypeRef, row({{4, i == 1 ? 0u : ((i - 1) << 2) | 3}, {4, name}, {4, name}}));
        b.set_heap_sizes(0x01);
        ClrImage image;
        image.metadata = b.build();
        const QByteArray bytes = clr_image(image);
        const auto md = read(bytes);
        // No row is dropped, only text. Uncut, the names would come to 20000 x 2 x 100000 bytes,
        // about 4 GB.
        QCOMPARE(md.type_refs.size(), size_t(kRows));
        const QString notes = notes_of(md);
        QVERIFY2(notes.contains("is cut there") && notes.contains("exceed their memory budget"), qPrintable(notes));
        uint64_t kept = 0;
        for (const auto& t : md.type_refs) kept += t.namespace_.size() + t.name.size();
        QVERIFY(md.type_refs[0].name.size() == 4096);
        // Cutting each name at 4096 is not enough, as 20000 x 2 x 4096 is still about 164 MB; the
        // total needs its own bound. The image is roughly 340 KB, so eight times its size, not the
        // 2 MiB floor, is the limit that applies.
        QVERIFY(kept <= std::max<uint64_t>(2u << 20, 8 * uint64_t(bytes.size())));
    }

    // Member references all naming one method signature of 16,000
    // parameters: each parameter list is cut, and the lists together stay
    // within the budget.
    void rows_naming_one_long_signature() {
        MetadataBuilder b;
        const uint32_t type = b.add_string("T"), name = b.add_string("M");
        // The parameter count is a two-byte compressed number: 0xBE80 without its top two bits is
        // 0x3E80, or 16000. Each 0x0E after the return type is one string parameter.
        const uint32_t sig = b.add_blob(QByteArray::fromHex("20BE8001") + QByteArray(16000, char(0x0E)));
        b.add_row(dotnet::TypeRef, row({{2, 0}, {2, type}, {2, 0}}));
        constexpr uint32_t kRows = 5000;
        for (uint32_t i = 0; i < kRows; ++i) b.add_row(dotnet::MemberRef, row({{2, (1 << 3) | 1}, {2, name}, {2, sig}}));
        ClrImage image;
        image.metadata = b.build();
        const QByteArray bytes = clr_image(image);
        const auto md = read(bytes);
        QCOMPARE(md.member_refs.size(), size_t(kRows));
        const std::string& first = md.member_refs[0].parameters;
        QVERIFY(first.rfind("System.String,System.String,", 0) == 0);
        // The length includes the ",..." that marks the cut. Written out, one list would have
        // 16000 x 14 - 1 = 223999 characters, and 5000 rows would repeat it.
        QCOMPARE(first.size(), size_t(pecoff::limits::kMaxNameLength));
        QVERIFY(first.substr(first.size() - 4) == ",...");
        uint64_t kept = 0;
        for (const auto& m : md.member_refs) kept += m.parameters.size();
        // This image is only some 50 KB, so here the 2 MiB floor is the limit that applies.
        QVERIFY(kept <= std::max<uint64_t>(2u << 20, 8 * uint64_t(bytes.size())));
        QVERIFY2(notes_of(md).contains("exceed their memory budget"), qPrintable(notes_of(md)));
    }

    // Type signatures as member parents: a generic instance, and an array
    // whose rank (up to 2^29) would make a name of that many commas.
    void type_spec_parents_data() {
        QTest::addColumn<QByteArray>("signature");
        QTest::addColumn<QString>("parent");
        QTest::newRow("generic instance") << QByteArray::fromHex("1512040108") << "Ns.Cls<System.Int32>";
        QTest::newRow("two-dimensional array") << QByteArray::fromHex("1408020000") << "System.Int32[,]";
        // DFFFFFFF is a 4-byte compressed number; without its top three bits it is 0x1FFFFFFF, or
        // 536870911. The rank is then written as a number instead of commas.
        QTest::newRow("array of rank 2^29-1") << QByteArray::fromHex("1408DFFFFFFF0000")
                                             << "System.Int32[rank 536870911]";
        // The signature ends right after the byte for a generic instance, so both the type and its
        // argument come out as question marks.
        QTest::newRow("signature cut short") << QByteArray::fromHex("15") << "?<?>";
    }
    void type_spec_parents() {
        QFETCH(QByteArray, signature);
        QFETCH(QString, parent);
        MetadataBuilder b = simple_assembly();
        const uint32_t sig = b.add_blob(signature), name = b.add_string("Get");
        // Tag 4 makes the parent TypeSpec row 1, added next. The same blob also fills the member's
        // own signature cell, which is harmless here because only the full name is compared.
        b.add_row(dotnet::MemberRef, row({{2, (1 << 3) | 4}, {2, name}, {2, sig}}));
        b.add_row(dotnet::TypeSpec, row({{2, sig}}));
        ClrImage image;
        image.metadata = b.build();
        const auto md = read(clr_image(image));
        QCOMPARE(md.member_refs.size(), size_t(1));
        QCOMPARE(QString::fromStdString(md.member_refs[0].full_name()), parent + "::Get");
    }

    // The uncompressed form: methods reached through MethodPtr.
    void pointer_tables_reorder_members() {
        MetadataBuilder b;
        b.set_tables_name("#-");
        const uint32_t a = b.add_string("A"), c = b.add_string("C"), m1 = b.add_string("first"),
                       m2 = b.add_string("second");
        b.add_row(dotnet::TypeDef, row({{4, 0}, {2, a}, {2, 0}, {2, 0}, {2, 1}, {2, 1}}));
        b.add_row(dotnet::TypeDef, row({{4, 0}, {2, c}, {2, 0}, {2, 0}, {2, 1}, {2, 2}}));
        // Type A owns MethodPtr row 1, which leads to MethodDef row 2, and type C owns MethodPtr
        // row 2, which leads to MethodDef row 1. Read without the pointers, the two methods would
        // change places.
        b.add_row(dotnet::MethodPtr, row({{2, 2}}));
        b.add_row(dotnet::MethodPtr, row({{2, 1}}));
        b.add_row(dotnet::MethodDef, row({{4, 0}, {2, 0}, {2, 0}, {2, m1}, {2, 0}, {2, 1}}));
        b.add_row(dotnet::MethodDef, row({{4, 0}, {2, 0}, {2, 0}, {2, m2}, {2, 0}, {2, 1}}));
        ClrImage image;
        image.metadata = b.build();
        const auto md = read(clr_image(image));
        QVERIFY2(md.notes.empty(), qPrintable(notes_of(md)));
        QVERIFY(md.tables.uncompressed);
        // The lists hold 0-based positions in md.methods, so MethodDef row 2 appears as 1.
        QCOMPARE(md.types[0].methods, std::vector<uint32_t>{1});
        QCOMPARE(md.types[1].methods, std::vector<uint32_t>{0});
        QCOMPARE(md.methods[1].name, std::string("second"));
    }

    // The built-in table of telling attributes loads, every row with a
    // source, and holds what the reader's own cases rely on.
    void telling_attribute_table_is_valid() {
        const dotnet::TellingAttributes& table = dotnet::telling_attributes();
        // The error is checked first because a refused table has no rows, and its text explains
        // more than the empty list would.
        QVERIFY2(table.error.empty(), table.error.c_str());
        QVERIFY(!table.rows.empty());
        for (const dotnet::TellingAttribute& row : table.rows) QVERIFY2(!row.source.empty(), row.name.c_str());
        // A mark in any namespace; an attribute only in its own; the
        // assembly's GUID only on the assembly.
        QVERIFY(table.telling("Some.Where", "ConfusedByAttribute", dotnet::TypeDef));
        QVERIFY(table.telling("System.Reflection", "AssemblyTitleAttribute", dotnet::Assembly));
        QVERIFY(!table.telling("Other", "AssemblyTitleAttribute", dotnet::Assembly));
        QVERIFY(table.telling("System.Runtime.InteropServices", "GuidAttribute", dotnet::Assembly));
        QVERIFY(!table.telling("System.Runtime.InteropServices", "GuidAttribute", dotnet::TypeDef));
    }

    void broken_telling_attribute_table_is_refused_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("error");
        QTest::newRow("three columns") << QByteArray("# note\nmark\t\tYanoAttribute\n") << QByteArray("line 2: expected 4");
        QTest::newRow("unknown kind") << QByteArray("marker\t\tYanoAttribute\tYano\n") << QByteArray("kind \"marker\"");
        QTest::newRow("mark with a namespace") << QByteArray("mark\tNs\tYanoAttribute\tYano\n")
                                               << QByteArray("a mark has no namespace");
        QTest::newRow("attribute without one") << QByteArray("attribute\t\tGuidAttribute\tdocs\n")
                                               << QByteArray("namespace \"\" is not");
        QTest::newRow("dotted type name") << QByteArray("attribute\tSystem\tA.B\tdocs\n") << QByteArray("name \"A.B\"");
        // A source of blanks alone counts as missing.
        QTest::newRow("no source") << QByteArray("mark\t\tYanoAttribute\t \n") << QByteArray("line 1: no source");
        // The first row ends in CR LF and the second in LF, so both endings must be accepted for
        // the duplicate to be the error reported.
        QTest::newRow("twice") << QByteArray("mark\t\tYanoAttribute\tYano\r\nmark\t\tYanoAttribute\tYano\n")
                               << QByteArray("line 2: YanoAttribute is listed twice");
        QTest::newRow("nothing") << QByteArray("# only a comment\n") << QByteArray("no rows");
    }
    void broken_telling_attribute_table_is_refused() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, error);
        const dotnet::TellingAttributes table = dotnet::parse_telling_attributes(text.toStdString());
        QVERIFY2(table.error.find(error.toStdString()) != std::string::npos, table.error.c_str());
        // Refusal is all or nothing: in the "twice" case the first row is fine by itself, yet it
        // must not remain, and a lookup in the refused table finds nothing.
        QVERIFY(table.rows.empty());
        QVERIFY(!table.telling("", "YanoAttribute", dotnet::Assembly));
    }

    // An obfuscator's mark defined in the assembly itself and applied to it.
    void attribute_defined_in_the_assembly() {
        MetadataBuilder b;
        const uint32_t name = b.add_string("ConfusedByAttribute"), ctor = b.add_string(".ctor");
        const uint32_t sig = b.add_blob(QByteArray::fromHex("2001010E"));
        // The value is a two-byte prolog, the length 0x0D for the 13 characters of text, the text,
        // and a two-byte count of named arguments, here zero.
        const uint32_t value = b.add_blob(QByteArray::fromHex("01000D") + "Confuser v1.9" + QByteArray(2, '\0'));
        b.add_row(dotnet::TypeDef, row({{4, 0}, {2, name}, {2, 0}, {2, 0}, {2, 1}, {2, 1}}));
        b.add_row(dotnet::MethodDef, row({{4, 0}, {2, 0}, {2, 0x1886}, {2, ctor}, {2, sig}, {2, 1}}));
        // The parent is Assembly row 1 (tag 14) and the constructor MethodDef row 1 (tag 2). A
        // MethodDef row does not name its type, so the reader has to find the TypeDef whose
        // MethodList covers it to get the attribute's name.
        b.add_row(dotnet::CustomAttribute, row({{2, (1 << 5) | 14}, {2, (1 << 3) | 2}, {2, value}}));
        b.add_row(dotnet::Assembly,
                  row({{4, 0x8004}, {2, 1}, {2, 2}, {2, 3}, {2, 4}, {4, 0}, {2, 0}, {2, name}, {2, 0}}));
        ClrImage image;
        image.metadata = b.build();
        const auto md = read(clr_image(image));
        QVERIFY2(md.notes.empty(), qPrintable(notes_of(md)));
        QCOMPARE(md.attributes.size(), size_t(1));
        QCOMPARE(md.attributes[0].type, std::string("ConfusedByAttribute"));
        QCOMPARE(md.attributes[0].target, std::string("assembly"));
        QCOMPARE(md.attributes[0].text(), std::string("Confuser v1.9"));
        QVERIFY(md.assembly);
        QCOMPARE(md.assembly->version.text(), std::string("1.2.3.4"));
        // The public key cell is 0, so there is no key and the token must be empty, not one
        // computed from zero bytes.
        QVERIFY(md.assembly->public_key_token.empty());
    }
};

QTEST_GUILESS_MAIN(TestDotnetMetadata)
#include "test_dotnet_metadata.moc"
