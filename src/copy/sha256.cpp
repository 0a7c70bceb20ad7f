/*
 * Feeds runs of zero bytes to the hash and turns raw bytes into hex text.
 */
#include "copy/sha256.h"

#include <QByteArray>

#include <algorithm>

namespace {

constexpr std::size_t ZERO_BLOCK = 64 * 1024;

}  // namespace

void Sha256::add_zeros(std::uint64_t count)
{
    static const unsigned char zeros[ZERO_BLOCK] = {};
    while (count > 0) {
        // 150000 zeros go in as 65536, 65536 and 18928 bytes; a count of 0 adds nothing.
        const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(count, ZERO_BLOCK));
        add(zeros, part);
        count -= part;
    }
}

std::string hex_of(const unsigned char* bytes, std::size_t size)
{
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes), static_cast<int>(size))
        .toHex()
        .toStdString();
}
