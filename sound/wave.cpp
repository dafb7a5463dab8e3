#include "wave.h"

#include <cstdlib>

// Placeholder until the format table lands.
void wave_close(WaveFile *handle) {
    std::fclose(handle->file);
    std::free(handle);
}
