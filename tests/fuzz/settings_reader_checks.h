#pragma once

#include "no_convert_dir.h"

#include <QByteArray>
#include <QString>

// What must hold for any settings file content; the fuzzer and the seed
// corpus test both use it. Returns the first broken property, or nullptr.
inline const char* broken_settings_property(const QByteArray& content)
{
    // Reading yields a text and never expands the input.
    const QString read = NoConvertDir::from_xml(content);
    if (read.size() > content.size())
        return "the text read is longer than the file";

    // The same bytes taken as a path are written as ASCII and read back whole.
    const QString path = QString::fromUtf8(content);
    const std::optional<QByteArray> written = NoConvertDir::to_xml(path);
    if (!written)
        return nullptr;
    for (char byte : *written) {
        if (static_cast<unsigned char>(byte) >= 0x80)
            return "the written form is not ASCII";
    }
    if (NoConvertDir::from_xml(*written) != path)
        return "the written path does not read back";
    return nullptr;
}
