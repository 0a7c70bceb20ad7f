#pragma once

#include <QString>

// The one setting of the program, the NoConvert folder, kept in conf.xml
// in the working directory. Nothing is cached: every call uses the file.
class NoConvertDir {
public:
    static const QString default_way;   // "conf.xml"

    // The stored folder, or empty text when there is none or the file is
    // unreadable. Never throws.
    static QString get_no_convert();
    // Creates the folder if nothing stands at `new_path`, then replaces
    // conf.xml atomically. On failure prints one line, leaves conf.xml as it
    // was and returns false.
    static bool set_no_convert(const QString& new_path);
};
