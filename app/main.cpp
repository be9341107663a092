/*
 * Sets the memory policy first, then creates the application object that the tables, splash and
 * window come after, and ends in the event loop.
 */
#include <QApplication>
#include <QThread>

#include "app/data_tables.h"
#include "app/lumen_window.h"
#include "app/memory_policy.h"
#include "app/splash.h"
#include "core/constants.h"

int main(int argc, char* argv[]) {
    lumen::return_large_blocks_when_freed();
    QApplication app(argc, argv);
    QApplication::setApplicationName(lumen::APP_NAME);
    QApplication::setOrganizationName(lumen::ORG_NAME);
    lumen::load_data_tables();

    std::unique_ptr<QSplashScreen> splash = lumen::create_splash();
    if (splash) {
        splash->show();
        // The event loop isn't running yet; without this the splash could stay unpainted while the
        // window is built.
        QApplication::processEvents();
    }

    lumen::LumenWindow window;

    if (splash) {
        QThread::sleep(1);
        splash->finish(&window);
    }

    window.show();
    return QApplication::exec();
}
