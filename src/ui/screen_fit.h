#pragma once

#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QSize>
#include <memory>

class QApplication;
class QWidget;

// How the program's windows meet the screen: scaled with it, shrunk to fit a small one,
// and kept inside its free area.
namespace screen_fit {

// A window is never shrunk below this share of the screen's own factor, nor below one
// device pixel per logical pixel: Qt 5's widgets are drawn in pieces below that.
constexpr qreal lowest_share = 0.75;
constexpr qreal lowest_scale = 1.0;

// Qt's scaling with the screen's factor, fractional factors included. Must run before the
// application object exists.
void enable_high_dpi();

// Device pixels per logical pixel at which `window` (logical pixels) with its `frame`
// (device pixels) fits into `available` (device pixels): the screen's factor where that
// fits, else just low enough, but never below lowest_share of the factor or lowest_scale.
qreal fitted_scale(const QSize &available, qreal screen_factor, const QSize &window,
                   const QMargins &frame);

// What a desktop's title bar and borders take, in device pixels, before there is a frame
// to measure; desktops draw them larger on a scaled screen.
QMargins expected_frame(qreal screen_factor);

// The application object, with Qt's scaling on and its scale lowered where a window of
// `window` logical pixels would not fit the primary screen's free area. A scale the user
// set through QT_SCALE_FACTOR is left as it is.
std::unique_ptr<QApplication> make_application(int &argc, char **argv, const QSize &window);

// Height for a window of `window_height` (logical pixels) whose `frame_height` must fit in
// `available_height` as well; it gives up at most `give` pixels.
int fitted_height(int available_height, int window_height, int frame_height, int give);

// Where the scale alone cannot make the window fit (a 100 % screen cannot go lower), the
// window gives up height from `elastic`, a widget whose layout takes any height, keeping
// everything below it (the status line) on screen. From then on the window fits itself
// again whenever its screen's free area changes.
void fit_window_height(QWidget *window, QWidget *elastic);

// Where `frame` goes when it is moved, not resized, into `available`; a frame larger than
// `available` keeps its top and left edges on it.
QPoint placed_inside(const QRect &frame, const QRect &available);

}  // namespace screen_fit
