/*
 * Paints the start-up picture in memory and wraps it in a splash window. The overload without
 * arguments passes the candidate paths to the other, which takes a decoded background or a dark
 * canvas, draws the matching texts with one painter and converts the result to a pixmap. The
 * application object must exist first, because fonts and pixmaps need it.
 */
#include "app/splash.h"

#include <QFileInfo>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <optional>

#include "app/resource_paths.h"
#include "core/constants.h"
#include "core/diagnostic.h"

namespace lumen {
namespace {

constexpr int SPLASH_WIDTH = 800;
constexpr int SPLASH_HEIGHT = 600;

// The full-width band of `image` from y = top to y = bottom.
QRect band(const QImage& image, int top, int bottom) {
    // QRect counts its bottom row as inside, so top 40 and bottom 100 give 61 rows. Left and right
    // stay those of the image, which is what centres the text across it.
    QRect rect = image.rect();
    rect.setTop(top);
    rect.setBottom(bottom);
    return rect;
}

void draw_centred(QPainter& painter, const QRect& rect, const QFont& font, const QColor& colour,
                  const QString& text) {
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter, text);
}

// First candidate that exists and decodes, fitted into 800x600 and in a
// format QPainter can draw on (a palette PNG decodes to one it cannot).
std::optional<QImage> load_background(const QStringList& candidate_paths) {
    for (const QString& path : candidate_paths) {
        if (!QFileInfo::exists(path)) continue;
        QImage image(path);
        if (image.isNull()) continue;
        print_diagnostic(QStringLiteral("✓ Loaded splash from: %1").arg(path));
        // Keeping the aspect ratio can leave one side short: 1600x900 becomes 800x450, and a small
        // 400x400 grows to 600x600. Code that draws on the result must use the image's own size,
        // not the constants.
        if (image.width() != SPLASH_WIDTH || image.height() != SPLASH_HEIGHT) {
            image = image.scaled(SPLASH_WIDTH, SPLASH_HEIGHT, Qt::KeepAspectRatio,
                                 Qt::SmoothTransformation);
        }
        return image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    return std::nullopt;
}

void draw_over_background(QPainter& painter, const QImage& image) {
    const QColor white(255, 255, 255);
    draw_centred(painter, band(image, 40, 100), QFont(QStringLiteral("Courier"), 38, QFont::Bold),
                 white, APP_NAME);
    // Measured up from the image's real bottom edge, so the line stays inside a scaled picture:
    // rows 500 to 550 at a height of 600, 350 to 400 at 450.
    draw_centred(painter, band(image, image.height() - 100, image.height() - 50),
                 QFont(QStringLiteral("Courier"), 14, QFont::Bold), white, ORG_NAME);
}

void draw_fallback(QPainter& painter, const QImage& image) {
    static const char* const SKULL[] = {
        "        ___________      ",
        "       /           \\    ",
        "      |  O       O  |   ",
        "      |      ^      |   ",
        "      |   \\_____/   |   ",
        "       \\_         _/    ",
        "         |_______|      ",
    };
    const QColor white(255, 255, 255);
    const QColor green(0, 255, 0);

    painter.setPen(QPen(green, 3));
    // Fixed coordinates work here because the fallback canvas is 800x600 in every case; the frame
    // keeps 5 pixels from each edge. A change to the splash size has to be carried over to these
    // numbers.
    painter.drawRect(5, 5, 790, 590);

    const QFont title(QStringLiteral("Courier"), 48, QFont::Bold);
    draw_centred(painter, band(image, 100, 180), title, white, QStringLiteral("LUMEN"));
    draw_centred(painter, band(image, 180, 260), title, white, QStringLiteral("OF EMBERS"));

    painter.setFont(QFont(QStringLiteral("Courier"), 12));
    painter.setPen(green);
    // The point is the left end of the text's baseline, so the seven rows sit at y = 300, 320 and
    // so on to 420. The loop bound must match the number of strings in SKULL.
    for (int i = 0; i < 7; ++i) painter.drawText(QPoint(280, 300 + 20 * i), QString::fromLatin1(SKULL[i]));

    const int h = image.height();
    draw_centred(painter, band(image, h - 80, h - 40),
                 QFont(QStringLiteral("Courier"), 16, QFont::Bold), white, ORG_NAME);
    draw_centred(painter, band(image, h - 30, h - 10), QFont(QStringLiteral("Courier"), 10),
                 white, QStringLiteral("v1.0 - Loading..."));
}

}  // namespace

std::unique_ptr<QSplashScreen> create_splash() {
    return create_splash(resource_candidates(QStringLiteral("splash.png")));
}

std::unique_ptr<QSplashScreen> create_splash(const QStringList& candidate_paths) {
    std::optional<QImage> background = load_background(candidate_paths);
    if (!background) print_diagnostic(QStringLiteral("⚠ splash.png not found, creating fallback splash"));

    QImage image = background ? *background
                              : QImage(SPLASH_WIDTH, SPLASH_HEIGHT, QImage::Format_RGB32);
    // A new QImage starts with uninitialised pixels, so the canvas has to be filled before
    // anything is drawn on it.
    if (!background) image.fill(QColor(10, 10, 10));

    QPainter painter(&image);
    // Painting can't begin on a null image, for instance when its memory couldn't be allocated.
    // The caller gets a null pointer and has to go on without a splash.
    if (!painter.isActive()) {
        print_diagnostic(QStringLiteral("Splash error: cannot paint on a %1x%2 image")
                       .arg(image.width())
                       .arg(image.height()));
        return nullptr;
    }
    if (background) {
        draw_over_background(painter, image);
    } else {
        draw_fallback(painter, image);
    }
    // Painting is ended before the pixmap is made, so that the finished image is converted with no
    // painter still open on it.
    painter.end();

    return std::make_unique<QSplashScreen>(QPixmap::fromImage(image), Qt::WindowStaysOnTopHint);
}

}  // namespace lumen
