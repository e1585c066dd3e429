/*
 * Hands out copies of one shared Limits, which setting replaces whole.
 */
#include "net/limits.h"

namespace net {

namespace {

Limits &current_limits()
{
    // Built with its defaults on first use.
    static Limits l;
    return l;
}

}  // namespace

Limits limits() { return current_limits(); }

void set_limits(const Limits &l) { current_limits() = l; }

}  // namespace net
