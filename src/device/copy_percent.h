#pragma once

// Files handled in percent: the quotient in double precision times 100,
// truncated toward zero, so 29 of 100 give 28.
inline int percent_of(int file_number, int file_count)
{
    return static_cast<int>(static_cast<double>(file_number) / static_cast<double>(file_count)
                            * 100.0);
}

// The percent to show after a file while the copy runs, or -1 to keep the
// one shown. 100 is never shown here: only the end of a complete, durable
// copy of the right drive sets it (and a tree that grew since the count
// would pass it).
inline int running_percent(int file_number, int file_count)
{
    const int percent = percent_of(file_number, file_count);
    return percent < 100 ? percent : -1;
}
