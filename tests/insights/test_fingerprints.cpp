// The fingerprints: imphash and the Rich header against hand-worked builder
// images, ssdeep and TLSH against the ssdeep and tlsh tools' output on the
// fixtures, the Authenticode digest against osslsigncode's, block entropy
// against entropy computed per block.
#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QtTest>

#include "model/analytics.h"
#include "analysis/authenticode_digest.h"
#include "analysis/entropy_map.h"
#include "analysis/fuzzy_digest_job.h"
#include "analysis/fuzzy_hashes.h"
#include "analysis/imphash.h"
#include "analysis/insights.h"
#include "model/rich_header.h"
#include "tests/insights/insights_test_support.h"

using namespace lumen;
using namespace lumen::testing;

namespace {

// Feeds `bytes` to `feed` in pieces of growing odd sizes, so piece borders
// fall everywhere.
template <class F>
void feed_in_pieces(const QByteArray& bytes, F feed) {
    // Piece sizes run 1, 4, 13, 40, 121 and so on, so borders fall after bytes 1, 5, 18, 58 and
    // 179. The last piece is cut to what is left, and empty input makes no call to `feed` at all.
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    qsizetype at = 0;
    for (qsizetype piece = 1; at < bytes.size(); piece = piece * 3 + 1) {
        const qsizetype n = std::min(piece, bytes.size() - at);
        feed(p + at, size_t(n));
        at += n;
    }
}

// toHex() gives lowercase digits, so the result can be compared as text with the hashes under
// test.
QString md5_hex(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Each entry holds product id, build and use count. The first packs into the word 0x0104 << 16 |
// 30795 = 0x0104784B, followed by the count 12. The expected Rich hash depends on these values and
// on their order, so changing an entry means working that hash out again.
const QList<BuilderRichEntry> kRichEntries = {{0x0104, 30795, 12}, {0x00FF, 30795, 1}, {0x0102, 30795, 3}};

}  // namespace

// QtTest runs each private slot as a test, except that a slot named like another plus `_data`
// supplies the rows which that other slot reads through QFETCH. The slots share `files` but build
// or load their own images, so they do not depend on running in a certain order.
class TestFingerprints : public QObject {
    Q_OBJECT
    DocumentFiles files;

private slots:
    // Covers the naming rules in one image. Names are lowercased, and the endings .dll, .ocx and
    // .sys are dropped while .exe stays, as in `helper.exe.run`. Pairs are joined by commas in
    // import order, so reordering the add_import calls changes both the text and its MD5.
    void imphash_of_names_and_well_known_ordinals() {
        PEBuilder b;
        b.add_section(".text", QByteArray(64, '\xC3'));
        b.add_import("KERNEL32.dll", {{"GetProcAddress", {}}, {"LoadLibraryA", {}}});
        // An empty name with a number is an import by ordinal. Ordinals 3 and 115 have known names
        // for this DLL and become `closesocket` and `wsastartup`; 999 has none and falls back to
        // `ord999`.
        b.add_import("WS2_32.dll", {{{}, 3}, {{}, 115}, {{}, 999}});
        b.add_import("OLEAUT32.dll", {{{}, 2}, {{}, 9}, {{}, 500}});
        b.add_import("WSOCK32.dll", {{{}, 23}});
        b.add_import("COMCTL.OCX", {{"InitCommonControls", {}}});
        b.add_import("Beep.SYS", {{"Beep", {}}});
        b.add_import("helper.exe", {{"Run", {}}});
        b.add_import("noext", {{"Go", {}}});
        const auto doc = files.load(b);
        // Worked by hand from the definition; the MD5 was taken of this text.
        QCOMPARE(imphash_text(doc->imports()),
                 QStringLiteral("kernel32.getprocaddress,kernel32.loadlibrarya,ws2_32.closesocket,ws2_32.wsastartup,"
                                "ws2_32.ord999,oleaut32.sysallocstring,oleaut32.variantclear,oleaut32.ord500,"
                                "wsock32.socket,comctl.initcommoncontrols,beep.beep,helper.exe.run,noext.go"));
        QCOMPARE(imphash(doc->imports()), QStringLiteral("0e121ef7292412adb9fe384c51f83ea6"));

        // The same hash must come out through the insights, where a fingerprint has a value and a
        // `missing` reason that stays empty when the value could be computed.
        const Insights in = compute_insights(*doc);
        QCOMPARE(in.imphash.value, QStringLiteral("0e121ef7292412adb9fe384c51f83ea6"));
        QVERIFY(in.imphash.missing.isEmpty());
    }

    // The list is written out by hand, so no PE image limits which names can appear. The KERNEL32
    // entry sits between entries of the other DLL and must stay there in the text: entries are not
    // regrouped by DLL. The last entry has a null name and ordinal 7, which gives `ord7`.
    void imphash_lowers_names_beyond_ascii() {
        // Each DLL's imports need not come together; names need not be ASCII.
        const QList<ImportEntry> imports = {
            {QStringLiteral("ÜBER.DLL"), QStringLiteral("ÄrgerFunc"), {}, {}},
            {QStringLiteral("KERNEL32.dll"), QStringLiteral("GetProcAddress"), {}, {}},
            {QStringLiteral("ÜBER.DLL"), QStringLiteral("Straße"), {}, {}},
            {QStringLiteral("über.dll"), QString(), 7, {}},
        };
        QCOMPARE(imphash_text(imports),
                 QStringLiteral("über.ärgerfunc,kernel32.getprocaddress,über.straße,über.ord7"));
    }

    // The rows fix the edges of the ordinal lookup: first and last known ordinals, a gap inside
    // the range (100 gives `ord100`), and DLLs without a table. The DLL name matches in any case
    // but must carry its extension, so plain `ws2_32` gives `ord1` where `ws2_32.dll` gives
    // `accept`.
    void ordinal_names_data() {
        QTest::addColumn<QString>("dll");
        QTest::addColumn<int>("ordinal");
        QTest::addColumn<QString>("name");
        QTest::newRow("ws2_32 first") << "ws2_32.dll" << 1 << "accept";
        QTest::newRow("ws2_32 getaddrinfo") << "WS2_32.DLL" << 98 << "getaddrinfo";
        QTest::newRow("ws2_32 fd isset") << "ws2_32.dll" << 151 << "__wsafdisset";
        QTest::newRow("ws2_32 gap") << "ws2_32.dll" << 100 << "ord100";
        QTest::newRow("wsock32 shares the table") << "wsock32.dll" << 52 << "gethostbyname";
        QTest::newRow("oleaut32 first") << "oleaut32.dll" << 2 << "sysallocstring";
        QTest::newRow("oleaut32 last") << "OleAut32.dll" << 443 << "unregistertypelibforuser";
        QTest::newRow("oleaut32 none at 1") << "oleaut32.dll" << 1 << "ord1";
        QTest::newRow("another dll") << "kernel32.dll" << 1 << "ord1";
        QTest::newRow("name without extension") << "ws2_32" << 1 << "ord1";
    }
    void ordinal_names() {
        QFETCH(QString, dll);
        QFETCH(int, ordinal);
        QFETCH(QString, name);
        QCOMPARE(ordinal_import_name(dll, uint64_t(ordinal)), name);
    }

    // Where a fingerprint cannot be computed, its value stays empty and `missing` says why. ssdeep
    // and TLSH are digested by a background job, so they are checked only after take_pending(true)
    // has moved the job's results into the insights.
    void missing_fingerprints_say_why() {
        PEBuilder b;
        b.add_section(".text", QByteArray(64, '\xC3'));
        const auto doc = files.load(b);
        Insights in = compute_insights(*doc);
        QCOMPARE(in.imphash.missing, QStringLiteral("no imports"));
        QCOMPARE(in.rich_hash.missing, QStringLiteral("no Rich header"));
        QVERIFY(in.imphash.value.isEmpty() && in.rich_hash.value.isEmpty());
        QVERIFY(in.take_pending(true));
        QVERIFY(in.tlsh.value.startsWith(QStringLiteral("T1")));
        // Swapping in a new job lets the same Insights object meet both TLSH refusals. 4096 zero
        // bytes are long enough but hold a single value, while the five bytes of "short" fail on
        // length.
        in.pending_fuzzy = std::make_shared<FuzzyDigestJob>(QByteArray(4096, '\0'));
        in.take_pending(true);
        QCOMPARE(in.tlsh.missing, QStringLiteral("too little variation for TLSH"));
        in.pending_fuzzy = std::make_shared<FuzzyDigestJob>(QByteArray("short"));
        in.take_pending(true);
        QCOMPARE(in.tlsh.missing, QStringLiteral("file too small for TLSH"));
    }

    void rich_header_decodes_and_hashes() {
        PEBuilder b;
        b.add_section(".text", QByteArray(64, '\xC3'));
        b.set_rich_header(kRichEntries);
        const QByteArray image = b.build();
        // The parser gets only the bytes before the PE header, which is where the Rich header
        // lies. layout() is read after build(), which fixes the offsets.
        const auto rich = parse_rich_header(image.left(int(b.layout().pe_offset)));
        QVERIFY(rich);
        QCOMPARE(rich->offset, uint64_t(0x80));
        QCOMPARE(rich->entries.size(), 3);
        for (int i = 0; i < 3; ++i) {
            QCOMPARE(rich->entries[i].product_id, kRichEntries[i].product_id);
            QCOMPARE(rich->entries[i].build, kRichEntries[i].build);
            QCOMPARE(rich->entries[i].count, kRichEntries[i].count);
        }
        QVERIFY(rich->checksum_consistent());
        // By hand: "DanS", three zero words, then (product << 16 | build, count) per entry.
        QCOMPARE(rich->hash, QStringLiteral("1b959a5df5e8c089744e624177a39922"));
        // The hash is the MD5 of the decoded bytes, not of the bytes as stored. Here that is 16
        // bytes of "DanS" and padding plus 3 * 8 bytes of entries, 40 in all.
        QCOMPARE(md5_hex(rich->decoded), rich->hash);

        // The document reads it from the file's head.
        const auto doc = files.load(image);
        QCOMPARE(compute_insights(*doc).rich_hash.value, QStringLiteral("1b959a5df5e8c089744e624177a39922"));
    }

    void rich_header_with_an_edited_key() {
        // Another key encodes the same entries differently: the decoded bytes
        // and so the hash stay, but the checksum no longer matches.
        PEBuilder b;
        b.add_section(".text", QByteArray(64, '\xC3'));
        // The second argument replaces the key the builder would otherwise use. The key normally
        // doubles as a checksum over the DOS header and the entries, so an arbitrary one still
        // decodes by XOR but fails checksum_consistent(). The expected hash is the same as in the
        // test above.
        b.set_rich_header(kRichEntries, 0x12345678);
        const QByteArray image = b.build();
        const auto rich = parse_rich_header(image.left(int(b.layout().pe_offset)));
        QVERIFY(rich);
        QCOMPARE(rich->key, 0x12345678u);
        QVERIFY(!rich->checksum_consistent());
        QCOMPARE(rich->entries[2].count, 3u);
        QCOMPARE(rich->hash, QStringLiteral("1b959a5df5e8c089744e624177a39922"));
    }

    void rich_header_broken_forms() {
        PEBuilder b;
        b.add_section(".text", QByteArray(64, '\xC3'));
        b.set_rich_header(kRichEntries);
        const QByteArray head = b.build().left(int(b.layout().pe_offset));
        // The "Rich" marker is stored unencoded, so it can be searched for directly. The key takes
        // the four bytes after it, which makes rich_at + 8 the end of the header.
        const qsizetype rich_at = head.indexOf("Rich");
        QVERIFY(rich_at > 0);

        QByteArray no_dans = head;
        no_dans[0x80] = 'X';  // the encoded DanS word no longer decodes
        QVERIFY(!parse_rich_header(no_dans));
        // Keeps the four marker bytes and only two of the key's four.
        QVERIFY(!parse_rich_header(head.left(rich_at + 6)));  // key cut off
        QVERIFY(!parse_rich_header(QByteArray()));
        // Cut anywhere: never a read past the bytes given.
        for (qsizetype n = 0; n <= head.size(); ++n) {
            const auto r = parse_rich_header(head.left(n));
            // Parsing must succeed exactly from the length that holds the whole key. With three
            // entries the marker sits at 0x80 + 16 + 3 * 8 = 0xA8, so a head of 175 bytes is
            // refused and one of 176 is accepted. Bytes after the key make no difference.
            QCOMPARE(bool(r), n >= rich_at + 8);
        }
    }

    // The ssdeep column reads block size, digest at that size, digest at twice that size. The TLSH
    // column holds the 70 hex digits without the `T1` version prefix, which the test puts in front
    // before comparing.
    void ssdeep_and_tlsh_match_the_tools_data() {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("ssdeep");
        QTest::addColumn<QString>("tlsh");
        // ssdeep -b FILE and tlsh -f FILE (Debian's ssdeep 2.14.1 and tlsh-tools 3.4.4).
        QTest::newRow("lumen32.exe") << "lumen32.exe"
                                     << "192:PvBSng5ViaR8XaPjTJXvoLmaTz0Yps1KA3Xue6H0jFippppppppppppppppppppr:"
                                        "Pgg5rRSa9oLXTzJsYk+enjJXtJOM"
                                     << "85A2A342B6B76836E251F2F048EECB36C636FC11C962462AEFC05EAB7835D409B11597";
        QTest::newRow("lumen64.exe") << "lumen64.exe" << "384:Fw397W9NZwWxHIbr3kGH40HQnSBfXtJOM:FI9wBHEDkG40HR/"
                                     << "28B24E0A27B348E9C15AF1F584EFCB346670FC01C971032A4AD0DDBB3E30E959B25A69";
        QTest::newRow("lumen_exports.dll")
            << "lumen_exports.dll" << "192:aVrJhlBz6W39rfaviSVxYAmbIy3Qvuer2ir:atlxNyd5KQGeSi"
            << "D252E75ABF07A4F6D25555F189EBCBB5CE2430264C634A72FF9A934C7D33B80B129062";
        QTest::newRow("lumen_debug.exe")
            << "lumen_debug.exe"
            << "192:zELUofUsQczpNhdrb/Vng/JRbIIHKdIPq+A/AQQvSwN+Yujv5:zELlYONhdrb/VgfdWkZCATnNDujv"
            << "9972E70F275398EDD18BE1F994F6473596B0FD018D7A432D4720C2B82F606999F39A36";
        QTest::newRow("signed") << "signed/lumen32_signed.exe"
                                << "384:Wgg5rRSa9oLXTzJsYk+enjJXtJOMZgAlHMbNg:Wl5rEzJVkjnTZgYMbNg"
                                << "49B2B442B6B76836E111B2F048EECB36C636FD11C862462AEEC15EEB3925E40A710596";
    }
    void ssdeep_and_tlsh_match_the_tools() {
        QFETCH(QString, file);
        QFETCH(QString, ssdeep);
        QFETCH(QString, tlsh);
        const QByteArray bytes = read_file(fixture(file.toUtf8().constData()));
        // Stops here if the fixture could not be read, instead of reporting confusing digest
        // mismatches below.
        QVERIFY(!bytes.isEmpty());
        SsdeepHasher s;
        TlshHasher t;
        // Both hashers see the same uneven pieces while the tools digested whole files. A match
        // therefore also shows that the rolling state carries over from one update() to the next.
        feed_in_pieces(bytes, [&](const uint8_t* p, size_t n) {
            s.update(p, n);
            t.update(p, n);
        });
        QCOMPARE(s.finish(), ssdeep);
        QCOMPARE(t.finish(), QStringLiteral("T1") + tlsh);
        QCOMPARE(t.length(), uint64_t(bytes.size()));
    }

    void fuzzy_digest_job_on_its_threads() {
        const QByteArray bytes = read_file(fixture("lumen32.exe"));
        const FuzzyDigestJob job(bytes);
        // result() waits for the digests, so ready() must hold afterwards. Asking ready() before
        // result() would depend on timing.
        const FuzzyDigests d = job.result();
        QVERIFY(job.ready());
        QCOMPARE(d.ssdeep, QStringLiteral("192:PvBSng5ViaR8XaPjTJXvoLmaTz0Yps1KA3Xue6H0jFippppppppppppppppppppr:"
                                          "Pgg5rRSa9oLXTzJsYk+enjJXtJOM"));
        QCOMPARE(d.tlsh, QStringLiteral("T185A2A342B6B76836E251F2F048EECB36C636FC11C962462AEFC05EAB7835D409B11597"));
        QCOMPARE(d.length, uint64_t(bytes.size()));

        Insights in;
        // 100 bytes are too few for TLSH but enough for ssdeep, so one job yields a value for one
        // digest and a reason for the other. Taking the results also clears `pending_fuzzy`.
        in.pending_fuzzy = std::make_shared<FuzzyDigestJob>(bytes.left(100));
        QVERIFY(in.take_pending(true));
        QVERIFY(!in.pending_fuzzy);
        QCOMPARE(in.tlsh.missing, QStringLiteral("file too small for TLSH"));
        QVERIFY(in.ssdeep.missing.isEmpty() && !in.ssdeep.value.isEmpty());

        // A job dropped at once stops between pieces instead of digesting on.
        QElapsedTimer timer;
        // The braces around the job end its life right after construction, so its destructor runs
        // inside the timed span. The two seconds also have to cover allocating and filling the 256
        // MiB buffer.
        timer.start();
        { FuzzyDigestJob dropped(QByteArray(256 << 20, 'x')); }
        QVERIFY2(timer.elapsed() < 2000, qPrintable(QString::number(timer.elapsed())));
    }

    void tlsh_needs_length_and_variation() {
        // toHex() and fromHex() cancel out, leaving the 64 raw hash bytes; eight copies make 512.
        // Hash output gives input that is varied yet the same on every run.
        const QByteArray varied = QByteArray::fromHex(QCryptographicHash::hash("seed", QCryptographicHash::Sha512).toHex())
                                      .repeated(8);  // 512 bytes, 64 distinct values
        auto digest = [](const QByteArray& bytes) {
            TlshHasher t;
            t.update(reinterpret_cast<const uint8_t*>(bytes.constData()), size_t(bytes.size()));
            return t.finish();
        };
        // One byte under the minimum must be refused even though the content is varied. finish()
        // reports a refusal as an empty string.
        QVERIFY(digest(varied.left(kTlshMinimumLength - 1)).isEmpty());
        QVERIFY(digest(QByteArray(4096, '\0')).isEmpty());
        QVERIFY(digest(varied).startsWith(QStringLiteral("T1")));
        // 72 characters are `T1` plus 70 hex digits, that is 35 digest bytes.
        QCOMPARE(digest(varied).size(), 72);
    }

    void authenticode_digest_matches_osslsigncode() {
        // osslsigncode verify: "Calculated message digest" of the signed fixture.
        const QString path = fixture("signed/lumen32_signed.exe");
        const auto doc = std::make_unique<PEParser>(path);
        // The digest comes out in lowercase hex, while the expected text is in capitals as the
        // tool prints it, hence toUpper().
        QCOMPARE(compute_insights(*doc).authenticode_sha256.value.toUpper(),
                 QStringLiteral("1DAEEB5D3781C71A9C69B515BD02281A9ED8ECDC90495A6B17F384E4B8EB1826"));
    }

    void authenticode_digest_leaves_out_three_ranges() {
        // Both header formats are needed because the data directories start 96 bytes into the
        // optional header in PE32 and 112 bytes in PE32+. The checksum field is at byte 64 in
        // both.
        for (const bool pe32_plus : {false, true}) {
            PEBuilder b;
            b.set_pe32_plus(pe32_plus);
            b.set_checksum(0xA5A5A5A5);
            b.add_section(".text", QByteArray(300, '\x90'));
            b.set_certificate_table(PEBuilder::win_certificate(QByteArray(40, 'C')));
            b.set_overlay("tail after the table");
            const QByteArray image = b.build();
            const BuilderLayout layout = b.layout();
            const auto doc = files.load(image);

            const std::vector<ByteRange> ranges = authenticode_exclusions(doc->pe());
            QCOMPARE(ranges.size(), size_t(3));
            QCOMPARE(ranges[0].offset, uint64_t(layout.optional_header_offset + 64));
            // Directory entries are 8 bytes each and the certificate table is entry 4, so its
            // entry starts 32 bytes into the directories.
            QCOMPARE(ranges[1].offset, uint64_t(layout.data_directories_offset + 8 * 4));
            QCOMPARE(ranges[2].offset, uint64_t(*layout.certificate_offset));

            // The same bytes taken out of a copy, back to front.
            QByteArray kept = image;
            // Cutting from the back keeps the earlier offsets valid: removing the 4 checksum bytes
            // first would shift the directory entry and the table by 4. The table takes 48 bytes,
            // an 8-byte WIN_CERTIFICATE header plus 40 of content. The overlay behind it stays in
            // `kept`, so it must be hashed too.
            kept.remove(qsizetype(*layout.certificate_offset), 48);
            kept.remove(layout.data_directories_offset + 32, 8);
            kept.remove(layout.optional_header_offset + 64, 4);
            AuthenticodeHasher h(ranges);
            // The uneven pieces make the hasher skip ranges that need not line up with the borders
            // of an update() call.
            feed_in_pieces(image, [&](const uint8_t* p, size_t n) { h.update(p, n); });
            QCOMPARE(h.finish(), QString::fromLatin1(QCryptographicHash::hash(kept, QCryptographicHash::Sha256).toHex()));
        }
    }

    void authenticode_ranges_past_the_file_are_cut() {
        PEBuilder b;
        b.add_section(".text", QByteArray(300, '\x90'));
        b.set_certificate_table(PEBuilder::win_certificate(QByteArray(40, 'C')));
        QByteArray image = b.build();
        // Declare a table far longer than the file.
        put32(image, b.layout().data_directories_offset + 36, 0x7FFFFFFF);
        const auto doc = files.load(image);
        const auto ranges = authenticode_exclusions(doc->pe());
        QVERIFY(!ranges.empty());
        // The size field at 32 + 4 = 36 now claims nearly 2 GiB. The last range must end exactly
        // at the file's end instead of running past it.
        QCOMPARE(ranges.back().offset + ranges.back().size, uint64_t(image.size()));
    }

    void block_entropy_matches_entropy_per_block() {
        QByteArray bytes;
        // The first 2000 bytes cycle through A, B and C and the rest spread over 251 values. Block
        // 0 is thus low in entropy, block 1 (bytes 1024 to 2047) mixes both kinds, and the later
        // ones are high.
        for (int i = 0; i < 5000; ++i) bytes.append(char(i < 2000 ? 'A' + i % 3 : (i * 7919) % 251));
        const QList<double> got = block_entropy(bytes, 1024);
        QCOMPARE(got.size(), 5);  // the last block holds 904 bytes
        for (int i = 0; i < got.size(); ++i) QCOMPARE(got[i], calculate_entropy(bytes.mid(i * 1024, 1024)));
    }

    // Full blocks look their terms up in a table; the values stay the ones
    // computed per block, to the last bit, whatever the block size.
    void block_entropy_is_exact_data() {
        QTest::addColumn<qulonglong>("block_size");
        QTest::addColumn<int>("values");
        // Block sizes that are powers of two are paired with others that are not, and each runs
        // with few and with many distinct byte values, giving eight rows.
        for (qulonglong block : {256ull, 1000ull, 65536ull, 70000ull})
            for (int values : {3, 256}) QTest::addRow("%llu bytes, %d values", block, values) << block << values;
    }
    void block_entropy_is_exact() {
        QFETCH(qulonglong, block_size);
        QFETCH(int, values);
        // Three and a half blocks, so the fourth value comes from a short one. At a block size of
        // 256 that is 896 bytes with 128 in the last block.
        QByteArray bytes(qsizetype(block_size * 3 + block_size / 2), '\0');
        // A fixed seed makes the bytes repeatable, and unsigned arithmetic wraps without undefined
        // behaviour. The byte is taken from bit 16 upward because the low bits of such a generator
        // repeat after short periods.
        uint32_t state = 12345;
        for (char& c : bytes) {
            state = state * 1103515245u + 12345u;
            c = char((state >> 16) % uint32_t(values));
        }
        const QList<double> got = block_entropy(bytes, block_size);
        QCOMPARE(got.size(), 4);
        for (int i = 0; i < got.size(); ++i) {
            const double expected = calculate_entropy(bytes.mid(qsizetype(uint64_t(i) * block_size), qsizetype(block_size)));
            // Compares with == on purpose, since QCOMPARE on doubles accepts small differences.
            // The message prints 17 significant digits, enough to tell any two unequal doubles
            // apart.
            QVERIFY2(got[i] == expected, qPrintable(QString::number(got[i], 'g', 17) + " != " +
                                                    QString::number(expected, 'g', 17)));
        }
    }

    // The rows follow the file size divided by 256, rounded up, with 256 as the least. 22528 bytes
    // stay at 256 and give 88 blocks; 65537 bytes need 257, which also shows that sizes are not
    // rounded to a power of two.
    void entropy_block_size_data() {
        QTest::addColumn<qulonglong>("file_size");
        QTest::addColumn<qulonglong>("block_size");
        QTest::newRow("empty") << 0ull << 256ull;
        QTest::newRow("small") << 22528ull << 256ull;
        QTest::newRow("256 blocks of 256") << 65536ull << 256ull;
        QTest::newRow("one byte more") << 65537ull << 257ull;
        QTest::newRow("256 MiB") << (256ull << 20) << (1ull << 20);
    }
    void entropy_block_size() {
        QFETCH(qulonglong, file_size);
        QFETCH(qulonglong, block_size);
        // The `lumen::` is required: inside the class the plain name finds this test slot instead
        // of the function.
        QCOMPARE(lumen::entropy_block_size(file_size), uint64_t(block_size));
    }

    void the_load_feeds_every_whole_file_value() {
        // The values come from the document's image.
        const QString path = fixture("lumen64.exe");
        const QByteArray bytes = read_file(path);
        const auto doc = std::make_unique<PEParser>(path);
        Insights in = compute_insights(*doc);
        QVERIFY(in.take_pending(true));
        QCOMPARE(in.ssdeep.value, QStringLiteral("384:Fw397W9NZwWxHIbr3kGH40HQnSBfXtJOM:FI9wBHEDkG40HR/"));
        QCOMPARE(in.tlsh.value, QStringLiteral("T128B24E0A27B348E9C15AF1F584EFCB346670FC01C971032A4AD0DDBB3E30E959B25A69"));
        QCOMPARE(in.entropy.block_size, uint64_t(256));
        // Adding 255 before dividing rounds up, so a partial last block is counted.
        QCOMPARE(in.entropy.blocks.size(), (bytes.size() + 255) / 256);
        QCOMPARE(in.entropy.blocks[3], calculate_entropy(bytes.mid(3 * 256, 256)));
        // Unsigned: the digest leaves out only the checksum and the empty directory entry.
        QByteArray kept = bytes;
        // e_lfanew points at the 4-byte PE signature, which the 20-byte file header follows, so
        // the optional header starts 24 bytes on.
        const qsizetype optional_header = qsizetype(doc->pe().dos_header().e_lfanew) + 24;
        // 144 is 112 + 4 * 8, the certificate entry's place in a PE32+ header; a PE32 file would
        // need 128. The higher offset goes first so that the checksum's offset still holds.
        kept.remove(optional_header + 144, 8);
        kept.remove(optional_header + 64, 4);
        QCOMPARE(in.authenticode_sha256.value,
                 QString::fromLatin1(QCryptographicHash::hash(kept, QCryptographicHash::Sha256).toHex()));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The .moc include below has to
// stay because the Q_OBJECT class is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestFingerprints)
#include "test_fingerprints.moc"
