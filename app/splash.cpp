#include "app/splash.h"

namespace lumen {

std::unique_ptr<QSplashScreen> create_splash() { return nullptr; }

}  // namespace lumen
