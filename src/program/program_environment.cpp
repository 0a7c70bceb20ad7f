#include "program/program_environment.h"

CoreEnvironment program_environment(bool verify_copies)
{
    CoreEnvironment env = system_environment();
    env.verify_copies = verify_copies;
    return env;
}
