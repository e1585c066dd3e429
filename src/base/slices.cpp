#include "base/slices.h"

#include <utility>

namespace {

// Well under the 100 ms a user notices, and long enough that pumping costs little.
constexpr int slice_ms = 20;

}  // namespace

Slices::Slices(std::function<void()> pump, int steps_per_look)
    : pump(std::move(pump)), steps_per_look(steps_per_look)
{
    clock.start();
}

void Slices::step()
{
    if (!pump || ++steps < steps_per_look) return;
    steps = 0;
    if (clock.elapsed() < slice_ms) return;
    pump();
    clock.restart();
}
