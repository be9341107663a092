// The start-up splash screen.
#pragma once

#include <QSplashScreen>
#include <QStringList>
#include <memory>

namespace lumen {

// Builds the splash (not shown) over the first splash.png of the program's
// resource directories, or nothing when building it fails.
std::unique_ptr<QSplashScreen> create_splash();

// The same over the given splash.png candidates, tried in order; when none
// decodes, the painted fallback is used.
std::unique_ptr<QSplashScreen> create_splash(const QStringList& candidate_paths);

}  // namespace lumen
