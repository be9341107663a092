#include <QApplication>
#include <QThread>

#include "app/lumen_window.h"
#include "app/splash.h"
#include "model/constants.h"

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(lumen::APP_NAME);
    QApplication::setOrganizationName(lumen::ORG_NAME);

    std::unique_ptr<QSplashScreen> splash = lumen::create_splash();
    if (splash) {
        splash->show();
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
