/*
 * Asks Windows for the label and serial number of one mounted volume; when the query fails, a
 * default-initialised result is returned.
 */
#include "platform/volume_facts.h"

#include <windows.h>

VolumeFacts volume_facts(const QString& mounted_root)
{
    wchar_t label[MAX_PATH + 1] = {};
    // A serial of 0x1A2B003C becomes "1A2B-003C": each half is padded to four digits.
    DWORD serial = 0;
    const std::wstring root = mounted_root.toStdWString();
    if (!GetVolumeInformationW(root.c_str(), label, MAX_PATH + 1, &serial, nullptr, nullptr,
                               nullptr, 0))
        return {};
    // The volume serial number, as "dir" shows it: XXXX-XXXX.
    const QString uuid = QStringLiteral("%1-%2")
                             .arg(serial >> 16, 4, 16, QLatin1Char('0'))
                             .arg(serial & 0xFFFF, 4, 16, QLatin1Char('0'))
                             .toUpper();
    return VolumeFacts{QString::fromWCharArray(label), uuid};
}
