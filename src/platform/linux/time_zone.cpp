#include "platform/time_zone.h"

#include <cstdlib>
#include <ctime>

void set_up_time_zone()
{
    // With TZ unset glibc takes /etc/localtime, and frees and copies that
    // name again at each set-up; naming the same file once makes the later
    // set-ups a comparison only. A TZ already given is left as it is.
    ::setenv("TZ", ":/etc/localtime", 0);
    ::tzset();
}
