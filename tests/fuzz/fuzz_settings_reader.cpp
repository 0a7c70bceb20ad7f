// libFuzzer entry: feeds arbitrary bytes to the settings reader and writer.
#include "settings_reader_checks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), static_cast<int>(size));
    if (const char* broken = broken_settings_property(content)) {
        std::printf("%s\n", broken);
        std::fflush(stdout);
        std::abort();
    }
    return 0;
}
