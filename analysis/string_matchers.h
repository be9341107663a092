// The per-string matchers of the suspicious strings: hand-written scanners,
// each one pass over the text (no regular expression, so no backtracking on
// untrusted text), tuned for precision: a string is put in a group only
// when it holds the thing itself, not something shaped a little like it.
#pragma once

#include <QString>

namespace lumen::matchers {

// "http://", "https://" or "ftp://" at a word start, then at least one
// character of a host.
bool has_url(const QString& text);
// Four dotted decimals, each 0-255 without a leading zero, the first not 0,
// not part of a longer dotted or digit run, and not a version field (the
// string names "version" before it, as manifests and version resources do,
// or the word just before it is "v", "ver", "build", "rev" or "release").
bool has_ipv4(const QString& text);
// local@domain: a local part of [A-Za-z0-9._%+-] that neither starts nor
// ends with a dot, a domain of at least two labels of [A-Za-z0-9-] (no label
// starting or ending with "-") whose last is a top-level-domain shape: 2 to
// 24 letters, or "xn--" and letters, digits and "-".
bool has_email(const QString& text);
// A hive prefix (HKEY_..., HKLM, HKCU, HKCR, HKU, HKCC) followed by "\",
// or "SOFTWARE\" or "SYSTEM\CurrentControlSet" at a word start, followed by
// a key name part; case-insensitive, any vendor.
bool has_registry_key(const QString& text);
// A drive letter ("C:\") or a UNC prefix ("\\server\"), then valid path
// characters (none of <>:"|?* or controls) making at least one name part.
bool has_windows_path(const QString& text);
// The shortest Base64 run worth listing.
constexpr int kMinBase64Length = 20;
// A run of at least kMinBase64Length Base64 characters with at most two "="
// after it, its length with the padding a multiple of 4 when padded (and
// never 1 more than one), mixing upper case, lower case and digits, and not
// a run of identifier-like words (CamelCase names, whose words average four
// or more letters).
bool has_base64(const QString& text);

}  // namespace lumen::matchers
