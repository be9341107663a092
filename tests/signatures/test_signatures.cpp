// The Authenticode reader on files signed here with osslsigncode, from a
// throw-away CA made with openssl when the suite starts: what each signature
// holds, its verdict, and the notes on broken certificate tables. Expected
// values come from the producers: the certificates' fields from `openssl
// x509`, the image digests and the pass/fail of each signature from
// `osslsigncode verify`. Skipped when either tool is missing.
#include <QDateTime>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>
#include <functional>

#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/sha.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include "pecoff/authenticode_ranges.h"
#include "pecoff/file_handle.h"
#include "pecoff/pe_file.h"
#include "signatures/signatures.h"
#include "tests/support/file_io.h"
#include "tests/support/program_run.h"

using lumen::testing::ProgramRun;
using lumen::testing::run_program;

using signatures::SignaturesResult;
using signatures::VerifyOptions;
namespace verdict = signatures::verdict;

namespace {

using lumen::testing::read_file;
using lumen::testing::write_file;

// The casts to uint8_t stop a byte of 0x80 or more from being sign-extended into the upper bits.
// The caller must make sure that four bytes exist at `at`.
uint32_t le32(const QByteArray& b, qsizetype at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
// Overwrites four bytes in place, lowest first, and does not change the size: 0x00000208 is stored
// as 08 02 00 00.
void put32(QByteArray& b, qsizetype at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xFF);
}

// File offset of the certificate directory entry (offset, size).
qsizetype security_entry(const QByteArray& b) {
    // 24 is the 4-byte signature plus the 20-byte COFF header. The optional header's magic 0x20B,
    // stored as 0B 02, marks PE32+, whose data directories start at 112 instead of 96. The
    // certificate entry is the fifth of 8 bytes, 32 further on, hence 144 or 128. With a PE header
    // at 0x80 in a PE32 file: 128 + 24 + 128 = 280, and its size field is at 284.
    const qsizetype opt = qsizetype(le32(b, 0x3C)) + 24;
    const bool plus = uint8_t(b[opt]) == 0x0B && uint8_t(b[opt + 1]) == 0x02;
    return opt + (plus ? 144 : 128);
}

// Opens a changed image without writing it to disk. The shared owner is handed over with the
// pointer into it, so the bytes do not depend on the caller's array.
std::unique_ptr<pecoff::PEFile> open_bytes(const QByteArray& bytes) {
    auto owner = std::make_shared<QByteArray>(bytes);
    auto handle = pecoff::FileHandle::over_memory(reinterpret_cast<const uint8_t*>(owner->constData()),
                                                  uint64_t(owner->size()), owner);
    std::string error;
    auto pe = pecoff::PEFile::open(std::move(handle), "image", error);
    // The tests check just the pointer, so the reason for a failed open is printed here.
    if (!pe) qWarning("open failed: %s", error.c_str());
    return pe;
}

// What `osslsigncode verify` says of each signature, in index order.
struct OsslSignature {
    // `current` is the digest stored in the signature and `calculated` the one osslsigncode works
    // out over the file, both as lower-case hex to compare with the reader's text.
    QString current, calculated;
    bool ok = false;
};

// Parses the printed text and ignores the exit code, since altered or expired files are expected
// to fail verification and their digests are still needed. A line that is missing leaves its field
// empty, or `ok` false.
QList<OsslSignature> ossl_verify(const QString& file, const QStringList& extra, const QString& dir) {
    const ProgramRun r = run_program("osslsigncode", QStringList{"verify"} + extra + QStringList{"-in", file}, dir);
    QList<OsslSignature> out;
    const QStringList blocks = r.output.split("Signature Index:");
    // Starts at 1 because the part before the first "Signature Index:" is the tool's preamble and
    // describes no signature.
    for (qsizetype i = 1; i < blocks.size(); ++i) {
        OsslSignature s;
        static const QRegularExpression current("Current message digest\\s*:\\s*([0-9A-Fa-f]+)");
        static const QRegularExpression calculated("Calculated message digest\\s*:\\s*([0-9A-Fa-f]+)");
        // Anchored to the start of a line by (?m)^, so a longer line that merely contains the same
        // words, such as one about the timestamp, is not taken for the signature's result.
        static const QRegularExpression verified("(?m)^Signature verification: (\\w+)");
        if (auto m = current.match(blocks[i]); m.hasMatch()) s.current = m.captured(1).toLower();
        if (auto m = calculated.match(blocks[i]); m.hasMatch()) s.calculated = m.captured(1).toLower();
        if (auto m = verified.match(blocks[i]); m.hasMatch()) s.ok = m.captured(1) == "ok";
        out.append(s);
    }
    return out;
}

// A certificate's fields as `openssl x509` prints them.
struct OpensslCert {
    QString subject, issuer, serial, not_before, not_after, sha1, sha256;
    int bits = 0;
};

// Brings OpenSSL's date into the layout the reader uses, so both can be compared as text: "Jan  1
// 00:00:00 2020 GMT" becomes "2020-01-01 00:00:00 UTC". simplified() closes the double space
// OpenSSL puts before a day of one digit, which the format "d" would not expect.
QString openssl_time(const QString& text) {
    // "Jan  1 00:00:00 2020 GMT"
    QString t = text.simplified();
    // Drops the four characters " GMT".
    t.chop(4);
    // The C locale reads English month names whatever the system's language is.
    QDateTime dt = QLocale::c().toDateTime(t, "MMM d HH:mm:ss yyyy");
    // The text was parsed as local time. This relabels the same clock reading as UTC and does not
    // shift it.
    dt.setTimeSpec(Qt::UTC);
    return dt.toString("yyyy-MM-dd HH:mm:ss") + " UTC";
}

OpensslCert openssl_cert(const QString& pem, const QString& dir) {
    OpensslCert c;
    // RFC2253 fixes the order and escaping of the names, because the subject and issuer are
    // compared with the reader's letter by letter.
    const ProgramRun r = run_program("openssl",
                      {"x509", "-in", pem, "-noout", "-nameopt", "RFC2253", "-subject", "-issuer", "-serial",
                       "-startdate", "-enddate"},
                      dir);
    for (const QString& line : r.output.split('\n')) {
        // Splits at the first '=' alone, since names hold more of them: "subject=CN=Lumen Test
        // Signer,O=..." gives the key "subject" and the value "CN=Lumen Test Signer,O=...".
        const qsizetype eq = line.indexOf('=');
        if (eq < 0) continue;
        const QString key = line.left(eq).trimmed(), value = line.mid(eq + 1).trimmed();
        if (key == "subject") c.subject = value;
        if (key == "issuer") c.issuer = value;
        if (key == "serial") c.serial = value;
        if (key == "notBefore") c.not_before = openssl_time(value);
        if (key == "notAfter") c.not_after = openssl_time(value);
    }
    // Keeps what follows the '=' and removes the colons: "...Fingerprint=AB:CD" becomes "abcd",
    // the reader's form.
    auto fingerprint = [&](const char* alg) {
        const ProgramRun f = run_program("openssl", {"x509", "-in", pem, "-noout", "-fingerprint", alg}, dir);
        return f.output.mid(f.output.indexOf('=') + 1).trimmed().remove(':').toLower();
    };
    c.sha1 = fingerprint("-sha1");
    c.sha256 = fingerprint("-sha256");
    static const QRegularExpression bits("Public-Key: \\((\\d+) bit\\)");
    const ProgramRun t = run_program("openssl", {"x509", "-in", pem, "-noout", "-text"}, dir);
    // The key size comes from the text dump, which is a separate run; `bits` stays 0 when the line
    // is not found, and the comparison then fails.
    if (auto m = bits.match(t.output); m.hasMatch()) c.bits = m.captured(1).toInt();
    return c;
}

// Uses the same layout as openssl_time(), so times from seconds and times from OpenSSL compare as
// text: 1590969600 gives "2020-06-01 00:00:00 UTC".
QString utc_text(qint64 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC).toString("yyyy-MM-dd HH:mm:ss") + " UTC";
}

}  // namespace

class TestSignatures : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void signatures_data();
    void signatures();
    void malformed_tables_data();
    void malformed_tables();
    void image_bytes_and_open_file_agree();
    void digests_computed_apart_data();
    void digests_computed_apart();
    void table_layout_data();
    void table_layout();

private:
    bool make(const QString& name, const QStringList& args);
    bool rewrite_signature(const QString& from, const QString& to, const std::function<bool(PKCS7*)>& edit);
    bool countersign(PKCS7* p7, qint64 when, bool wrong);
    QString path(const QString& name) const { return dir_.filePath(name); }
    VerifyOptions options(const QString& trust) const;

    QTemporaryDir dir_;
    // The reason for skipping, set when a tool is missing. initTestCase returns normally in that
    // case, so each test that needs the signed files looks at this first.
    QString skip_;
    // Taken once when the suite starts and passed to each verification, so "now" does not move
    // between rows.
    qint64 now_ = 0;
};

// The expired certificate is valid from 2020-01-01 to 2021-01-01. This time lies inside that year
// and the next constant lies after it, which are the two cases that decide whether a timestamp
// rescues the signature.
static constexpr qint64 kInsideExpired = 1590969600;   // 2020-06-01, inside the expired signer's validity
static constexpr qint64 kAfterExpired = 1654041600;    // 2022-06-01, after it

// Signs into the temporary directory. `args` must name the input file, as just the output is added
// here; a failure is printed and returned as false.
bool TestSignatures::make(const QString& name, const QStringList& args) {
    const ProgramRun r = run_program("osslsigncode", QStringList{"sign"} + args + QStringList{"-out", path(name)}, dir_.path());
    if (r.code != 0) qWarning("osslsigncode sign %s failed: %s", qPrintable(name), qPrintable(r.output));
    return r.code == 0;
}

// The order of the steps matters, as each works on files made before it: a request before its
// certificate, the root before what it signs, the certificates before the signed programs, and
// signed.exe, sha1.exe and expired.exe before the files derived from them.
void TestSignatures::initTestCase() {
    if (QStandardPaths::findExecutable("osslsigncode").isEmpty() ||
        QStandardPaths::findExecutable("openssl").isEmpty()) {
        skip_ =
            "osslsigncode and openssl are needed to make the signed fixtures (scripts/setup.sh --test installs them)";
        return;
    }
    QVERIFY(dir_.isValid());
    now_ = QDateTime::currentSecsSinceEpoch();
    const QString d = dir_.path();
    // Runs in the temporary directory, so the bare file names in the arguments below refer to
    // files there.
    auto ok = [&](const QStringList& args) {
        const ProgramRun r = run_program("openssl", args, d);
        if (r.code != 0) qWarning("openssl %s failed: %s", qPrintable(args.join(' ')), qPrintable(r.output));
        return r.code == 0;
    };
    QVERIFY(write_file(path("signer.ext"), "basicConstraints=CA:false\nkeyUsage=digitalSignature\n"
                                           "extendedKeyUsage=codeSigning\n"));
    // Serves the `openssl ca` calls, each choosing its extensions by section: root, codesign or
    // tsa. The policy requires a common name and leaves the organization optional, so the
    // timestamp authority's subject, which has none, is accepted.
    QVERIFY(write_file(path("ca.cnf"), "[ca]\ndefault_ca = d\n[d]\ndatabase = index.txt\nserial = serial\n"
                                       "new_certs_dir = .\ndefault_md = sha256\npolicy = p\nunique_subject = no\n"
                                       "[p]\ncommonName = supplied\norganizationName = optional\n"
                                       "[root]\nbasicConstraints = critical,CA:true\n"
                                       "keyUsage = keyCertSign,cRLSign\nsubjectKeyIdentifier = hash\n"
                                       "[codesign]\nbasicConstraints = CA:false\nkeyUsage = digitalSignature\n"
                                       "extendedKeyUsage = codeSigning\n"
                                       "[tsa]\nbasicConstraints = CA:false\nkeyUsage = digitalSignature\n"
                                       "extendedKeyUsage = critical,timeStamping\n"));
    // `openssl ca` keeps its database in index.txt and expects the file to exist, even if empty.
    QVERIFY(write_file(path("index.txt"), ""));
    // The serials are hexadecimal and count up with each certificate issued by `openssl ca`: the
    // root, the expired signer and the timestamp authority take 1000, 1001 and 1002, clear of the
    // signer's 1234.
    QVERIFY(write_file(path("serial"), "1000\n"));
    const QStringList ca_ext{"-addext", "basicConstraints=critical,CA:true", "-addext", "keyUsage=keyCertSign,cRLSign"};
    // The root is valid from 2019 on, so that the chain holds at the
    // timestamps of the expired signer's files.
    QVERIFY(ok({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/O=Lumen Test/CN=Lumen Test Root", "-keyout",
                "root.key", "-out", "root.csr"}));
    // `openssl ca` is used here because it takes explicit start and end dates, while the `req
    // -x509` call below is given a number of days from now.
    QVERIFY(ok({"ca", "-batch", "-config", "ca.cnf", "-selfsign", "-keyfile", "root.key", "-extensions", "root",
                "-startdate", "20190101000000Z", "-enddate", "20361231000000Z", "-notext", "-in", "root.csr",
                "-out", "root.pem"}));
    // A root that issued nothing here. As the only one in the trust store it makes the chains of
    // the signer and the timestamp authority end at a root that is not there.
    QVERIFY(ok(QStringList{"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "3650", "-subj",
                           "/CN=Unrelated Root", "-keyout", "other.key", "-out", "other.pem"} +
               ca_ext));
    // The signer: RSA 3072, serial 0x1234, a year from now.
    QVERIFY(ok({"req", "-newkey", "rsa:3072", "-nodes", "-subj", "/O=Brackenfold Software/CN=Lumen Test Signer",
                "-keyout", "signer.key", "-out", "signer.csr"}));
    QVERIFY(ok({"x509", "-req", "-in", "signer.csr", "-CA", "root.pem", "-CAkey", "root.key", "-set_serial",
                "0x1234", "-days", "365", "-sha256", "-extfile", "signer.ext", "-out", "signer.pem"}));
    // The same key in a certificate that expired in 2021, and the timestamp
    // authority, valid from 2019 on.
    QVERIFY(ok({"ca", "-batch", "-config", "ca.cnf", "-cert", "root.pem", "-keyfile", "root.key", "-extensions",
                "codesign", "-startdate", "20200101000000Z", "-enddate", "20210101000000Z", "-notext", "-in",
                "signer.csr", "-out", "expired.pem"}));
    QVERIFY(ok({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=Lumen Test Timestamps", "-keyout", "tsa.key",
                "-out", "tsa.csr"}));
    QVERIFY(ok({"ca", "-batch", "-config", "ca.cnf", "-cert", "root.pem", "-keyfile", "root.key", "-extensions",
                "tsa", "-startdate", "20190101000000Z", "-enddate", "20351231000000Z", "-notext", "-in", "tsa.csr",
                "-out", "tsa.pem"}));
    // osslsigncode puts all certificates of the file it is given into the signature, so bag.pem
    // leads to a bag of two and signer.pem alone to a bag of one, the sizes the rows expect.
    QVERIFY(write_file(path("bag.pem"), read_file(path("signer.pem")) + read_file(path("root.pem"))));
    // The authority's certificate comes first, followed by its issuer, so the token can carry the
    // chain.
    QVERIFY(write_file(path("tsa_chain.pem"), read_file(path("tsa.pem")) + read_file(path("root.pem"))));

    const QString f32 = LUMEN_FIXTURES_DIR "/lumen32.exe", f64 = LUMEN_FIXTURES_DIR "/lumen64.exe";
    const QStringList tsa{"-TSA-certs", path("tsa_chain.pem"), "-TSA-key", path("tsa.key")};
    // The program name holds letters outside ASCII, so the reader's decoding of it is checked as
    // well.
    QVERIFY(make("signed.exe", {"-certs", path("bag.pem"), "-key", path("signer.key"), "-h", "sha256", "-n",
                                "Lumen Ünïcode Tool", "-i", "https://lumen.test/info", "-in", f32}));
    // Signed with SHA-1 first, because the next call adds its SHA-256 signature inside this one
    // with -nest. The SHA-1 signature stays the primary one, and the SHA-256 one is read second.
    QVERIFY(make("sha1.exe", {"-certs", path("signer.pem"), "-key", path("signer.key"), "-h", "sha1", "-in", f64}));
    QVERIFY(make("nested.exe", {"-certs", path("signer.pem"), "-key", path("signer.key"), "-h", "sha256", "-nest",
                                "-in", path("sha1.exe")}));
    // No -TSA-time is given, so the token carries the time of this run; its row uses a timestamp
    // of 0 for that.
    QVERIFY(
        make("timestamped.exe",
             QStringList{"-certs", path("signer.pem"), "-key", path("signer.key"), "-h", "sha256", "-in", f64} + tsa));
    QVERIFY(
        make("expired.exe", {"-certs", path("expired.pem"), "-key", path("signer.key"), "-h", "sha256", "-in", f32}));
    // -TSA-time sets the time in the token, here within the certificate's validity; the call after
    // it uses a time past its end.
    QVERIFY(make("expired_ts_inside.exe",
                 QStringList{"-certs", path("expired.pem"), "-key", path("signer.key"), "-h", "sha256", "-in", f32,
                             "-TSA-time", QString::number(kInsideExpired)} + tsa));
    QVERIFY(make("expired_ts_after.exe",
                 QStringList{"-certs", path("expired.pem"), "-key", path("signer.key"), "-h", "sha256", "-in", f32,
                             "-TSA-time", QString::number(kAfterExpired)} + tsa));

    // One byte of code changed after signing.
    QByteArray patched = read_file(path("signed.exe"));
    // XOR with a value other than zero is certain to change the byte. The certificate table is not
    // touched, so the signature stays readable and well-formed and just the image digest differs.
    patched[0x410] = char(patched[0x410] ^ 0x5A);
    QVERIFY(write_file(path("patched.exe"), patched));

    // The signer's certificate taken out of the bag (the root stays).
    QVERIFY(rewrite_signature("signed.exe", "no_signer.exe", [](PKCS7* p7) {
        STACK_OF(X509)* bag = p7->d.sign->cert;
        // The bag must hold the signer and the root. With another count the edit refuses,
        // rewrite_signature() writes no file and the setup fails.
        if (sk_X509_num(bag) != 2) return false;
        for (int i = 0; i < sk_X509_num(bag); ++i) {
            // A certificate that did not issue itself is not the root, so here it is the signer's.
            // sk_X509_delete() takes it off the stack and returns it, which leaves this code to
            // free it. The loop ends at once, since the remaining indices have moved.
            if (X509_check_issued(sk_X509_value(bag, i), sk_X509_value(bag, i)) != X509_V_OK) {
                X509_free(sk_X509_delete(bag, i));
                return true;
            }
        }
        return false;
    }));
    // One bit of the signer's signature flipped.
    QVERIFY(rewrite_signature("signed.exe", "bad_signer_signature.exe", [](PKCS7* p7) {
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(p7->d.sign->signer_info, 0);
        if (!si || !si->enc_digest || si->enc_digest->length < 16) return false;
        // The length stays the same, so the structure still encodes and parses as before, and just
        // the check of the signature against the signer's key fails.
        si->enc_digest->data[10] ^= 0x01;
        return true;
    }));
    // PKCS#9 counter-signatures by the timestamp authority, made here: one
    // over the signer's encrypted digest, one over other bytes.
    QVERIFY(rewrite_signature("expired.exe", "expired_countersigned.exe",
                              [&](PKCS7* p7) { return countersign(p7, kInsideExpired, false); }));
    QVERIFY(rewrite_signature("expired.exe", "expired_bad_countersignature.exe",
                              [&](PKCS7* p7) { return countersign(p7, kInsideExpired, true); }));
}

// Rewrites the file `from`'s signature with `edit` into the file `to`, the
// certificate table holding the new SignedData alone.
bool TestSignatures::rewrite_signature(const QString& from, const QString& to,
                                       const std::function<bool(PKCS7*)>& edit) {
    QByteArray bytes = read_file(path(from));
    const qsizetype entry = security_entry(bytes);
    // The certificate directory holds a file offset, not an address in memory as the other
    // directories do, so it indexes the bytes directly.
    const uint32_t table = le32(bytes, entry);
    // The entry's own length, which counts its 8-byte header; the DER data is therefore length - 8
    // bytes from table + 8.
    const uint32_t length = le32(bytes, table);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(bytes.constData()) + table + 8;
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, long(length - 8));
    if (!p7) return false;
    unsigned char* der = nullptr;
    // i2d_PKCS7() allocates `der` because it is passed in as null, and OPENSSL_free() below
    // releases it. An edit that returns false gives a size of 0, so no file is written and the
    // caller gets false. The PKCS7 is freed in both cases.
    const int der_size = edit(p7) ? i2d_PKCS7(p7, &der) : 0;
    PKCS7_free(p7);
    if (der_size <= 0) return false;
    QByteArray cert_entry(8, '\0');
    // The length in the header covers the header and the DER data but not the padding added below,
    // while the directory's size includes the padding.
    put32(cert_entry, 0, uint32_t(8 + der_size));
    cert_entry[5] = 0x02;  // revision 0x0200
    cert_entry[6] = 0x02;  // PKCS#7 SignedData
    cert_entry += QByteArray(reinterpret_cast<const char*>(der), der_size);
    OPENSSL_free(der);
    // Pads to a multiple of 8. A size of 1357 leaves 5, so 3 zero bytes are added; the outer % 8
    // turns the 8 of an already aligned size into 0.
    cert_entry.append(QByteArray((8 - cert_entry.size() % 8) % 8, '\0'));
    // The table keeps its offset and whatever followed it is dropped. The directory entry and the
    // table are left out of the Authenticode digest, so the image digest in the signature still
    // holds for the new file.
    QByteArray out = bytes.left(table) + cert_entry;
    put32(out, entry + 4, uint32_t(cert_entry.size()));
    return write_file(path(to), out);
}

// Adds a PKCS#9 counter-signature by the timestamp authority, signed at
// `when`, to the signer info of `p7`, and the authority's certificate to its
// bag. `wrong` makes its message digest cover other bytes than the signer's
// encrypted digest.
bool TestSignatures::countersign(PKCS7* p7, qint64 when, bool wrong) {
    BIO* cert_bio = BIO_new_file(qPrintable(path("tsa.pem")), "r");
    BIO* key_bio = BIO_new_file(qPrintable(path("tsa.key")), "r");
    X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(cert_bio);
    BIO_free(key_bio);
    bool ok = false;
    // The signer info that gets the counter-signature. In these files it is the first.
    PKCS7_SIGNER_INFO* outer = sk_PKCS7_SIGNER_INFO_value(p7->d.sign->signer_info, 0);
    PKCS7_SIGNER_INFO* cs = PKCS7_SIGNER_INFO_new();
    // PKCS7_SIGNER_INFO_set() takes its own reference to the key, so the key is freed below
    // whether or not the rest succeeds.
    if (cert && key && outer && cs && PKCS7_SIGNER_INFO_set(cs, cert, key, EVP_sha256()) == 1) {
        unsigned char md[SHA256_DIGEST_LENGTH];
        // A PKCS#9 counter-signature covers the encrypted digest of the signer it is attached to,
        // not the file.
        QByteArray covered(reinterpret_cast<const char*>(outer->enc_digest->data), outer->enc_digest->length);
        // Changes the copy alone. The signer's own signature stays valid, which is why the row for
        // this file expects signer_ok true and timestamp_verifies false.
        if (wrong) covered[0] = char(covered[0] ^ 1);
        SHA256(reinterpret_cast<const unsigned char*>(covered.constData()), size_t(covered.size()), md);
        ASN1_STRING* seq = ASN1_STRING_new();
        unsigned char* der = nullptr;
        int der_size = 0;
        // The order is fixed. The content type, signing time and digest must be in place before
        // PKCS7_SIGNER_INFO_sign(), which signs their encoding; the signer info is encoded after
        // it is signed; and the result is then added to the outer signer as an unsigned attribute,
        // which leaves the outer signature intact. The && chain stops at the first step that
        // fails, and `ok` stays false.
        if (PKCS7_add_signed_attribute(cs, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) == 1 &&
            PKCS7_add0_attrib_signing_time(cs, ASN1_UTCTIME_set(nullptr, time_t(when))) == 1 &&
            PKCS7_add1_attrib_digest(cs, md, SHA256_DIGEST_LENGTH) == 1 && PKCS7_SIGNER_INFO_sign(cs) == 1 &&
            (der_size = i2d_PKCS7_SIGNER_INFO(cs, &der)) > 0 && seq && ASN1_STRING_set(seq, der, der_size) == 1 &&
            PKCS7_add_attribute(outer, NID_pkcs9_countersignature, V_ASN1_SEQUENCE, seq) == 1) {
            seq = nullptr;  // the attribute holds it now
            // PKCS7_add_certificate() takes its own reference, so the X509_free() below drops just
            // the one held here.
            ok = PKCS7_add_certificate(p7, cert) == 1;
        }
        // Frees the string when a step failed before the attribute took it; after the hand-over
        // the pointer is null and this does nothing.
        ASN1_STRING_free(seq);
        OPENSSL_free(der);
    }
    PKCS7_SIGNER_INFO_free(cs);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok;
}

// An empty name leaves the list of trust files empty, for which the tests expect the chain to be
// reported as not checked and not as untrusted.
VerifyOptions TestSignatures::options(const QString& trust) const {
    VerifyOptions o;
    o.now = now_;
    if (!trust.isEmpty()) o.trust_files.push_back(path(trust).toStdString());
    return o;
}

// Each row pairs one signed file with one trust store. Where the timestamp is -1, the two
// timestamp flags after it are fillers that the test does not consult.
void TestSignatures::signatures_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("trust");      // PEM file of trusted roots, or none
    QTest::addColumn<QStringList>("algorithms");  // one per signature, primary first
    QTest::addColumn<QStringList>("verdicts");
    QTest::addColumn<QString>("signer_pem");      // the signer certificate, or none when it is not in the bag
    QTest::addColumn<int>("bag_size");
    QTest::addColumn<QString>("program_name");    // "" when not set
    QTest::addColumn<QString>("program_url");
    QTest::addColumn<qint64>("timestamp");        // -1 when not timestamped, 0 for "about now"
    QTest::addColumn<bool>("rfc3161");            // an RFC 3161 token, else a PKCS#9 counter-signature
    QTest::addColumn<bool>("timestamp_verifies");
    QTest::addColumn<bool>("signer_ok");          // the signer's signature over its attributes verifies

    const QString ok = verdict::kMatches;
    QTest::newRow("signed, trusted root") << "signed.exe" << "root.pem" << QStringList{"SHA-256"} << QStringList{ok}
                                          << "signer.pem" << 2 << "Lumen Ünïcode Tool" << "https://lumen.test/info"
                                          << qint64(-1) << true << true << true;
    // With no store the chain is not judged, so the matching digest and the valid signature give
    // the same verdict as with the trusted root.
    QTest::newRow("signed, no trust store")
        << "signed.exe" << "" << QStringList{"SHA-256"} << QStringList{ok} << "signer.pem" << 2
        << "Lumen Ünïcode Tool" << "https://lumen.test/info" << qint64(-1) << true << true << true;
    QTest::newRow("signed, root not in the store")
        << "signed.exe"
        << "other.pem" << QStringList{"SHA-256"} << QStringList{verdict::kUntrustedChain} << "signer.pem" << 2
        << "Lumen Ünïcode Tool"
        << "https://lumen.test/info" << qint64(-1) << true << true << true;
    QTest::newRow("patched after signing")
        << "patched.exe"
        << "root.pem" << QStringList{"SHA-256"} << QStringList{verdict::kDigestDiffers} << "signer.pem" << 2
        << "Lumen Ünïcode Tool"
        << "https://lumen.test/info" << qint64(-1) << true << true << true;
    // Two things are wrong at once. The verdict joins its reasons with "; ", the digest before the
    // chain.
    QTest::newRow("patched, root not in the store")
        << "patched.exe" << "other.pem" << QStringList{"SHA-256"}
        << QStringList{QString(verdict::kDigestDiffers) + "; " + verdict::kUntrustedChain} << "signer.pem" << 2
        << "Lumen Ünïcode Tool" << "https://lumen.test/info" << qint64(-1) << true << true << true;
    // The bag size of 1 is checked for both signatures, since each was made with signer.pem alone.
    QTest::newRow("SHA-1 with a nested SHA-256") << "nested.exe" << "root.pem" << QStringList{"SHA-1", "SHA-256"}
                                                << QStringList{ok, ok} << "signer.pem" << 1 << "" << ""
                                                << qint64(-1) << true << true << true;
    QTest::newRow("timestamped") << "timestamped.exe" << "root.pem" << QStringList{"SHA-256"} << QStringList{ok}
                                 << "signer.pem" << 1 << "" << "" << qint64(0) << true << true << true;
    // The timestamp cannot be trusted either, but the signer's certificate is valid today, so
    // judging it at "now" adds no second reason.
    QTest::newRow("timestamped, roots not in the store")
        << "timestamped.exe" << "other.pem" << QStringList{"SHA-256"} << QStringList{verdict::kUntrustedChain}
        << "signer.pem" << 1 << "" << "" << qint64(0) << true << true << true;
    // A timestamp whose authority does not chain to a trusted root does not
    // count: the expired certificate is judged at "now".
    QTest::newRow("expired, timestamped while valid, roots not in the store")
        << "expired_ts_inside.exe" << "other.pem" << QStringList{"SHA-256"}
        << QStringList{QString(verdict::kExpiredNoTimestamp) + "; " + verdict::kUntrustedChain} << "expired.pem" << 1
        << "" << "" << kInsideExpired << true << true << true;
    QTest::newRow("expired, not timestamped")
        << "expired.exe" << "root.pem" << QStringList{"SHA-256"} << QStringList{verdict::kExpiredNoTimestamp}
        << "expired.pem" << 1 << "" << "" << qint64(-1) << true << true << true;
    // The time of 2020-06-01 falls before the certificate's end on 2021-01-01, and the authority
    // chains to the trusted root, so the expiry does not count.
    QTest::newRow("expired, timestamped while valid")
        << "expired_ts_inside.exe"
        << "root.pem" << QStringList{"SHA-256"} << QStringList{ok} << "expired.pem" << 1 << ""
        << "" << kInsideExpired << true << true << true;
    // A valid timestamp is no help when its time, 2022-06-01, is past the certificate's end. The
    // verdict differs from the one for a missing timestamp.
    QTest::newRow("expired, timestamped after it expired")
        << "expired_ts_after.exe"
        << "root.pem" << QStringList{"SHA-256"} << QStringList{verdict::kExpiredBeforeTimestamp} << "expired.pem" << 1
        << ""
        << "" << kAfterExpired << true << true << true;
    // The bag holds just the root now. The image digest still matches, but nothing is left to
    // check the signer's signature with.
    QTest::newRow("signer not in the bag") << "no_signer.exe" << "root.pem" << QStringList{"SHA-256"}
                                           << QStringList{verdict::kSignerFails} << "" << 1 << "Lumen Ünïcode Tool"
                                           << "https://lumen.test/info" << qint64(-1) << true << true << false;
    // The second certificate in the bag is the timestamp authority's, added by countersign(), and
    // not the root.
    QTest::newRow("expired, counter-signed while valid")
        << "expired_countersigned.exe" << "root.pem" << QStringList{"SHA-256"} << QStringList{ok} << "expired.pem"
        << 2 << "" << "" << kInsideExpired << false << true << true;
    // The counter-signature is still read, with its time, but does not verify. It therefore counts
    // for nothing, and the certificate is judged expired as in the file without a timestamp.
    QTest::newRow("expired, counter-signature over other bytes")
        << "expired_bad_countersignature.exe" << "root.pem" << QStringList{"SHA-256"}
        << QStringList{verdict::kExpiredNoTimestamp} << "expired.pem" << 2 << "" << "" << kInsideExpired << false
        << false << true;
    QTest::newRow("signer's signature altered")
        << "bad_signer_signature.exe" << "root.pem" << QStringList{"SHA-256"} << QStringList{verdict::kSignerFails}
        << "signer.pem" << 2 << "Lumen Ünïcode Tool" << "https://lumen.test/info" << qint64(-1) << true << true
        << false;
}

// Compares one file's result with three sources: the row, the output of `osslsigncode verify` and
// the fields `openssl x509` prints. The checks that hold for one signature run in a loop, so the
// nested file has them applied to both of its signatures.
void TestSignatures::signatures() {
    if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
    QFETCH(QString, file);
    QFETCH(QString, trust);
    QFETCH(QStringList, algorithms);
    QFETCH(QStringList, verdicts);
    QFETCH(QString, signer_pem);
    QFETCH(int, bag_size);
    QFETCH(QString, program_name);
    QFETCH(QString, program_url);
    QFETCH(qint64, timestamp);
    QFETCH(bool, rfc3161);
    QFETCH(bool, timestamp_verifies);
    QFETCH(bool, signer_ok);

    std::string error;
    auto pe = pecoff::PEFile::open(path(file).toStdString(), error);
    QVERIFY2(pe, error.c_str());
    const SignaturesResult result = signatures::read_signatures(*pe, options(trust));
    QVERIFY(result.present);
    QCOMPARE(int(result.signatures.size()), int(algorithms.size()));

    // What osslsigncode computes and decides, with the same trusted roots
    // (with none, the digests alone are compared).
    QStringList extra{"-TSA-CAfile", path("root.pem"), "-CAfile", path(trust.isEmpty() ? "root.pem" : trust)};
    // osslsigncode lists a nested signature under an index of its own, in the reader's order, so
    // entry i of one list belongs to entry i of the other.
    const QList<OsslSignature> ossl = ossl_verify(path(file), extra, dir_.path());
    QCOMPARE(int(ossl.size()), int(algorithms.size()));

    const OpensslCert expected = signer_pem.isEmpty() ? OpensslCert{} : openssl_cert(path(signer_pem), dir_.path());
    for (size_t i = 0; i < result.signatures.size(); ++i) {
        const signatures::Signature& s = result.signatures[i];
        // Joins the notes into one text, which is searched below and shown when a check fails.
        const QByteArray notes = QByteArray::fromStdString([&] {
            std::string all;
            for (const auto& n : s.notes) all += n + "\n";
            return all;
        }());
        QVERIFY2(s.readable, notes.constData());
        // The primary signature has nesting 0 and the nested one 1. Both come from table entry 0,
        // as the nested one is stored inside the primary and not as a second entry.
        QCOMPARE(s.nesting, unsigned(i));
        QCOMPARE(s.table_entry, size_t(0));
        QCOMPARE(QString::fromStdString(s.digest_algorithm), algorithms[qsizetype(i)]);
        QCOMPARE(QString::fromStdString(s.verdict()), verdicts[qsizetype(i)]);

        // The digests as osslsigncode reads and computes them.
        QVERIFY(s.computed_digest);
        QCOMPARE(QString::fromStdString(s.signed_digest), ossl[qsizetype(i)].current);
        QCOMPARE(QString::fromStdString(*s.computed_digest), ossl[qsizetype(i)].calculated);
        // Expected from the producer's two digests, so the patched file must give false here while
        // its digests still agree with osslsigncode's.
        QCOMPARE(s.digest_matches, ossl[qsizetype(i)].current == ossl[qsizetype(i)].calculated);
        // A pass means that the single reason is the match. The comparison is left out without a
        // store, because osslsigncode is then given root.pem while the reader judges no chain.
        if (!trust.isEmpty())
            QCOMPARE(s.reasons == std::vector<std::string>{verdict::kMatches}, ossl[qsizetype(i)].ok);

        QCOMPARE(QString::fromStdString(s.program_name.value_or("")), program_name);
        QCOMPARE(QString::fromStdString(s.program_url.value_or("")), program_url);
        QCOMPARE(int(s.certificates.size()), bag_size);

        if (signer_pem.isEmpty()) {
            QVERIFY(!s.signer);
            // The row must expect the failure too, so a row with an empty signer_pem and signer_ok
            // true would be caught as a mistake in the table.
            QVERIFY(!signer_ok && !s.signer_verifies);
            QVERIFY2(notes.contains("is not in the certificate bag"), notes.constData());
        } else {
            QVERIFY(s.signer);
            QCOMPARE(s.signer_verifies, signer_ok);
            // This digest covers the signed content and not the file, so it must hold for the
            // patched program and for the altered signer's signature as well.
            QVERIFY(s.message_digest_matches);
            QCOMPARE(QString::fromStdString(s.signer->subject), expected.subject);
            QCOMPARE(QString::fromStdString(s.signer->issuer), expected.issuer);
            QCOMPARE(QString::fromStdString(s.signer->serial), expected.serial);
            QCOMPARE(QString::fromStdString(s.signer->not_before), expected.not_before);
            QCOMPARE(QString::fromStdString(s.signer->not_after), expected.not_after);
            QCOMPARE(QString::fromStdString(s.signer->sha1), expected.sha1);
            QCOMPARE(QString::fromStdString(s.signer->sha256), expected.sha256);
            QCOMPARE(QString::fromStdString(s.signer->key_algorithm), QString("RSA"));
            QCOMPARE(s.signer->key_bits, expected.bits);
            // The numeric time used for judging expiry must be the same moment as the printed one.
            QCOMPARE(utc_text(s.signer->not_after_time), expected.not_after);
            bool in_bag = false;
            // The signer is matched by its SHA-256 fingerprint, so it has to be one of the listed
            // certificates and not just one with the same name.
            for (const auto& c : s.certificates) in_bag |= c.sha256 == s.signer->sha256;
            QVERIFY(in_bag);
        }
        if (bag_size == 2) {
            // Besides the signer, the bag holds the root (as osslsigncode
            // was given it) or the counter-signer added here; its fields
            // come from openssl too.
            const bool countersigned = timestamp >= 0 && !rfc3161;
            // Picks the file to compare with: a row with a timestamp that is not RFC 3161 has the
            // authority's certificate in the bag, the other rows with two certificates have the
            // root.
            const OpensslCert other = openssl_cert(path(countersigned ? "tsa.pem" : "root.pem"), dir_.path());
            bool in_bag = false;
            for (const auto& c : s.certificates)
                in_bag |= QString::fromStdString(c.sha1) == other.sha1 &&
                          QString::fromStdString(c.subject) == other.subject &&
                          QString::fromStdString(c.issuer) == other.issuer &&
                          QString::fromStdString(c.serial) == other.serial &&
                          QString::fromStdString(c.not_before) == other.not_before &&
                          QString::fromStdString(c.not_after) == other.not_after && c.key_bits == other.bits;
            // Some one certificate must agree in all the fields compared above; fields spread over
            // two certificates do not count.
            QVERIFY(in_bag);
        }

        if (timestamp < 0) {
            QVERIFY(!s.timestamp);
        } else {
            QVERIFY(s.timestamp);
            const signatures::Timestamp& ts = *s.timestamp;
            // Cast to int so that both sides are of a type QCOMPARE can print.
            QCOMPARE(int(ts.kind), int(rfc3161 ? signatures::Timestamp::Kind::rfc3161
                                                : signatures::Timestamp::Kind::countersignature));
            // A counter-signature over other bytes must still be reported as present, with false
            // here, so the checks of its time and authority below apply to it too.
            QCOMPARE(ts.verifies, timestamp_verifies);
            QCOMPARE(QString::fromStdString(ts.digest_algorithm), QString("SHA-256"));
            QVERIFY(ts.time && ts.time_seconds);
            if (timestamp > 0) {
                QCOMPARE(QString::fromStdString(*ts.time), utc_text(timestamp));
                QCOMPARE(*ts.time_seconds, timestamp);
            } else {
                // The token was made during setup, shortly after now_ was taken, so ten minutes
                // either way are allowed for.
                QVERIFY(qAbs(*ts.time_seconds - now_) < 600);
            }
            // The authority's subject comes from openssl as well, so it needs no copy of the name
            // here.
            QCOMPARE(QString::fromStdString(ts.authority_subject), openssl_cert(path("tsa.pem"), dir_.path()).subject);
            // The authority's chain, against the same store as the signer's.
            const auto ts_trust = trust.isEmpty()        ? signatures::TrustState::not_checked
                                  : trust == "root.pem" ? signatures::TrustState::trusted
                                                        : signatures::TrustState::untrusted;
            QCOMPARE(int(ts.trust), int(ts_trust));
            if (ts.trust == signatures::TrustState::untrusted)
                QVERIFY2(QString::fromStdString(ts.trust_detail).contains("is not in the trust store"),
                         ts.trust_detail.c_str());
        }

        // Checks the state against the row's store. "Not checked" is accepted just where there was
        // no store or no signer certificate to build a chain from, so the file with the altered
        // signature must still get its chain judged.
        switch (s.trust) {
        case signatures::TrustState::not_checked: QVERIFY(trust.isEmpty() || signer_pem.isEmpty()); break;
        case signatures::TrustState::trusted: QCOMPARE(trust, QString("root.pem")); break;
        case signatures::TrustState::untrusted:
            QCOMPARE(trust, QString("other.pem"));
            QVERIFY2(QString::fromStdString(s.trust_detail).contains("is not in the trust store"),
                     s.trust_detail.c_str());
            break;
        }
    }
}

void TestSignatures::malformed_tables_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<QString>("note");  // a fragment of the note that names the fault
    // True when the damaged entry is still listed as a signature, with the fault in its notes;
    // false when the table yields no signature and the note belongs to the result as a whole.
    QTest::addColumn<bool>("has_signature");

    QTest::newRow("file cut inside the signature") << "cut" << "could not be read as PKCS#7" << true;
    QTest::newRow("dwLength past the end of the file") << "length" << "declares" << true;
    QTest::newRow("table size past the end of the file") << "table size" << "the file holds" << true;
    QTest::newRow("table offset past the end of the file") << "table offset" << "past the end of the file" << false;
    QTest::newRow("signature bytes overwritten") << "garbage" << "could not be read as PKCS#7" << true;
    QTest::newRow("entry of another type") << "type" << "not a PKCS#7 SignedData" << false;
    QTest::newRow("table shorter than an entry header") << "short table" << "holds no whole entry" << false;
    QTest::newRow("SpcIndirectDataContent cut") << "content" << "could not be read" << true;
}

// Starts from the good signed.exe and damages one thing per row. The file must still open and
// report a table as present, name the fault in a note and give no signature a plain match.
void TestSignatures::malformed_tables() {
    if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
    QFETCH(QString, edit);
    QFETCH(QString, note);
    QFETCH(bool, has_signature);

    QByteArray b = read_file(path("signed.exe"));
    const qsizetype entry = security_entry(b);
    const uint32_t table = le32(b, entry);
    const uint32_t length = le32(b, table);
    // Cuts the file in the middle of the entry, while the directory and the entry header still
    // state the full size.
    if (edit == "cut") b.truncate(table + length / 2);
    if (edit == "length") put32(b, table, 0x7FFFFFF0);
    // The entry itself stays whole and just the directory's size overruns the file, yet the checks
    // below must still find more than a plain match.
    if (edit == "table size") put32(b, entry + 4, le32(b, entry + 4) + 0x10000);
    if (edit == "table offset") put32(b, entry, uint32_t(b.size() + 0x100));
    // Leaves the 8-byte entry header as it was, so the length and type are still right and the
    // fault shows up when the PKCS#7 data is parsed.
    if (edit == "garbage") b.replace(table + 8, 16, QByteArray(16, char(0xFF)));
    // The type is the 16-bit value at byte 6 of the header; this turns 2, PKCS#7 SignedData, into
    // 1.
    if (edit == "type") b[table + 6] = 0x01;
    // An entry header takes 8 bytes, so a table of 5 cannot hold one.
    if (edit == "short table") put32(b, entry + 4, 5);
    if (edit == "content") {
        // The SpcIndirectDataContent's SEQUENCE (past its OID) claims one
        // byte more than it holds, so the signed content is cut short.
        const QByteArray oid = QByteArray::fromHex("060a2b060104018237020104");
        // The search starts at the table, so the same bytes in the program itself would not be
        // hit.
        const qsizetype at = b.indexOf(oid, table);
        QVERIFY(at > 0);
        // Starts two bytes past the OID to step over the tag and length of the wrapper around the
        // content, then takes the next SEQUENCE tag, 0x30.
        const qsizetype seq = b.indexOf(char(0x30), at + oid.size() + 2);
        // Below 0x80 the byte after the tag is the length itself, so adding 1 to it raises the
        // length by one. In the long form the same byte would count length bytes instead, and the
        // edit would mean something else.
        QVERIFY(seq > 0 && uint8_t(b[seq + 1]) < 0x80);
        b[seq + 1] = char(uint8_t(b[seq + 1]) + 1);
    }

    auto pe = open_bytes(b);
    // A damaged certificate table must not keep the image from opening.
    QVERIFY(pe);
    const SignaturesResult result = signatures::read_signatures(*pe, options("root.pem"));
    QVERIFY(result.present);
    QCOMPARE(!result.signatures.empty(), has_signature);
    // The note may be on the result or on a signature, so both are gathered before the search.
    std::string all;
    for (const auto& n : result.notes) all += n + "\n";
    for (const auto& s : result.signatures) {
        for (const auto& n : s.notes) all += n + "\n";
        // Also covers "table size", where the PKCS#7 data can still be read: a fault in the table
        // has to show in the reasons.
        QVERIFY2(s.reasons != std::vector<std::string>{verdict::kMatches}, s.verdict().c_str());
        QVERIFY(!s.reasons.empty());
    }
    QVERIFY2(QString::fromStdString(all).contains(note), all.c_str());
    // In the other rows a note must give the table's offset, with upper-case digits behind a
    // lower-case prefix. toUpper() changes the prefix too, so it is put back: 0x5a00 becomes
    // 0X5A00 and then 0x5A00.
    if (edit != "table offset" && edit != "short table" && edit != "type")
        QVERIFY2(QString::fromStdString(all).contains(QString("0x%1").arg(table, 0, 16).toUpper().replace("0X", "0x")),
                 all.c_str());
}

void TestSignatures::image_bytes_and_open_file_agree() {
    if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
    const QByteArray b = read_file(path("nested.exe"));
    auto pe = open_bytes(b);
    QVERIFY(pe);
    const auto from_file = signatures::read_signatures(*pe, options("root.pem"));
    // The file is closed before the second read, so that overload has to work from the bytes it is
    // given.
    pe->close();
    const auto from_bytes = signatures::read_signatures(*pe, reinterpret_cast<const uint8_t*>(b.constData()),
                                                        uint64_t(b.size()), options("root.pem"));
    // Both the primary and the nested signature must be found; this also keeps the loop below from
    // passing with nothing to compare.
    QCOMPARE(from_bytes.signatures.size(), size_t(2));
    QCOMPARE(from_file.signatures.size(), from_bytes.signatures.size());
    for (size_t i = 0; i < from_bytes.signatures.size(); ++i) {
        QCOMPARE(from_file.signatures[i].computed_digest, from_bytes.signatures[i].computed_digest);
        QCOMPARE(from_file.signatures[i].verdict(), std::string(verdict::kMatches));
        QCOMPARE(from_bytes.signatures[i].verdict(), std::string(verdict::kMatches));
    }
}

void TestSignatures::digests_computed_apart_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("algorithms");
    QTest::addColumn<QString>("left_out");  // an algorithm whose digest is not handed over, or none
    QTest::newRow("SHA-256") << "signed.exe" << QStringList{"SHA-256"} << "";
    QTest::newRow("SHA-1 and a nested SHA-256") << "nested.exe" << QStringList{"SHA-1", "SHA-256"} << "";
    QTest::newRow("patched") << "patched.exe" << QStringList{"SHA-256"} << "";
    // Leaves out the primary signature's digest while the nested one still gets its own, so the
    // two must be settled independently.
    QTest::newRow("SHA-1 digest missing") << "nested.exe" << QStringList{"SHA-1", "SHA-256"} << "SHA-1";
}

// The two halves with digests computed by the caller, fed in uneven pieces
// as a pass over the file feeds them, give what the reader gives on its
// own; a digest not handed over is not computed and never a match.
void TestSignatures::digests_computed_apart() {
    if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
    QFETCH(QString, file);
    QFETCH(QStringList, algorithms);
    QFETCH(QString, left_out);
    const QByteArray b = read_file(path(file));
    const auto* data = reinterpret_cast<const uint8_t*>(b.constData());
    const uint64_t size = uint64_t(b.size());
    auto pe = open_bytes(b);
    QVERIFY(pe);
    // The reference: the reader computes the digests itself from the same bytes and options.
    const SignaturesResult whole = signatures::read_signatures(*pe, data, size, options("root.pem"));

    // The first half reads the signatures but leaves the computed digest and the reasons empty,
    // which is how an unsettled signature can be told from a judged one.
    SignaturesResult halves = signatures::read_signatures_without_digests(*pe, data, size, options("root.pem"));
    QCOMPARE(halves.signatures.size(), whole.signatures.size());
    for (const auto& s : halves.signatures) {
        QVERIFY(!s.computed_digest);
        QVERIFY(s.reasons.empty());
    }
    QStringList needed;
    for (const std::string& a : signatures::image_digest_algorithms(halves)) needed << QString::fromStdString(a);
    // The ordered comparison fixes the list as one name per digest needed, the primary signature's
    // first.
    QCOMPARE(needed, algorithms);

    std::vector<std::string> wanted;
    for (const QString& a : algorithms)
        if (a != left_out) wanted.push_back(a.toStdString());
    wanted.push_back(wanted.front());  // a repeat is computed once
    wanted.push_back("1.2.3.4");       // not a digest algorithm: left out
    // The digester is told which ranges the Authenticode digest leaves out. update() gets no
    // offsets, so the pieces must be fed in file order and without gaps for those ranges to line
    // up.
    signatures::ImageDigester digester(wanted, pecoff::authenticode_excluded_ranges(*pe, size));
    // The pieces grow as 1, 5, 13, 29 and 61 bytes, so their borders fall at 1, 6, 19 and 48,
    // without regard to the excluded ranges. `at` moves on by the old size before the next is set.
    for (uint64_t at = 0, piece = 1; at < size; at += piece, piece = piece * 2 + 3)
        digester.update(data + at, size_t(std::min<uint64_t>(piece, size - at)));
    const signatures::ImageDigests digests = digester.finish();
    // For nested.exe four names go in, SHA-1, SHA-256, the repeated SHA-1 and the unknown one, and
    // two digests come out. With SHA-1 left out just one does.
    QCOMPARE(int(digests.size()), int(algorithms.size() - (left_out.isEmpty() ? 0 : 1)));
    // The second half writes the digests and reasons into `halves`, with the same options as the
    // reference, so that trust and time are judged alike.
    signatures::settle_signatures(halves, digests, options("root.pem"));

    for (size_t i = 0; i < whole.signatures.size(); ++i) {
        const auto& a = halves.signatures[i];
        const auto& w = whole.signatures[i];
        if (QString::fromStdString(a.digest_algorithm) == left_out) {
            QVERIFY(!a.computed_digest);
            QVERIFY(!a.digest_matches);
            // The differing digest must be the first reason, whatever else is found.
            QCOMPARE(a.reasons.front(), std::string(verdict::kDigestDiffers));
            continue;
        }
        QCOMPARE(a.computed_digest, w.computed_digest);
        QCOMPARE(a.digest_matches, w.digest_matches);
        QCOMPARE(a.verdict(), w.verdict());
    }
}

void TestSignatures::table_layout_data() {
    QTest::addColumn<QString>("edit");
    QTest::addColumn<int>("entries");  // signatures read, one per entry
    QTest::addColumn<QString>("note");
    QTest::newRow("a second entry after the first") << "second entry" << 2 << "";
    QTest::newRow("an unknown revision") << "revision" << 1 << "has revision 0x300, not 0x200";
}

// Entries that are whole and signed keep their verdicts; what is unusual
// about the table is said in a note.
void TestSignatures::table_layout() {
    if (!skip_.isEmpty()) QSKIP(qPrintable(skip_));
    QFETCH(QString, edit);
    QFETCH(int, entries);
    QFETCH(QString, note);

    QByteArray b = read_file(path("signed.exe"));
    const qsizetype entry = security_entry(b);
    const uint32_t table = le32(b, entry);
    const uint32_t size = le32(b, entry + 4);
    // The table must end exactly at the end of the file, or bytes appended below would not
    // continue it.
    QCOMPARE(qsizetype(table + size), b.size());
    if (edit == "second entry") {
        // Copies the whole entry with its padding, so the second starts on an 8-byte border, and
        // the directory's size is doubled to take it in.
        b += b.mid(table, size);
        put32(b, entry + 4, size * 2);
    }
    // The high byte of the 16-bit revision: 00 02 becomes 00 03, read as 0x300. The table is
    // outside the image digest, so the verdict stays a match.
    if (edit == "revision") b[table + 5] = 0x03;

    auto pe = open_bytes(b);
    QVERIFY(pe);
    const SignaturesResult result = signatures::read_signatures(*pe, options("root.pem"));
    QCOMPARE(int(result.signatures.size()), entries);
    for (int i = 0; i < entries; ++i) {
        const auto& s = result.signatures[size_t(i)];
        QCOMPARE(s.table_entry, size_t(i));
        // Entry 0 lies at the table's start and entry 1 `size` bytes later, the length of one
        // padded entry.
        QCOMPARE(s.entry_offset, uint64_t(table) + uint64_t(i) * size);
        QCOMPARE(s.verdict(), std::string(verdict::kMatches));
    }
    std::string all;
    for (const auto& n : result.notes) all += n + "\n";
    // A row without an expected note demands that there be none, so a proper second entry must not
    // be remarked on.
    if (note.isEmpty())
        QVERIFY2(all.empty(), all.c_str());
    else
        QVERIFY2(QString::fromStdString(all).contains(note), all.c_str());
}

QTEST_GUILESS_MAIN(TestSignatures)
#include "test_signatures.moc"
