// The certificate table's signatures, read with OpenSSL: each entry's PKCS#7
// SignedData, the SpcIndirectDataContent it signs, the signer info and its
// attributes, the nested signatures and the counter-signatures in its
// unsigned attributes. The image digests are computed in one pass over the
// file for every algorithm the signatures use.
#include "signatures/signatures.h"

#include <openssl/asn1.h>
#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/ts.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>

#include "pecoff/authenticode_ranges.h"
#include "pecoff/pe_file.h"
#include "signatures/der.h"

namespace signatures {

// Joins the reasons in the order decide() added them. decide() leaves at least one, so the line is
// empty only for a signature that has not been settled.
std::string Signature::verdict() const {
    std::string line;
    for (const auto& r : reasons) {
        if (!line.empty()) line += "; ";
        line += r;
    }
    return line;
}

namespace {

// Nested signatures followed below an entry's own signature.
constexpr unsigned kMaxNesting = 4;
// Signatures kept per certificate entry, nested ones included.
constexpr size_t kMaxSignaturesPerEntry = 64;

constexpr uint16_t kCertTypePkcsSignedData = 0x0002;
// The object identifiers are kept as dotted text; same_oid() and find_attribute() turn them into
// OpenSSL objects when they compare.
constexpr const char* kOidSpcIndirectData = "1.3.6.1.4.1.311.2.1.4";
constexpr const char* kOidSpcOpusInfo = "1.3.6.1.4.1.311.2.1.12";
constexpr const char* kOidNestedSignature = "1.3.6.1.4.1.311.2.4.1";
constexpr const char* kOidRfc3161Timestamp = "1.3.6.1.4.1.311.3.3.1";

// The free function is part of the type, so the pointer carries no extra state. unique_ptr does
// not call the deleter for a null pointer, so a failed OpenSSL allocation can be wrapped before it
// is tested.
template <typename T, void (*F)(T*)>
struct Deleter {
    void operator()(T* p) const { F(p); }
};
template <typename T, void (*F)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, F>>;

// These wrappers give Deleter a real function of type void(T*): OPENSSL_free is a macro and
// BIO_free returns an int.
void free_bytes(unsigned char* p) { OPENSSL_free(p); }
void free_bio(BIO* b) { BIO_free(b); }
// Frees the stack alone and not the certificates in it, which suits a stack that only borrows
// them.
void free_stack(STACK_OF(X509) * s) { sk_X509_free(s); }
using Pkcs7 = Owned<PKCS7, PKCS7_free>;
using SignerInfo = Owned<PKCS7_SIGNER_INFO, PKCS7_SIGNER_INFO_free>;
using Object = Owned<ASN1_OBJECT, ASN1_OBJECT_free>;
using MdCtx = Owned<EVP_MD_CTX, EVP_MD_CTX_free>;
using Store = Owned<X509_STORE, X509_STORE_free>;
using StoreCtx = Owned<X509_STORE_CTX, X509_STORE_CTX_free>;
using TstInfo = Owned<TS_TST_INFO, TS_TST_INFO_free>;
using Bytes = Owned<unsigned char, free_bytes>;
using Bio = Owned<BIO, free_bio>;

std::string hex_offset(uint64_t v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Lower-case digits, as ImageDigester::finish() writes them. settle_signatures() compares the
// signed and the computed digest as text, so the two must keep the same form.
std::string to_hex(const unsigned char* p, size_t n) {
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(n * 2);
    for (size_t i = 0; i < n; ++i) {
        s += digits[p[i] >> 4];
        s += digits[p[i] & 15];
    }
    return s;
}

// Days from 1970-01-01 to a civil date (proleptic Gregorian).
int64_t days_from_civil(int64_t y, unsigned m, unsigned d) {
    // The year is counted from March, which puts the leap day at its end. For 1970-01-01 y becomes
    // 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 is 719468, so the result
    // is 0.
    y -= m <= 2;
    // Division truncates toward zero, so negative years are shifted first to round down; yoe then
    // stays within 0 to 399.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    // The month becomes 0 for March up to 11 for February. The -3 is converted to unsigned and
    // wraps, which still gives the right sum for m above 2.
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

// One moment in two forms: text for display and seconds since 1970-01-01 UTC for comparisons.
struct TimeValue {
    std::string text;
    int64_t seconds = 0;
};

std::optional<TimeValue> time_value(const ASN1_TIME* t) {
    std::tm tm{};
    // The null test must come first: ASN1_TIME_to_tm takes a null time to mean the current time,
    // which would turn a missing date into today's.
    if (!t || ASN1_TIME_to_tm(t, &tm) != 1) return std::nullopt;
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d UTC", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    TimeValue v;
    v.text = buf;
    // The seconds are worked out from the UTC fields directly, because mktime would apply the
    // local time zone. tm counts years from 1900 and months from 0, hence the two corrections.
    v.seconds = days_from_civil(tm.tm_year + 1900, unsigned(tm.tm_mon + 1), unsigned(tm.tm_mday)) * 86400 +
                tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return v;
}

std::string name_text(const X509_NAME* name) {
    if (!name) return {};
    Bio bio(BIO_new(BIO_s_mem()));
    if (!bio) return {};
    // Removing ASN1_STRFLGS_ESC_MSB leaves non-ASCII characters as UTF-8 instead of backslash
    // escapes. The RFC 2253 form prints the name's parts in reverse order, the last one first.
    X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char* data = nullptr;
    // The data pointer refers to the BIO's own buffer, so the text is copied before bio is
    // released. An empty name gives an empty string.
    const long n = BIO_get_mem_data(bio.get(), &data);
    return n > 0 ? std::string(data, size_t(n)) : std::string();
}

std::string serial_text(const ASN1_INTEGER* serial) {
    if (!serial) return {};
    Owned<BIGNUM, BN_free> bn(ASN1_INTEGER_to_BN(serial, nullptr));
    if (!bn) return {};
    // BN_bn2hex writes upper-case digits, unlike to_hex(), and allocates the string, which must go
    // back through OPENSSL_free.
    char* text = BN_bn2hex(bn.get());
    if (!text) return {};
    std::string s(text);
    OPENSSL_free(text);
    return s;
}

// Copies everything out of the certificate, so the result outlives it. x must not be null; the
// callers test it or take it from a stack. A date or key that cannot be read leaves its fields as
// they were constructed.
CertificateInfo certificate_info(X509* x) {
    CertificateInfo c;
    c.subject = name_text(X509_get_subject_name(x));
    c.issuer = name_text(X509_get_issuer_name(x));
    c.serial = serial_text(X509_get0_serialNumber(x));
    if (auto t = time_value(X509_get0_notBefore(x))) {
        c.not_before = t->text;
        c.not_before_time = t->seconds;
    }
    if (auto t = time_value(X509_get0_notAfter(x))) {
        c.not_after = t->text;
        c.not_after_time = t->seconds;
    }
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // These are fingerprints over the whole encoded certificate, independent of the algorithm it
    // was signed with. n is set anew by each call.
    if (X509_digest(x, EVP_sha1(), md, &n) == 1) c.sha1 = to_hex(md, n);
    if (X509_digest(x, EVP_sha256(), md, &n) == 1) c.sha256 = to_hex(md, n);
    if (EVP_PKEY* key = X509_get0_pubkey(x)) {
        if (const char* type = EVP_PKEY_get0_type_name(key)) c.key_algorithm = type;
        c.key_bits = EVP_PKEY_get_bits(key);
    }
    return c;
}

// The six names returned here must match the table in digest_by_name() letter for letter: the
// image digests are requested and looked up again by this text. With neither a known digest nor an
// object the name is "unknown".
std::string digest_name(const EVP_MD* md, const ASN1_OBJECT* oid) {
    if (md) {
        switch (EVP_MD_get_type(md)) {
        case NID_md5: return "MD5";
        case NID_sha1: return "SHA-1";
        case NID_sha224: return "SHA-224";
        case NID_sha256: return "SHA-256";
        case NID_sha384: return "SHA-384";
        case NID_sha512: return "SHA-512";
        default: break;
        }
    }
    char buf[128];
    if (oid && OBJ_obj2txt(buf, sizeof buf, oid, 0) > 0) return buf;
    return "unknown";
}

// Digest of `data` with `md`; empty when it cannot be computed.
std::string digest_of(const EVP_MD* md, const unsigned char* data, size_t size, std::string* raw = nullptr) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int n = 0;
    // On failure raw is left untouched. Callers therefore pass an empty string and take one that
    // is still empty as "no digest", which keeps two missing values from comparing as equal.
    if (!md || EVP_Digest(data, size, out, &n, md, nullptr) != 1) return {};
    if (raw) raw->assign(reinterpret_cast<const char*>(out), n);
    return to_hex(out, n);
}

// False when either side is missing, so an absent type never counts as a match.
bool same_oid(const ASN1_OBJECT* a, const char* dotted) {
    Object b(OBJ_txt2obj(dotted, 1));
    return a && b && OBJ_cmp(a, b.get()) == 0;
}

// The first attribute of `attrs` with the OID, or null.
X509_ATTRIBUTE* find_attribute(const STACK_OF(X509_ATTRIBUTE) * attrs, const char* dotted) {
    Object oid(OBJ_txt2obj(dotted, 1));
    if (!oid) return nullptr;
    // The search starts after index -1, that is at the first attribute. The result still belongs
    // to attrs and must not be freed.
    const int i = X509at_get_attr_by_OBJ(attrs, oid.get(), -1);
    return i >= 0 ? X509at_get_attr(attrs, i) : nullptr;
}

// The string of a UTF-16BE BMPString, as UTF-8.
std::string utf8_from_bmp(const uint8_t* p, size_t n) {
    std::string out;
    // Appends one code point in one to four bytes. U+20AC takes the third branch: the top bits
    // give E2, the middle six bits 82 and the low six bits AC.
    auto put = [&](uint32_t c) {
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 0x3F));
            out += char(0x80 | ((c >> 6) & 0x3F));
            out += char(0x80 | (c & 0x3F));
        }
    };
    // Units are read in pairs of bytes, high byte first; an odd byte at the end is ignored.
    for (size_t i = 0; i + 1 < n; i += 2) {
        uint32_t c = uint32_t(p[i] << 8 | p[i + 1]);
        if (c >= 0xD800 && c < 0xDC00 && i + 3 < n) {
            const uint32_t low = uint32_t(p[i + 2] << 8 | p[i + 3]);
            if (low >= 0xDC00 && low < 0xE000) {
                // A surrogate pair is joined into one code point. D83D DE00 gives 0x10000 + (0x3D
                // << 10) + 0x200, which is 0x1F600; the extra step of i skips the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                i += 2;
            } else {
                // A high half without its low half becomes the replacement character. i is not
                // moved further, so the unit after it is still read on its own.
                c = 0xFFFD;
            }
        } else if (c >= 0xD800 && c < 0xE000) {
            // A low half on its own, or a high half with no room for another unit after it.
            c = 0xFFFD;
        }
        put(c);
    }
    return out;
}

// SpcString: [0] IMPLICIT BMPString or [1] IMPLICIT IA5String.
std::optional<std::string> spc_string(const der::Item& choice) {
    // Implicit tagging replaces the string's own tag, so the context tag is the only sign of how
    // the bytes are encoded.
    if (choice.tag == 0x80) return utf8_from_bmp(choice.value, choice.length);
    if (choice.tag == 0x81) return std::string(reinterpret_cast<const char*>(choice.value), choice.length);
    return std::nullopt;
}

// SpcSpOpusInfo: programName [0] EXPLICIT SpcString, moreInfo [1] EXPLICIT SpcLink.
void read_opus_info(const STACK_OF(X509_ATTRIBUTE) * attrs, Signature& sig) {
    // The attribute is optional, so its absence adds no note. A present one that cannot be read
    // does, and leaves the rest of the signature unaffected.
    X509_ATTRIBUTE* attr = find_attribute(attrs, kOidSpcOpusInfo);
    if (!attr) return;
    const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, 0);
    if (!value || value->type != V_ASN1_SEQUENCE) {
        sig.notes.push_back("the program name attribute is not a SEQUENCE; not read");
        return;
    }
    // OpenSSL keeps a SEQUENCE value in its encoded form with tag and length, so the outer item
    // has to be opened before its fields can be read.
    der::Reader outer(value->value.sequence->data, size_t(value->value.sequence->length));
    der::Item seq;
    if (!outer.expect(der::kSequence, seq)) {
        sig.notes.push_back("the program name attribute could not be read");
        return;
    }
    der::Reader in = der::contents(seq);
    der::Item field;
    // Both fields are optional and told apart by tag, so a missing one needs no special case.
    // Unknown tags are passed over, and the loop ends at the end of the data or at an item that is
    // not whole.
    while (in.next(field)) {
        der::Reader inner = der::contents(field);
        der::Item choice;
        // Explicit tagging wraps a complete inner item, which is read here. An empty wrapper is
        // skipped.
        if (!inner.next(choice)) continue;
        if (field.tag == 0xA0) {
            sig.program_name = spc_string(choice);
        } else if (field.tag == 0xA1) {
            if (choice.tag == 0x80) {  // url [0] IMPLICIT IA5String
                sig.program_url = std::string(reinterpret_cast<const char*>(choice.value), choice.length);
            } else if (choice.tag == 0xA2) {  // file [2] EXPLICIT SpcString
                // The string choice carries a tag of its own inside this wrapper, so one more
                // level is opened before spc_string() can tell the encoding.
                der::Reader file = der::contents(choice);
                der::Item s;
                if (file.next(s)) sig.program_url = spc_string(s);
            }
        }
    }
}

// The signer's certificate from `bag`, matched by issuer and serial.
X509* find_signer(STACK_OF(X509) * bag, const PKCS7_SIGNER_INFO* si) {
    // The returned certificate is borrowed from the bag and valid only while the bag lives. Null
    // means the signer is not in it or is not named.
    if (!bag || !si || !si->issuer_and_serial) return nullptr;
    return X509_find_by_issuer_and_serial(bag, si->issuer_and_serial->issuer, si->issuer_and_serial->serial);
}

// Both results start as false and are set only by a completed check, so an early return from
// check_signer() leaves the signer unverified.
struct SignerCheck {
    bool message_digest_matches = false;
    bool signature_verifies = false;
    std::string digest_algorithm;
};

// Checks a signer info over `content`: its messageDigest attribute against
// the digest of the content, and its signature over the signed attributes
// with `cert`'s key.
SignerCheck check_signer(const PKCS7_SIGNER_INFO* si, const unsigned char* content, size_t content_size, X509* cert,
                         const std::string& what, std::vector<std::string>& notes) {
    SignerCheck check;
    const EVP_MD* md = nullptr;
    if (si->digest_alg) md = EVP_get_digestbyobj(si->digest_alg->algorithm);
    check.digest_algorithm = digest_name(md, si->digest_alg ? si->digest_alg->algorithm : nullptr);
    if (!md) {
        notes.push_back(what + ": digest algorithm " + check.digest_algorithm + " is not supported");
        return check;
    }
    // Without signed attributes there is neither a stored digest to compare nor an encoded set to
    // verify, so both results stay false.
    if (!si->auth_attr || sk_X509_ATTRIBUTE_num(si->auth_attr) == 0) {
        notes.push_back(what + " has no signed attributes");
        return check;
    }
    // This digest ties the attributes to the content, and the signature checked below covers only
    // the attributes. Both checks are needed to tie the content to the signer's key.
    ASN1_OCTET_STRING* stored = PKCS7_digest_from_attributes(si->auth_attr);
    if (!stored) {
        notes.push_back(what + " has no messageDigest attribute");
    } else {
        std::string raw;
        digest_of(md, content, content_size, &raw);
        // The raw bytes are compared, with the lengths first so that memcmp stays inside both
        // buffers. An empty raw means the digest failed and never matches.
        check.message_digest_matches = !raw.empty() && size_t(stored->length) == raw.size() &&
                                       std::memcmp(stored->data, raw.data(), raw.size()) == 0;
    }
    // The content check above needs no certificate, so its result is kept even when the signer is
    // unknown.
    if (!cert) return check;
    EVP_PKEY* key = X509_get0_pubkey(cert);
    if (!key || !si->enc_digest) {
        notes.push_back(what + ": the signer certificate's key could not be read");
        return check;
    }
    // The signature covers the attributes encoded as a SET, not with the context tag they carry
    // inside the signer info. PKCS7_ATTR_VERIFY writes that form and keeps the order as read.
    // Starting from a null pointer makes OpenSSL allocate the buffer.
    unsigned char* encoded = nullptr;
    const int encoded_size =
        ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &encoded, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    // Owned before the size is tested, so the failure return frees it as well.
    Bytes attrs(encoded);
    if (encoded_size <= 0) {
        notes.push_back(what + ": the signed attributes could not be encoded");
        return check;
    }
    MdCtx ctx(EVP_MD_CTX_new());
    // EVP_DigestVerify returns 1 for a valid signature and zero or a negative number otherwise, so
    // only an exact 1 is accepted.
    if (ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, md, nullptr, key) == 1)
        check.signature_verifies = EVP_DigestVerify(ctx.get(), si->enc_digest->data, size_t(si->enc_digest->length),
                                                    attrs.get(), size_t(encoded_size)) == 1;
    return check;
}

std::optional<TimeValue> attribute_time(const STACK_OF(X509_ATTRIBUTE) * attrs) {
    const int i = X509at_get_attr_by_NID(attrs, NID_pkcs9_signingTime, -1);
    if (i < 0) return std::nullopt;
    const ASN1_TYPE* v = X509_ATTRIBUTE_get0_type(X509at_get_attr(attrs, i), 0);
    if (!v || (v->type != V_ASN1_UTCTIME && v->type != V_ASN1_GENERALIZEDTIME)) return std::nullopt;
    // The value is a union of pointers to the same string type. Reading utctime thus works for
    // both kinds of time, and the string's own type tells ASN1_TIME_to_tm which one it is.
    return time_value(v->value.utctime);
}

// With no certificate the authority stays empty, and timestamp_counts() then refuses the
// timestamp.
void set_authority(Timestamp& ts, X509* cert) {
    if (!cert) return;
    ts.authority = certificate_info(cert);
    ts.authority_subject = ts.authority->subject;
}

// Whether `leaf` chains to a root in `store` through `untrusted`; why not in
// `detail`. Validity in time is judged on its own (expired, timestamped), so
// the chain is built without it.
TrustState verify_chain(X509_STORE* store, X509* leaf, STACK_OF(X509) * untrusted, std::string& detail) {
    // A setup failure returns not_checked and a completed but failed check returns untrusted.
    // decide() adds a reason for the second alone. The OpenSSL error queue is emptied on each way
    // out so that later calls do not see old errors.
    StoreCtx ctx(X509_STORE_CTX_new());
    if (!ctx || X509_STORE_CTX_init(ctx.get(), store, leaf, untrusted) != 1) {
        ERR_clear_error();
        detail = "the certificate chain could not be checked";
        return TrustState::not_checked;
    }
    X509_STORE_CTX_set_flags(ctx.get(), X509_V_FLAG_NO_CHECK_TIME);
    if (X509_verify_cert(ctx.get()) == 1) {
        ERR_clear_error();
        return TrustState::trusted;
    }
    const int error = X509_STORE_CTX_get_error(ctx.get());
    // The partial chain is borrowed from ctx. Its last certificate is where the search stopped, so
    // the message names the one whose issuer is missing rather than the leaf. With no chain built,
    // the leaf stands in.
    STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx.get());
    X509* last = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, sk_X509_num(chain) - 1) : leaf;
    switch (error) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        detail = "the issuer of " + name_text(X509_get_subject_name(last)) + " (" +
                 name_text(X509_get_issuer_name(last)) + ") is not in the trust store";
        break;
    // In both cases the chain ends at a self-signed certificate that the store does not hold.
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        detail = "the root " + name_text(X509_get_subject_name(last)) + " is not in the trust store";
        break;
    default:
        detail = X509_verify_cert_error_string(error);
        break;
    }
    ERR_clear_error();
    return TrustState::untrusted;
}

// The timestamp authority's chain, through the certificates of `first` and
// `second` (the token's and the signature's bags); only with a trust store.
void check_timestamp_chain(X509_STORE* store, X509* authority, STACK_OF(X509) * first, STACK_OF(X509) * second,
                           Timestamp& ts) {
    // Without a store or an authority the trust state stays as it was, which is not the same as
    // untrusted.
    if (!store || !authority) return;
    // A stack that borrows the bags' certificates: freed, not popped and freed.
    Owned<STACK_OF(X509), free_stack> untrusted(sk_X509_new_null());
    if (!untrusted) return;
    // A bag may be null: its count is then -1 and the inner loop does not run. The
    // counter-signature case passes no second bag.
    for (STACK_OF(X509)* bag : {first, second})
        for (int i = 0; i < sk_X509_num(bag); ++i) sk_X509_push(untrusted.get(), sk_X509_value(bag, i));
    ts.trust = verify_chain(store, authority, untrusted.get(), ts.trust_detail);
    if (ts.trust == TrustState::untrusted)
        ts.notes.push_back("the timestamp authority's chain does not reach a trusted root (" + ts.trust_detail +
                           "); the timestamp does not count");
}

// A PKCS#9 counter-signature: a signer info whose messageDigest covers the
// outer signer's encrypted digest, its certificate in the outer bag.
Timestamp read_countersignature(const ASN1_STRING* der_value, const PKCS7_SIGNER_INFO* outer, STACK_OF(X509) * bag,
                                 X509_STORE* store) {
    // Problems are gathered as notes and reading goes on where it can, so a timestamp without a
    // known signer still reports its time. outer->enc_digest must not be null; read_signed_data()
    // tests it before the call.
    Timestamp ts;
    ts.kind = Timestamp::Kind::countersignature;
    // The d2i functions advance the pointer they are given, so a copy is passed and der_value
    // stays as it was.
    const unsigned char* p = der_value->data;
    SignerInfo si(d2i_PKCS7_SIGNER_INFO(nullptr, &p, der_value->length));
    if (!si) {
        ts.notes.push_back("the counter-signature (" + std::to_string(der_value->length) +
                           " bytes) could not be read");
        return ts;
    }
    X509* cert = find_signer(bag, si.get());
    set_authority(ts, cert);
    if (!cert) ts.notes.push_back("the counter-signer's certificate is not in the certificate bag");
    check_timestamp_chain(store, cert, bag, nullptr, ts);
    if (auto t = attribute_time(si->auth_attr)) {
        ts.time = t->text;
        ts.time_seconds = t->seconds;
    } else {
        ts.notes.push_back("the counter-signature has no signing time");
    }
    // The content here is the outer signature value itself, which is what binds this timestamp to
    // that signature and to no other.
    const SignerCheck check =
        check_signer(si.get(), outer->enc_digest->data, size_t(outer->enc_digest->length), cert,
                     "the counter-signature", ts.notes);
    ts.digest_algorithm = check.digest_algorithm;
    ts.verifies = check.message_digest_matches && check.signature_verifies;
    return ts;
}

// An RFC 3161 timestamp token: SignedData over a TSTInfo whose message
// imprint is the digest of the outer signer's encrypted digest.
Timestamp read_rfc3161(const ASN1_STRING* der_value, const PKCS7_SIGNER_INFO* outer, STACK_OF(X509) * outer_bag,
                       X509_STORE* store) {
    // The token is a complete SignedData with its own signer and usually its own certificates.
    // content, tst_der, si and a certificate found in it all borrow from token, so it must live
    // until the end. As with the counter-signature, outer->enc_digest must not be null.
    Timestamp ts;
    ts.kind = Timestamp::Kind::rfc3161;
    const unsigned char* p = der_value->data;
    Pkcs7 token(d2i_PKCS7(nullptr, &p, der_value->length));
    if (!token || !PKCS7_type_is_signed(token.get()) || !token->d.sign || !token->d.sign->contents) {
        ts.notes.push_back("the RFC 3161 timestamp token (" + std::to_string(der_value->length) +
                           " bytes) could not be read");
        return ts;
    }
    PKCS7* content = token->d.sign->contents;
    // The content type is tested before d.other is used, because d is a union whose valid member
    // depends on it. The TSTInfo is then held as bytes in an OCTET STRING.
    if (OBJ_obj2nid(content->type) != NID_id_smime_ct_TSTInfo || !content->d.other ||
        content->d.other->type != V_ASN1_OCTET_STRING) {
        ts.notes.push_back("the RFC 3161 timestamp token holds no TSTInfo");
        return ts;
    }
    // The encoded bytes are needed twice: parsed here for the time and imprint, and passed to
    // check_signer() below, since the token's signer signs exactly these bytes.
    const ASN1_OCTET_STRING* tst_der = content->d.other->value.octet_string;
    const unsigned char* q = tst_der->data;
    TstInfo tst(d2i_TS_TST_INFO(nullptr, &q, tst_der->length));
    if (!tst) {
        ts.notes.push_back("the timestamp token's TSTInfo could not be read");
        return ts;
    }
    if (auto t = time_value(TS_TST_INFO_get_time(tst.get()))) {
        ts.time = t->text;
        ts.time_seconds = t->seconds;
    }
    bool imprint_matches = false;
    if (TS_MSG_IMPRINT* imprint = TS_TST_INFO_get_msg_imprint(tst.get())) {
        const X509_ALGOR* algo = TS_MSG_IMPRINT_get_algo(imprint);
        const ASN1_OCTET_STRING* stored = TS_MSG_IMPRINT_get_msg(imprint);
        const EVP_MD* md = algo ? EVP_get_digestbyobj(algo->algorithm) : nullptr;
        std::string raw;
        // An unknown algorithm leaves raw empty, which the comparison below treats as no match.
        if (md) digest_of(md, outer->enc_digest->data, size_t(outer->enc_digest->length), &raw);
        imprint_matches = stored && !raw.empty() && size_t(stored->length) == raw.size() &&
                          std::memcmp(stored->data, raw.data(), raw.size()) == 0;
        if (!imprint_matches) ts.notes.push_back("the timestamp's message imprint does not match this signature");
    }
    if (sk_PKCS7_SIGNER_INFO_num(token->d.sign->signer_info) < 1) {
        ts.notes.push_back("the timestamp token has no signer");
        return ts;
    }
    PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(token->d.sign->signer_info, 0);
    // The token's own certificates come first. A token may leave its signer's certificate out, so
    // the outer signature's bag is the second choice.
    X509* cert = find_signer(token->d.sign->cert, si);
    if (!cert) cert = find_signer(outer_bag, si);
    set_authority(ts, cert);
    if (!cert) ts.notes.push_back("the timestamp signer's certificate is not in the token or the certificate bag");
    check_timestamp_chain(store, cert, token->d.sign->cert, outer_bag, ts);
    const SignerCheck check =
        check_signer(si, tst_der->data, size_t(tst_der->length), cert, "the timestamp token's signer", ts.notes);
    ts.digest_algorithm = check.digest_algorithm;
    // Three links must hold: the imprint ties the token to this signature, the messageDigest ties
    // the TSTInfo to the signed attributes, and the signature ties those to the authority's key.
    ts.verifies = imprint_matches && check.message_digest_matches && check.signature_verifies;
    return ts;
}

// A signature as read, with what the digest pass needs.
struct Pending {
    Signature sig;
    const EVP_MD* md = nullptr;
};

// Turns a certificate entry's bytes into a list of signatures, recursing into nested ones; it is
// not der::Reader, which walks single items. For each entry start_entry() comes first, then one
// read() with an empty list. The object keeps only the store and the flag for the size limit.
class Reader {
public:
    explicit Reader(X509_STORE* store) : store_(store) {}
    // Called before each certificate entry's first read().
    void start_entry() { capped_ = false; }

    // Reads the SignedData in `data` (of the certificate entry `base`
    // names) and the signatures nested in it into `out`, nested ones after
    // the one holding them.
    void read(const unsigned char* data, size_t size, const Signature& base, std::vector<Pending>& out) {
        // The limit counts the signatures already in out, so back() exists here. Each remaining
        // nested signature arrives here in turn, and capped_ keeps the note from being repeated.
        if (out.size() >= kMaxSignaturesPerEntry) {
            if (!capped_)
                out.back().sig.notes.push_back("more than " + std::to_string(kMaxSignaturesPerEntry) +
                                               " signatures in one entry; the rest is not read");
            capped_ = true;
            return;
        }
        Pending p;
        p.sig = base;
        // The number of a nested signature is its place in the entry's list, where the entry's own
        // signature is 0; it is not the nesting depth.
        const std::string where = base.nesting == 0 ? "the SignedData of certificate entry " +
                                                          std::to_string(base.table_entry) + " at offset " +
                                                          hex_offset(base.entry_offset)
                                                    : "nested signature " + std::to_string(out.size()) +
                                                          " of certificate entry " + std::to_string(base.table_entry);
        const unsigned char* cursor = data;
        // The length parameter is a long, which has 32 bits on some platforms, so larger input is
        // refused instead of being cut. It then takes the same path as data that does not parse.
        Pkcs7 p7(size <= size_t(INT32_MAX) ? d2i_PKCS7(nullptr, &cursor, long(size)) : nullptr);
        if (!p7) {
            p.sig.notes.push_back(where + " (" + std::to_string(size) + " bytes) could not be read as PKCS#7");
            // An unreadable signature still takes its place in the list, so its note reaches the
            // result.
            out.push_back(std::move(p));
            return;
        }
        // The place is kept as an index because the recursive calls below append to out and may
        // move its elements, which would break a reference. Pushing before the recursion puts the
        // holder ahead of its nested signatures.
        const size_t index = out.size();
        out.push_back(std::move(p));
        std::vector<std::string> nested_bytes;
        read_signed_data(p7.get(), where, out[index], nested_bytes);
        // The entry's own signature has nesting 0, so levels 0 to 4 are read. At level 4 the sum
        // is 5, and anything nested there is noted instead of followed.
        if (base.nesting + 1 > kMaxNesting) {
            if (!nested_bytes.empty())
                out[index].sig.notes.push_back("signatures nested deeper than " + std::to_string(kMaxNesting) +
                                               " levels are not read");
            return;
        }
        for (const auto& n : nested_bytes) {
            // The copy carries the entry's number and offset, and also notes already made about
            // the entry, such as one about missing bytes.
            Signature child = base;
            child.nesting = base.nesting + 1;
            read(reinterpret_cast<const unsigned char*>(n.data()), n.size(), child, out);
        }
    }

private:
    // Fills p from one SignedData: certificates, the signed image digest, the signer's checks,
    // then timestamps and the chain. Nested signatures are only collected into nested, so that
    // read() can apply its limits to them. Missing parts add notes, and reading stops early only
    // when there is no SignedData or no signer.
    void read_signed_data(PKCS7* p7, const std::string& where, Pending& p, std::vector<std::string>& nested) {
        Signature& sig = p.sig;
        if (!PKCS7_type_is_signed(p7) || !p7->d.sign) {
            sig.notes.push_back(where + " is not a PKCS#7 SignedData");
            return;
        }
        PKCS7_SIGNED* sd = p7->d.sign;
        for (int i = 0; i < sk_X509_num(sd->cert); ++i)
            sig.certificates.push_back(certificate_info(sk_X509_value(sd->cert, i)));

        // SpcIndirectDataContent ::= SEQUENCE { data, messageDigest DigestInfo }
        const unsigned char* content = nullptr;
        size_t content_size = 0;
        PKCS7* inner = sd->contents;
        // OpenSSL has no type of its own for this content and keeps it as a generic value in
        // d.other, so type and value are tested before the bytes are used.
        if (!inner || !same_oid(inner->type, kOidSpcIndirectData) || !inner->d.other ||
            inner->d.other->type != V_ASN1_SEQUENCE) {
            sig.notes.push_back(where + " does not hold an SpcIndirectDataContent");
        } else {
            const ASN1_STRING* s = inner->d.other->value.sequence;
            der::Reader all(s->data, size_t(s->length));
            der::Item seq, data_item, digest_info, algorithm, oid, digest;
            if (!all.expect(der::kSequence, seq)) {
                sig.notes.push_back(where + ": the SpcIndirectDataContent could not be read");
            } else {
                // The messageDigest covers the value of the SEQUENCE without its tag and length,
                // so content starts after them. It is set before the fields are read, and the
                // signer can be checked even if the DigestInfo cannot be read.
                content = seq.value;
                content_size = seq.length;
                der::Reader fields = der::contents(seq);
                der::Reader info, alg;
                // The fields are read in their fixed order, and each step depends on the one
                // before it. expect() consumes nothing on a mismatch, and ok stops the later
                // steps.
                bool ok = fields.expect(der::kSequence, data_item) && fields.expect(der::kSequence, digest_info);
                if (ok) {
                    info = der::contents(digest_info);
                    ok = info.expect(der::kSequence, algorithm) && info.expect(der::kOctetString, digest);
                }
                if (ok) {
                    alg = der::contents(algorithm);
                    ok = alg.expect(der::kOid, oid);
                }
                if (!ok) {
                    sig.notes.push_back(where + ": the DigestInfo of the SpcIndirectDataContent could not be read");
                } else {
                    const unsigned char* o = oid.start;
                    // d2i_ASN1_OBJECT expects the tag and length too, so it gets the whole item
                    // and not just its value.
                    Object obj(d2i_ASN1_OBJECT(nullptr, &o, long(oid.total)));
                    p.md = obj ? EVP_get_digestbyobj(obj.get()) : nullptr;
                    sig.digest_algorithm = digest_name(p.md, obj.get());
                    // The digest is kept even if its algorithm is unknown or its length is wrong.
                    // A wrong length cannot match later: 20 signed bytes give 40 digits, while
                    // SHA-256 gives 64.
                    sig.signed_digest = to_hex(digest.value, digest.length);
                    if (!p.md)
                        sig.notes.push_back(where + ": image digest algorithm " + sig.digest_algorithm +
                                            " is not supported; the image digest was not computed");
                    else if (size_t(EVP_MD_get_size(p.md)) != digest.length)
                        sig.notes.push_back(where + ": the signed image digest has " + std::to_string(digest.length) +
                                            " bytes, not the " + std::to_string(EVP_MD_get_size(p.md)) + " of " +
                                            sig.digest_algorithm);
                }
            }
        }

        const int signers = sk_PKCS7_SIGNER_INFO_num(sd->signer_info);
        // This return comes before readable is set and before the chain is checked, so decide()
        // has no signer to accept.
        if (signers < 1) {
            sig.notes.push_back(where + " has no signer info");
            return;
        }
        if (signers > 1)
            sig.notes.push_back(where + " has " + std::to_string(signers) + " signer infos; the first is read");
        PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(sd->signer_info, 0);
        X509* signer = find_signer(sd->cert, si);
        // A missing certificate does not end the reading: the content digest, program name and
        // timestamp do not depend on it.
        if (signer) {
            sig.signer = certificate_info(signer);
        } else {
            sig.notes.push_back(where + ": the signer's certificate (issuer " +
                                (si->issuer_and_serial ? name_text(si->issuer_and_serial->issuer) : std::string()) +
                                ", serial " +
                                (si->issuer_and_serial ? serial_text(si->issuer_and_serial->serial) : std::string()) +
                                ") is not in the certificate bag");
        }
        // Both parts are needed, because content is already set when the DigestInfo turns out to
        // be unreadable. read_without_digests() may still clear the flag for an entry that was cut
        // short.
        sig.readable = content != nullptr && !sig.signed_digest.empty();
        if (content) {
            const SignerCheck check =
                check_signer(si, content, content_size, signer, where + ": the signer info", sig.notes);
            sig.message_digest_matches = check.message_digest_matches;
            sig.signer_verifies = check.signature_verifies;
        }
        // The program name is read from the signed attributes, so the signer's signature covers
        // it.
        read_opus_info(si->auth_attr, sig);

        // Unsigned attributes: counter-signatures and nested signatures.
        for (int i = 0; i < X509at_get_attr_count(si->unauth_attr); ++i) {
            X509_ATTRIBUTE* attr = X509at_get_attr(si->unauth_attr, i);
            const ASN1_OBJECT* type = X509_ATTRIBUTE_get0_object(attr);
            // The PKCS#9 type has a number in OpenSSL, while the other two are compared by dotted
            // text. At most one of the three flags is true.
            const bool counter = OBJ_obj2nid(type) == NID_pkcs9_countersignature;
            const bool rfc3161 = same_oid(type, kOidRfc3161Timestamp);
            const bool nest = same_oid(type, kOidNestedSignature);
            if (!counter && !rfc3161 && !nest) continue;
            // An attribute holds a set of values, so one attribute can carry several nested
            // signatures.
            for (int v = 0; v < X509_ATTRIBUTE_count(attr); ++v) {
                const ASN1_TYPE* value = X509_ATTRIBUTE_get0_type(attr, v);
                if (!value || value->type != V_ASN1_SEQUENCE || !value->value.sequence) {
                    sig.notes.push_back(where + ": an unsigned attribute value is not a SEQUENCE; skipped");
                    continue;
                }
                const ASN1_STRING* s = value->value.sequence;
                // Nested signatures are all collected, but the first timestamp in stored order is
                // the one kept. That holds even if it does not verify; a later one only adds a
                // note.
                if (nest) {
                    nested.emplace_back(reinterpret_cast<const char*>(s->data), size_t(s->length));
                } else if (sig.timestamp) {
                    sig.notes.push_back(where + ": a further timestamp is not read");
                } else if (si->enc_digest) {
                    // Both readers use the outer encrypted digest as the data that was stamped,
                    // which is why it is tested first.
                    sig.timestamp = counter ? read_countersignature(s, si, sd->cert, store_)
                                             : read_rfc3161(s, si, sd->cert, store_);
                }
            }
        }
        check_chain(signer, sd->cert, sig);
    }

    void check_chain(X509* signer, STACK_OF(X509) * bag, Signature& sig) {
        // No store means that no trust check was asked for, and the trust state is left alone;
        // decide() then gives no reason about the chain.
        if (!store_ || !signer) return;
        std::string detail;
        sig.trust = verify_chain(store_, signer, bag, detail);
        // A check that could not run is a note about the reading, while a failed one explains the
        // verdict and goes to trust_detail.
        if (sig.trust == TrustState::not_checked) sig.notes.push_back(detail);
        else if (sig.trust == TrustState::untrusted) sig.trust_detail = detail;
    }

    // Borrowed, and null when no trust store is configured. The owner has to outlive this object.
    X509_STORE* store_;
    bool capped_ = false;  // this entry's signatures reached kMaxSignaturesPerEntry
};

// A timestamp stands for the signing time only when it verifies, its time
// lies inside its authority's validity and (with a trust store) the
// authority's chain reaches a trusted root.
bool timestamp_counts(const Signature& sig) {
    // The pointer-like fields are tested here before anything below reads through them.
    if (!sig.timestamp || !sig.timestamp->verifies || !sig.timestamp->time_seconds) return false;
    // Only a failed chain refuses the timestamp. With no store the state is never untrusted, so
    // verification and dates decide alone.
    if (sig.timestamp->trust == TrustState::untrusted) return false;
    const Timestamp& ts = *sig.timestamp;
    // Both ends of the validity period count as inside.
    return ts.authority && *ts.time_seconds >= ts.authority->not_before_time &&
           *ts.time_seconds <= ts.authority->not_after_time;
}

// Derives the verdict from fields set earlier, so it must run after the digests have been
// compared. The list is rebuilt from empty, and several reasons can stand side by side.
void decide(Signature& sig, const VerifyOptions& options) {
    sig.reasons.clear();
    // A signature without a signed digest is not reported as differing. It cannot be readable
    // either, so the next test reports it instead.
    if (!sig.signed_digest.empty() && !sig.digest_matches) sig.reasons.push_back(verdict::kDigestDiffers);
    if (!sig.readable || !sig.signer || !sig.signer_verifies || !sig.message_digest_matches)
        sig.reasons.push_back(verdict::kSignerFails);
    if (sig.signer) {
        // With a timestamp that counts, the certificate is judged at that moment and not at
        // options.now. If it ran out in 2020 and the timestamp is from 2019, no reason is added;
        // without the timestamp, a check in 2024 reports expiry.
        if (timestamp_counts(sig)) {
            const int64_t at = *sig.timestamp->time_seconds;
            if (at > sig.signer->not_after_time || at < sig.signer->not_before_time)
                sig.reasons.push_back(verdict::kExpiredBeforeTimestamp);
        } else if (options.now > sig.signer->not_after_time) {
            sig.reasons.push_back(verdict::kExpiredNoTimestamp);
        }
    }
    if (sig.trust == TrustState::untrusted) sig.reasons.push_back(verdict::kUntrustedChain);
    // The matching verdict is given only when no test above objected.
    if (sig.reasons.empty()) sig.reasons.push_back(verdict::kMatches);
}

// One way to read the document's bytes, from memory when image is set and through the PE file
// otherwise. Neither pointer is owned, and pe must be set when image is null.
struct Source {
    const pecoff::PEFile* pe = nullptr;
    const uint8_t* image = nullptr;
    uint64_t size = 0;
    // Up to `n` bytes at `offset`; nothing on a read failure.
    std::optional<uint64_t> read(uint64_t offset, uint64_t n, uint8_t* out) const {
        if (image) {
            // Reading at or past the end gives zero bytes, not a failure. The test also keeps size
            // - offset from wrapping below.
            if (offset >= size) return 0;
            const uint64_t k = std::min(n, size - offset);
            std::memcpy(out, image + offset, size_t(k));
            return k;
        }
        return pe->read_into(offset, n, out);
    }
};

// The image digest for every algorithm in `algorithms`, in one pass over the file.
ImageDigests image_digests(const pecoff::PEFile& pe, const Source& src, const std::vector<std::string>& algorithms,
                           std::vector<std::string>& notes) {
    // With nothing to compute, the pass over the file is skipped altogether.
    if (algorithms.empty()) return {};
    ImageDigester digester(algorithms, pecoff::authenticode_excluded_ranges(pe, src.size));
    if (src.image) {
        digester.update(src.image, size_t(src.size));
        return digester.finish();
    }
    // Blocks of at most 1 MiB keep memory use flat for large files; a smaller file gets a block of
    // its own size.
    std::vector<uint8_t> block(size_t(std::min<uint64_t>(src.size, 1 << 20)));
    uint64_t at = 0;
    while (at < src.size) {
        const auto got = src.read(at, std::min<uint64_t>(block.size(), src.size - at), block.data());
        // Short reads are accepted and continued from the new offset. A read of zero bytes has to
        // end the loop, because at would no longer advance.
        if (!got || *got == 0) {
            notes.push_back("the file could not be read at offset " + hex_offset(at) + "; no image digest computed");
            // Digests over part of the file would be misleading, so none is returned.
            // settle_signatures() then finds no entry and leaves digest_matches false.
            return {};
        }
        digester.update(block.data(), size_t(*got));
        at += *got;
    }
    return digester.finish();
}

// Trust stores are built once per set of trust options and kept for the
// process: the system's store holds a few hundred roots, too many to parse
// again for every file. A store that could not be read whole is not kept.
Store make_store(const VerifyOptions& options, std::vector<std::string>& notes) {
    if (!options.trust_store_configured()) return nullptr;
    // The key lists the options in their given order, each marked with its kind. The same files in
    // another order make a separate store.
    std::string key;
    for (const auto& f : options.trust_files) key += "file " + f + '\n';
    for (const auto& d : options.trust_directories) key += "directory " + d + '\n';
    if (options.system_default_store) key += "default\n";
    // Never destroyed, so the stores stay reachable until the process ends.
    static std::mutex mutex;
    static auto& kept = *new std::map<std::string, X509_STORE*>;
    // The lock is held while a store is built too, so two threads asking for the same options do
    // not both load it.
    std::lock_guard<std::mutex> lock(mutex);
    // The map keeps its own reference and the caller gets another. Releasing the returned Store
    // therefore does not destroy the kept one.
    if (auto it = kept.find(key); it != kept.end() && X509_STORE_up_ref(it->second) == 1) return Store(it->second);

    Store store(X509_STORE_new());
    if (!store) return nullptr;
    // The count of notes serves as the failure flag: it grows if a source below cannot be read.
    const size_t notes_before = notes.size();
    for (const auto& f : options.trust_files)
        if (X509_STORE_load_file(store.get(), f.c_str()) != 1)
            notes.push_back("trust store file " + f + " could not be read");
    for (const auto& d : options.trust_directories)
        if (X509_STORE_load_path(store.get(), d.c_str()) != 1)
            notes.push_back("trust store directory " + d + " could not be read");
    if (options.system_default_store && X509_STORE_set_default_paths(store.get()) != 1)
        notes.push_back("the default trust store could not be read");
    ERR_clear_error();
    // The extra reference belongs to the map. A store with a failed source is still returned and
    // used, but the next call with the same options tries again.
    if (notes.size() == notes_before && X509_STORE_up_ref(store.get()) == 1) kept[key] = store.get();
    return store;
}

// Checks the table's bounds, then reads each entry and gathers its signatures in table order.
// Digest comparison and verdicts are left to settle_signatures().
SignaturesResult read_without_digests(const pecoff::PEFile& pe, const Source& src, const VerifyOptions& options) {
    SignaturesResult result;
    const auto dir = pe.data_directory(pecoff::DIR_SECURITY);
    if (!dir || (dir->virtual_address == 0 && dir->size == 0)) return result;
    result.present = true;
    const uint64_t file_size = src.size;
    // For the security directory this field is a file offset and not an address in the loaded
    // image, so it is used without translation.
    const uint64_t table_start = dir->virtual_address;
    // The sum is made in 64 bits and cut to the file's size, so the later bounds tests can rely on
    // table_end lying inside the file.
    const uint64_t table_end = std::min<uint64_t>(table_start + dir->size, file_size);
    if (table_start >= file_size) {
        result.notes.push_back("the certificate table at offset " + hex_offset(table_start) +
                               " is past the end of the file (" + std::to_string(file_size) + " bytes)");
        return result;
    }
    // Remembered for the end of the loop, where it makes every signature unreadable, even one
    // whose own entry is complete.
    const bool table_cut = table_start + dir->size > file_size;
    if (table_cut)
        result.notes.push_back("the certificate table declares " + std::to_string(dir->size) + " bytes at offset " +
                               hex_offset(table_start) + "; the file holds " + std::to_string(file_size - table_start));
    if (table_start % 8)
        result.notes.push_back("the certificate table at offset " + hex_offset(table_start) +
                               " does not start on an 8-byte boundary");
    if (pe.certificates().empty())
        result.notes.push_back("the certificate table at offset " + hex_offset(table_start) + " holds no whole entry");

    // The store is made only after the early returns, so a file without a usable table does not
    // load any roots. It is declared before reader, which borrows it, and so is destroyed after
    // it.
    Store store = make_store(options, result.notes);
    Reader reader(store.get());
    std::vector<Pending> pending;
    for (size_t i = 0; i < pe.certificates().size(); ++i) {
        const pecoff::CertificateEntry& e = pe.certificates()[i];
        const std::string where = "certificate entry " + std::to_string(i) + " at offset " + hex_offset(e.file_offset);
        // The 8 bytes are the entry's header. Requiring them inside the table also keeps the
        // subtraction for room from wrapping.
        if (e.file_offset < table_start || e.file_offset + 8 > table_end) continue;
        if (e.revision != 0x0200 && e.revision != 0x0100)
            result.notes.push_back(where + " has revision " + hex_offset(e.revision) + ", not 0x200");
        if (e.certificate_type != kCertTypePkcsSignedData) {
            result.notes.push_back(where + " has type " + hex_offset(e.certificate_type) +
                                   ", not a PKCS#7 SignedData; not read");
            continue;
        }
        // The declared length includes the header, so the signature data is 8 bytes shorter. For
        // an entry at 1000 declaring 5000 bytes in a table ending at 5000, length is 4992 and room
        // 3992; the note says 4000 are held and 3992 are read.
        uint64_t length = e.length - 8;
        const uint64_t room = table_end - (e.file_offset + 8);
        Signature base;
        base.table_entry = i;
        base.entry_offset = e.file_offset;
        if (length > room) {
            // The note goes into base, so each signature read from this entry carries it.
            base.notes.push_back(where + " declares " + std::to_string(e.length) + " bytes; the " +
                                 (table_start + dir->size > file_size ? "file" : "table") + " holds " +
                                 std::to_string(room + 8));
            length = room;
        }
        std::vector<uint8_t> bytes(static_cast<size_t>(length));
        // An entry with no data skips the read and counts as read in full. The reader then reports
        // it as not being PKCS#7.
        const auto got = length ? src.read(e.file_offset + 8, length, bytes.data()) : std::optional<uint64_t>(0);
        std::vector<Pending> entry;
        if (!got || *got != length) {
            // A failed read still yields one signature, so the entry shows up in the result with
            // its note.
            Pending p;
            p.sig = base;
            p.sig.notes.push_back(where + " could not be read");
            entry.push_back(std::move(p));
        } else {
            reader.start_entry();
            reader.read(bytes.data(), bytes.size(), base, entry);
        }
        // An entry cut short by the table or the file, or in a table that
        // runs past the file, is not taken as the signature it was made as,
        // whatever its bytes still parse as.
        for (auto& p : entry) {
            if (length < e.length - 8 || table_cut) p.sig.readable = false;
            pending.push_back(std::move(p));
        }
    }
    // Malformed input leaves errors in OpenSSL's queue for this thread; they are dropped here so
    // that later, unrelated calls do not pick them up.
    ERR_clear_error();

    // Only the signature moves on. The image digest is later found by its algorithm's name, so the
    // digest pointer is no longer needed.
    for (auto& p : pending) result.signatures.push_back(std::move(p.sig));
    return result;
}

SignaturesResult read_all(const pecoff::PEFile& pe, const Source& src, const VerifyOptions& options) {
    SignaturesResult result = read_without_digests(pe, src, options);
    // The signatures are read first because they say which algorithms the file has to be hashed
    // with. A failed hashing pass adds its note to the same result.
    settle_signatures(result, image_digests(pe, src, image_digest_algorithms(result), result.notes), options);
    return result;
}

}  // namespace

// Gives each supported algorithm once, in order of first use, so the file is hashed once per
// algorithm however many signatures share it.
std::vector<std::string> image_digest_algorithms(const SignaturesResult& result) {
    std::vector<std::string> names;
    for (const Signature& sig : result.signatures)
        if (!sig.digest_algorithm.empty() && std::find(names.begin(), names.end(), sig.digest_algorithm) == names.end() &&
            digest_supported(sig.digest_algorithm))
            names.push_back(sig.digest_algorithm);
    return names;
}

// Completes a result from read_signatures_without_digests() with digests the caller computed, for
// instance with an ImageDigester over the names from image_digest_algorithms(). Earlier outcomes
// are reset first, so it can be run again with other digests or options.
void settle_signatures(SignaturesResult& result, const ImageDigests& digests, const VerifyOptions& options) {
    for (Signature& sig : result.signatures) {
        sig.computed_digest.reset();
        sig.digest_matches = false;
        // If no digest was computed, computed_digest stays empty and digest_matches false; a
        // signature that has a signed digest is then reported as differing.
        if (auto it = digests.find(sig.digest_algorithm); it != digests.end() && !sig.digest_algorithm.empty()) {
            sig.computed_digest = it->second;
            sig.digest_matches = it->second == sig.signed_digest;
        }
        decide(sig, options);
    }
}

// For callers that hash the file themselves. The verdicts are not worked out here, so
// settle_signatures() must follow before they are used.
SignaturesResult read_signatures_without_digests(const pecoff::PEFile& pe, const uint8_t* image, uint64_t size,
                                                 const VerifyOptions& options) {
    Source src;
    src.pe = &pe;
    src.image = image;
    src.size = size;
    return read_without_digests(pe, src, options);
}

SignaturesResult read_signatures(const pecoff::PEFile& pe, const VerifyOptions& options) {
    Source src;
    src.pe = &pe;
    // image stays null, so the bytes are read through pe, block by block for the digests.
    src.size = pe.file_size();
    return read_all(pe, src, options);
}

SignaturesResult read_signatures(const pecoff::PEFile& pe, const uint8_t* image, uint64_t size,
                                 const VerifyOptions& options) {
    // The bytes are used in place and not copied, so image has to stay valid for the whole call.
    // size, not the PE file's own size, sets the bounds.
    Source src;
    src.pe = &pe;
    src.image = image;
    src.size = size;
    return read_all(pe, src, options);
}

}  // namespace signatures
