/*
 * Writes mono test sounds through the project's sound file layer and gives them a uniquely named
 * temporary directory that is deleted with its owning object.
 */
#include "bench_support.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

#include "wave.h"

void write_sound(const std::string &path, const std::vector<std::int16_t> &samples,
                 std::uint32_t rate, int bits, int format) {
    WaveInfo info{};
    info.rate = static_cast<std::int32_t>(rate);
    info.bits = static_cast<std::int8_t>(bits);
    info.channels = 1;
    info.length = 0;
    info.format = format;
    WaveFile *file = wave_create(path.c_str(), info);
    wave_write(file, samples.data(), static_cast<std::uint32_t>(samples.size()));
    wave_close(file);
}

ScratchDir::ScratchDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sorvenda-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so it needs a writable buffer, and path_ can only be set
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // With an error_code, a failed removal does not throw out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}
