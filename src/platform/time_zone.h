#pragma once

// Sets the process's local time zone up once. Call first thing in main(),
// before any thread starts: Qt asks the C library to set the zone up again
// at every local time it reads, which with TZ unset re-reads the zone's
// name and file each time, from every thread that reads the clock.
void set_up_time_zone();
