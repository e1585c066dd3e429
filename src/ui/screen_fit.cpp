#include "ui/screen_fit.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>
#include <QtGlobal>
#include <QtMath>
#include <algorithm>
#include <cmath>
#include <vector>

namespace screen_fit {

void enable_high_dpi()
{
    QCoreApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QCoreApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
    // 125 % and 150 % stay what they are instead of being rounded to 100 % or 200 %.
    QGuiApplication::setHighDpiScaleFactorRoundingPolicy(
        Qt::HighDpiScaleFactorRoundingPolicy::PassThrough);
}

qreal fitted_scale(const QSize &available, qreal screen_factor, const QSize &window,
                   const QMargins &frame)
{
    const qreal room_w = available.width() - frame.left() - frame.right();
    const qreal room_h = available.height() - frame.top() - frame.bottom();
    const qreal full = std::min(room_w / window.width(), room_h / window.height());
    const qreal highest = std::max(screen_factor, lowest_scale);
    if (full >= highest) return highest;
    // Whole hundredths, rounded down, so that Qt's rounding cannot add the pixel that
    // would not fit.
    const qreal fitted = std::floor(full * 100.0) / 100.0;
    return std::max({fitted, screen_factor * lowest_share, lowest_scale});
}

int fitted_height(int available_height, int window_height, int frame_height, int give)
{
    const int room = available_height - frame_height;
    return std::max(std::min(window_height, room), window_height - give);
}

namespace {

// The window's and the elastic widget's heights as designed, kept at the first fit.
const char *const full_height = "korvane_full_height";
const char *const elastic_full_height = "korvane_elastic_full_height";

void fit_into(QWidget *window, QWidget *elastic, const QScreen *screen, const QRect &available)
{
    const qreal factor = screen->devicePixelRatio();
    const QMargins frame = expected_frame(factor);
    const int frame_height = qCeil((frame.top() + frame.bottom()) / factor);
    const int window_full = window->property(full_height).toInt();
    const int elastic_full = window->property(elastic_full_height).toInt();
    // The table below keeps room for a few rows.
    const int give = std::max(0, elastic_full - 100);
    const int height = fitted_height(available.height(), window_full, frame_height, give);
    const int shorter = window_full - height;
    if (shorter <= 0 && window->height() == window_full) return;
    elastic->resize(elastic->width(), elastic_full - shorter);
    window->setFixedSize(window->width(), height);
}

}  // namespace

void fit_window_height(QWidget *window, QWidget *elastic)
{
    const QScreen *screen = window->screen();
    if (!screen) return;
    if (!window->property(full_height).isValid()) {
        window->setProperty(full_height, window->height());
        window->setProperty(elastic_full_height, elastic->height());
        // A panel that takes its strip after the start, or gives it back, changes the free
        // area: the window fits itself again, growing back as far as it was designed.
        const auto follow = [window, elastic](QScreen *s) {
            QObject::connect(s, &QScreen::availableGeometryChanged, window,
                             [window, elastic, s](const QRect &available) {
                                 if (window->screen() == s) fit_into(window, elastic, s, available);
                             });
        };
        for (QScreen *s : QGuiApplication::screens()) follow(s);
        QObject::connect(qApp, &QGuiApplication::screenAdded, window, follow);
    }
    fit_into(window, elastic, screen, screen->availableGeometry());
}

QMargins expected_frame(qreal screen_factor)
{
    const int border = qRound(4 * screen_factor);
    return QMargins(border, qRound(30 * screen_factor), border, border);
}

std::unique_ptr<QApplication> make_application(int &argc, char **argv, const QSize &window)
{
    enable_high_dpi();
    // Qt takes its own options out of argv; a second application object needs them again.
    const int given_argc = argc;
    const std::vector<char *> given_argv(argv, argv + argc + 1);
    auto app = std::make_unique<QApplication>(argc, argv);
    if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR")) return app;
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) return app;

    const qreal factor = screen->devicePixelRatio();
    const QSize available = screen->availableGeometry().size() * factor;
    const qreal scale = fitted_scale(available, factor, window, expected_frame(factor));
    if (qFuzzyCompare(scale, factor)) return app;

    // Qt reads its scale only while an application object is made: make it again.
    app.reset();
    qputenv("QT_SCALE_FACTOR", QByteArray::number(scale / factor, 'f', 6));
    argc = given_argc;
    std::copy(given_argv.begin(), given_argv.end(), argv);
    app = std::make_unique<QApplication>(argc, argv);
    // Programs started from here (a browser for a link) scale on their own.
    qunsetenv("QT_SCALE_FACTOR");
    return app;
}

QPoint placed_inside(const QRect &frame, const QRect &available)
{
    const auto clamp = [](int start, int size, int lowest, int room) {
        const int highest = lowest + room - size;
        return std::max(lowest, std::min(start, highest));
    };
    return QPoint(clamp(frame.x(), frame.width(), available.x(), available.width()),
                  clamp(frame.y(), frame.height(), available.y(), available.height()));
}

}  // namespace screen_fit
