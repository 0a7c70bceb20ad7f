#pragma once

// Files handled in percent: the quotient in double precision times 100,
// truncated toward zero, so 29 of 100 give 28.
inline int percent_of(int file_number, int file_count)
{
    return static_cast<int>(static_cast<double>(file_number) / static_cast<double>(file_count)
                            * 100.0);
}
