/*
 * Gives every thread the one shared counter block, built on first use.
 */
#include "base/PlayerCounters.h"

PlayerCounters& Counters() {
    static PlayerCounters counters;
    return counters;
}
