#include "platform/time_zone.h"

#include <ctime>

void set_up_time_zone()
{
    ::_tzset();
}
