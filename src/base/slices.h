#pragma once

#include <QElapsedTimer>
#include <functional>

// Serves the event loop now and then during one long piece of work on the window's thread:
// step() is called for every item and calls pump once a slice of time is used up. Items
// cheaper than a look at the clock are counted in batches of steps_per_look between looks.
// pump may throw to end the work.
class Slices {
public:
    explicit Slices(std::function<void()> pump, int steps_per_look = 1);

    void step();

private:
    std::function<void()> pump;
    QElapsedTimer clock;
    int steps_per_look;
    int steps = 0;
};
