// A program of its own that vocodes through the installed Sorvenda engine:
//     embed MODULATOR CARRIER OUTPUT
// at the default settings of sorvenda-cli, so that both write the same bytes.
#include <cstdio>

#include <sorvenda/file_run.h>

int main(int argc, char **argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s MODULATOR CARRIER OUTPUT\n", argv[0]);
        return 2;
    }
    VocoderFileRequest request; // the defaults: 67 ms windows, 50 % overlap, 16 bands, Normalize
    request.modulator = argv[1];
    request.carrier = argv[2];
    request.output = argv[3];
    VocoderFileResult result;
    if (!vocode_run_file(request, result)) {
        // Nothing is left beside OUTPUT, and an existing OUTPUT keeps what it held.
        std::fprintf(stderr, "embed: %s\n", result.message.c_str());
        return 1;
    }
    std::printf("wrote %llu samples at %u Hz\n", static_cast<unsigned long long>(result.samples),
                result.rate);
    return 0;
}
