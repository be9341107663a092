// Where the signatures show in the window, on real widgets offscreen with the
// ui fake: the structure tree's certificate entries labelled with their
// signer, the Insights tab's "Signatures" box (verdicts first, then each
// signature with its certificates, selectable, copied whole by its button)
// and the signature details after the Advanced Analysis tab's specified
// text. The expected verdicts and digests come from the signature reader run
// on its own over the file (its own pass, not the window's shared one); the
// committed signed fixture is used as it is, patched, and, when osslsigncode
// and openssl are installed, signed again with SHA-1 and a nested SHA-256.
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QPushButton>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextEdit>
#include <QTreeWidget>
#include <QtTest>

#include "analysis/signature_trust.h"
#include "app/lumen_window.h"
#include "pecoff/pe_file.h"
#include "signatures/signatures.h"
#include "tests/support/file_io.h"
#include "tests/support/pe_builder.h"
#include "tests/support/program_run.h"
#include "ui/fake_ui.h"
#include "views/advanced_analysis_widget.h"
#include "views/insights_widget.h"
#include "views/signatures_box.h"

using lumen::LumenWindow;

namespace {

using lumen::testing::read_file;
using lumen::testing::write_file;

uint32_t le32(const QByteArray& b, qsizetype at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}

QTreeWidgetItem* top_node(QTreeWidget* tree, const QString& name) {
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        if (tree->topLevelItem(i)->text(0) == name) return tree->topLevelItem(i);
    return nullptr;
}

}  // namespace

class SignatureViewsTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void views_show_the_signatures_data();
    void views_show_the_signatures();
    void box_clears_with_the_document();
    void unreadable_signature_is_named_not_trusted();

private:
    QTemporaryDir dir_;
    bool tools_ = false;
};

void SignatureViewsTest::initTestCase() {
    QVERIFY(dir_.isValid());
    const QByteArray signed_bytes = read_file(LUMEN_FIXTURES_DIR "/signed/lumen32_signed.exe");
    QVERIFY(!signed_bytes.isEmpty());
    QVERIFY(write_file(dir_.filePath("signed.exe"), signed_bytes));
    QByteArray patched = signed_bytes;
    patched[0x410] = char(patched[0x410] ^ 0x5A);
    QVERIFY(write_file(dir_.filePath("patched.exe"), patched));
    QVERIFY(QFile::copy(LUMEN_FIXTURES_DIR "/lumen32.exe", dir_.filePath("unsigned.exe")));

    tools_ = !QStandardPaths::findExecutable("osslsigncode").isEmpty() &&
             !QStandardPaths::findExecutable("openssl").isEmpty();
    if (!tools_) return;
    const QString d = dir_.path();
    QVERIFY(lumen::testing::program_succeeds("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "30", "-subj",
                            "/O=Lumen View Test/CN=Lumen View Signer", "-keyout", "key.pem", "-out", "cert.pem"},
                d));
    QVERIFY(lumen::testing::program_succeeds("osslsigncode", {"sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha1", "-in",
                                 LUMEN_FIXTURES_DIR "/lumen64.exe", "-out", "sha1.exe"},
                d));
    QVERIFY(lumen::testing::program_succeeds("osslsigncode",
                {"sign", "-certs", "cert.pem", "-key", "key.pem", "-h", "sha256", "-nest", "-in", "sha1.exe", "-out",
                 "nested.exe"},
                d));
}

void SignatureViewsTest::views_show_the_signatures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("titles");  // "Signature n (algorithm)" of each, in order
    QTest::addColumn<QString>("signer");      // the common name the tree shows
    QTest::addColumn<QString>("checksum");    // the checksum's state in the box
    QTest::newRow("signed") << "signed.exe" << QStringList{"Signature 1 (SHA-256)"} << "LUMEN Fixture Signer"
                            << "matches";
    QTest::newRow("patched after signing") << "patched.exe" << QStringList{"Signature 1 (SHA-256)"}
                                           << "LUMEN Fixture Signer" << "differs";
    QTest::newRow("SHA-1 with a nested SHA-256")
        << "nested.exe" << QStringList{"Signature 1 (SHA-1)", "Signature 2 (SHA-256, nested)"} << "Lumen View Signer"
        << "matches";
    QTest::newRow("unsigned") << "unsigned.exe" << QStringList{} << "" << "matches";
}

void SignatureViewsTest::views_show_the_signatures() {
    QFETCH(QString, file);
    QFETCH(QStringList, titles);
    QFETCH(QString, signer);
    QFETCH(QString, checksum);
    if (file == "nested.exe" && !tools_) QSKIP("osslsigncode and openssl are needed to sign the nested fixture");
    const QString path = dir_.filePath(file);
    const QByteArray bytes = read_file(path);

    // What the reader decides over the file on its own.
    std::string error;
    auto pe = pecoff::PEFile::open(path.toStdString(), error);
    QVERIFY2(pe, error.c_str());
    const signatures::SignaturesResult expected = signatures::read_signatures(*pe, lumen::default_verify_options());
    QCOMPARE(qsizetype(expected.signatures.size()), titles.size());

    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.load_pe_file(path);
    QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.last_message().text));

    // The tree: the specified nodes first, then the certificate entries.
    QCOMPARE(window.tree->topLevelItem(0)->text(0), QStringLiteral("PE Header"));
    QTreeWidgetItem* certificates = top_node(window.tree, QStringLiteral("Certificates"));
    QCOMPARE(certificates != nullptr, !titles.isEmpty());
    if (certificates) {
        QCOMPARE(window.tree->indexOfTopLevelItem(certificates), window.tree->topLevelItemCount() - 1);
        QCOMPARE(certificates->childCount(), int(pe->certificates().size()));
        QCOMPARE(certificates->text(2), QStringLiteral("%1 entries").arg(pe->certificates().size()));
        QTreeWidgetItem* entry = certificates->child(0);
        QCOMPARE(entry->text(0), QStringLiteral("Certificate 0: ") + signer);
        QCOMPARE(entry->text(1), QStringLiteral("PKCS#7"));
        const uint32_t table = le32(bytes, le32(bytes, 0x3C) + 24 + (file == "nested.exe" ? 144 : 128));
        QCOMPARE(entry->text(2), QStringLiteral("%1 bytes").arg(le32(bytes, table)));
        QCOMPARE(entry->toolTip(0),
                 QStringLiteral("Signed by ") + QString::fromStdString(expected.signatures.front().signer->subject));
        QVERIFY(!entry->data(0, Qt::UserRole).isValid());
        // Selecting it routes nothing to the viewer and keeps the tab.
        window.right_tabs->setCurrentIndex(LumenWindow::kInsightsTab);
        window.tree->setCurrentItem(entry);
        QCOMPARE(window.right_tabs->currentIndex(), int(LumenWindow::kInsightsTab));
    }

    // The Insights box, once the image pass is done: verdicts first.
    QTRY_VERIFY_WITH_TIMEOUT(!window.insights_widget->pending(), 20000);
    lumen::SignaturesBox* box = window.insights_widget->signatures_box;
    QCOMPARE(box->title(), QStringLiteral("Signatures"));
    QVERIFY(box->text->isReadOnly());
    QVERIFY(box->text->textInteractionFlags() & Qt::TextSelectableByMouse);
    QVERIFY(box->text->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    const QString text = box->text->toPlainText();
    const QStringList lines = text.split('\n');
    if (titles.isEmpty()) QCOMPARE(lines.first(), QStringLiteral("Not signed"));
    for (qsizetype i = 0; i < titles.size(); ++i) {
        const signatures::Signature& s = expected.signatures[size_t(i)];
        QCOMPARE(lines[i], titles[i] + ": " + QString::fromStdString(s.verdict()));
        QVERIFY(s.computed_digest);
        QVERIFY2(text.contains("  Computed digest:     " + QString::fromStdString(*s.computed_digest)),
                 qPrintable(text));
        QVERIFY(text.contains("  Signed digest:       " + QString::fromStdString(s.signed_digest)));
        QVERIFY(text.contains("  Signer:              " + QString::fromStdString(s.signer->subject)));
        QVERIFY(text.contains("  Certificate 1 of 1 (signer)\n    Subject:           " +
                              QString::fromStdString(s.signer->subject)));
        QVERIFY(text.contains("    SHA-256:           " + QString::fromStdString(s.signer->sha256)));
    }
    if (file == "patched.exe") QVERIFY(lines[0].contains(signatures::verdict::kDigestDiffers));
    if (file != "patched.exe") QVERIFY(!text.contains(signatures::verdict::kDigestDiffers));
    QVERIFY2(lines[titles.isEmpty() ? 1 : titles.size()].startsWith("PE checksum: stored 0x"), qPrintable(text));
    QVERIFY(lines[titles.isEmpty() ? 1 : titles.size()].endsWith("(" + checksum + ")"));
    QVERIFY(box->copy_button->isEnabled());
    box->copy_button->click();
    QCOMPARE(fake.clipboard, text);

    // The Advanced Analysis tab: its specified text, then the details.
    const QString advanced = window.advanced_analysis_widget->cert_text->toPlainText();
    if (titles.isEmpty()) {
        QVERIFY(advanced.startsWith("Digital Signature Information:\n\n✗ File is NOT digitally signed\n\n"
                                    "Unsigned files are more likely to be:\n• Malware\n"
                                    "• Modified/tampered files\n• Unofficial software\n\nPE checksum: "));
    } else {
        const QString specified = "\n\nNote: Full certificate validation requires Windows API\n"
                                  "Use sigcheck.exe or Windows properties for full details\n\n";
        QVERIFY2(advanced.contains(specified + lines[0]), qPrintable(advanced));
        QVERIFY(advanced.startsWith("Digital Signature Information:\n\n✓ File is digitally signed\nSigner: Signed ("));
        QVERIFY(advanced.endsWith(text.mid(text.indexOf('\n') + 1)));
    }
}

// Close clears the box; loading an unsigned file after a signed one leaves
// no certificate node and no signature in the box.
void SignatureViewsTest::box_clears_with_the_document() {
    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(dir_.filePath("signed.exe"));
    QTRY_VERIFY_WITH_TIMEOUT(!window.insights_widget->pending(), 20000);
    QVERIFY(window.insights_widget->signatures_box->text->toPlainText().startsWith("Signature 1 (SHA-256): "));
    window.close_file();
    QVERIFY(window.insights_widget->signatures_box->text->toPlainText().isEmpty());
    QVERIFY(!window.insights_widget->signatures_box->copy_button->isEnabled());
    window.load_pe_file(dir_.filePath("unsigned.exe"));
    QTRY_VERIFY_WITH_TIMEOUT(!window.insights_widget->pending(), 20000);
    QVERIFY(!top_node(window.tree, QStringLiteral("Certificates")));
    QVERIFY(window.insights_widget->signatures_box->text->toPlainText().startsWith("Not signed\n"));
}

// A certificate table of two entries whose content is no PKCS#7: the tree
// lists both without a signer, the box says what could not be read and
// where, and no verdict is a match.
void SignatureViewsTest::unreadable_signature_is_named_not_trusted() {
    lumen::testing::PEBuilder b;
    b.add_section(".text", QByteArray(512, '\x90'), 0x60000020);
    b.set_certificate_table(lumen::testing::PEBuilder::win_certificate(QByteArray(40, 's')) +
                            lumen::testing::PEBuilder::win_certificate(QByteArray::fromHex("3082ffff3006")));
    const QString path = dir_.filePath("garbage.exe");
    QVERIFY(b.write(path));

    lumen::ui::FakeUi fake;
    LumenWindow window;
    window.load_pe_file(path);
    QVERIFY2(fake.messages.isEmpty(), qPrintable(fake.last_message().text));
    QTreeWidgetItem* certificates = top_node(window.tree, QStringLiteral("Certificates"));
    QVERIFY(certificates);
    QCOMPARE(certificates->childCount(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(certificates->child(i)->text(0), QStringLiteral("Certificate %1").arg(i));
        QCOMPARE(certificates->child(i)->toolTip(0), QStringLiteral("No signer certificate found"));
    }
    QTRY_VERIFY_WITH_TIMEOUT(!window.insights_widget->pending(), 20000);
    const QString text = window.insights_widget->signatures_box->text->toPlainText();
    const QStringList lines = text.split('\n');
    QCOMPARE(lines[0], QStringLiteral("Signature 1 (unreadable): ") + signatures::verdict::kSignerFails);
    QCOMPARE(lines[1], QStringLiteral("Signature 2 (unreadable): ") + signatures::verdict::kSignerFails);
    QVERIFY2(text.contains(QRegularExpression("Note: +the SignedData of certificate entry 0 at offset 0x[0-9A-F]+ "
                                              "\\(40 bytes\\) could not be read as PKCS#7")),
             qPrintable(text));
    QVERIFY(text.contains(QRegularExpression("Note: +the SignedData of certificate entry 1 at offset 0x[0-9A-F]+")));
    QVERIFY(!text.contains(signatures::verdict::kMatches));
}

QTEST_MAIN(SignatureViewsTest)
#include "test_signature_views.moc"
