// Product constants, resource type identifiers and the capability flags.
#pragma once

#include <QMap>
#include <QString>

namespace lumen {

inline const QString APP_NAME = QStringLiteral("LUMEN of EMBERS");
inline const QString ORG_NAME = QStringLiteral("Brackenfold Software");
inline const QString VERSION = QStringLiteral("1.0.0");

constexpr int RT_CURSOR = 1;
constexpr int RT_BITMAP = 2;
constexpr int RT_ICON = 3;
constexpr int RT_MENU = 4;
constexpr int RT_DIALOG = 5;
constexpr int RT_STRING = 6;
constexpr int RT_FONTDIR = 7;
constexpr int RT_FONT = 8;
constexpr int RT_ACCELERATOR = 9;
constexpr int RT_RCDATA = 10;
constexpr int RT_MESSAGETABLE = 11;
constexpr int RT_GROUP_CURSOR = 12;
constexpr int RT_GROUP_ICON = 14;
constexpr int RT_VERSION = 16;
constexpr int RT_DLGINCLUDE = 17;
constexpr int RT_PLUGPLAY = 19;
constexpr int RT_VXD = 20;
constexpr int RT_ANICURSOR = 21;
constexpr int RT_ANIICON = 22;
constexpr int RT_HTML = 23;
constexpr int RT_MANIFEST = 24;

// Type identifier -> display name; exactly the predefined types that have a name.
const QMap<int, QString>& RESOURCE_TYPES();

// Fixed by the build: whether Capstone and libyara were found, and whether the
// Windows resource-update interface exists (never off Windows).
#ifdef LUMEN_HAVE_CAPSTONE
constexpr bool HAS_CAPSTONE = true;
#else
constexpr bool HAS_CAPSTONE = false;
#endif
#ifdef LUMEN_HAVE_YARA
constexpr bool HAS_YARA = true;
#else
constexpr bool HAS_YARA = false;
#endif
#ifdef Q_OS_WIN
constexpr bool HAS_WIN32 = true;
#else
constexpr bool HAS_WIN32 = false;
#endif

}  // namespace lumen
