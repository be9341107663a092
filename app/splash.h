// The start-up splash screen.
#pragma once

#include <QSplashScreen>
#include <memory>

namespace lumen {

// Builds the splash (not shown), or nothing when building it fails.
std::unique_ptr<QSplashScreen> create_splash();

}  // namespace lumen
