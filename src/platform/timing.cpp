/*
 * Caps the listed delays: with a step of 500 ms, poll falls to 500 and catalog_read stays 300.
 */
#include "platform/timing.h"

#include <algorithm>

Timing Timing::scaled_to(Duration step)
{
    Timing t;
    for (Duration* d : {&t.poll, &t.settle, &t.copy_wait, &t.tick, &t.blink, &t.exit_wait,
                         &t.mount_retry, &t.mount_retry_most, &t.catalog_read,
                         &t.replica_retry, &t.replica_retry_most})
        *d = std::min(*d, step);
    return t;
}
