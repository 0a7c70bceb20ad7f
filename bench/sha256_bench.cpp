// SHA-256 throughput of the platform's implementation on one core, for the
// block sizes the copy engine and common tools use: sha256_bench [MiB]
#include "copy/sha256.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char** argv)
{
    // The argument counts MiB, and the shift makes bytes of it: the default 1024 becomes
    // 1073741824. Being whole MiB, the total divides evenly by both block sizes below.
    const std::size_t total = (argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 1024) << 20;
    std::vector<unsigned char> data(1 << 20);
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<unsigned char>(i * 2654435761u >> 13);
    // 1 GiB takes 65536 blocks of 16 KiB or 1024 of 1 MiB. The small size hashes the first 16 KiB
    // of the buffer over and over, so the two digests differ.
    for (std::size_t block : {std::size_t(16) << 10, std::size_t(1) << 20}) {
        Sha256 digest;
        const auto started = std::chrono::steady_clock::now();
        for (std::size_t done = 0; done < total; done += block)
            for (std::size_t at = 0; at < block; at += data.size() < block ? data.size() : block)
                digest.add(data.data(), data.size() < block ? data.size() : block);
        // Finishing belongs to the measured time.
        const std::string hex = digest.finish();
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - started;
        std::printf("SHA-256, %zu KiB blocks: %.2f GB/s (%s...)\n", block >> 10,
                    static_cast<double>(total) / elapsed.count() / 1e9, hex.substr(0, 8).c_str());
    }
    return 0;
}
