#pragma once

#include <QString>

// The NoConvert path check: not empty, and the last '/'-separated
// component is exactly "NoConvert".
inline bool passes_no_convert_check(const QString& path)
{
    return !path.isEmpty() && path.section(QLatin1Char('/'), -1) == QLatin1String("NoConvert");
}
