// sorvenda-cli's output for inputs that libsndfile converts and for carriers of a few samples in
// every kind of file, compared byte for byte with what the program wrote before converted inputs
// were decoded once, rewound by seeking and short carriers kept in memory: the checksums below
// are those outputs', made by the program of commit fbc4bef at 1 and at 8 threads (the same
// bytes at both). Nothing in how the inputs are read may move a byte. A fixture made anew by its
// script needs its rows' checksums made anew.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_support.h"

namespace {

// Runs the command-line program as a child process on each row of a table and compares a hash of
// the file it writes with the hash kept in that row. A row goes in as two input files and a string
// of options. The test turns these into an argument list, runs the program in a temporary
// directory at one thread and then at eight, and hashes the output after each run. Both runs are
// held to the same checksum, so a difference between thread counts fails as surely as a change in
// the sound. Cases share nothing but the constants here, and each gets a readable name built from
// its row, so one can be picked out and run alone.
const std::string FIXTURES = SORVENDA_SOURCE_DIR "/tests/fixtures/";

// One row of the table. The rows are filled in by position and the four fields have the same type,
// so two values in the wrong order still compile and show up as a failing run or checksum. The
// pointers refer to string literals, which live as long as the program, so GoogleTest may copy a
// row freely.
struct IdentityCase {
    // Both input paths are appended to FIXTURES, which ends in a slash. A path may climb out of
    // that folder: "../../examples/carrier.wav" becomes tests/fixtures/../../examples/carrier.wav,
    // the examples folder at the top of the source tree.
    const char *modulator; // in tests/fixtures
    const char *carrier;
    // The split is on white space alone, with no quoting, so an option whose value held a space
    // would reach the program as two arguments. "--window-ms=500 --overlap=99" gives two arguments
    // and "" gives none.
    const char *options;  // separated by spaces
    // Compared as text, so it must be spelt as fnv1a spells it: 16 lower-case hexadecimal digits
    // with leading zeros kept, as in "0007a0da159c9340". Rows may share a checksum where different
    // containers lead to the same output, as sndfile_sowt.aifc and sndfile_16.w64 do.
    const char *checksum; // FNV-1a, 64 bits, of the output file
};

// GoogleTest finds this by argument-dependent lookup when it prints a case's parameter, so it has
// to stay in the namespace of IdentityCase. Without it a failing case would be described by the
// raw bytes of the struct, which are pointers and tell nothing. The checksum is left out, since
// the failed comparison prints it.
void PrintTo(const IdentityCase &c, std::ostream *os) {
    *os << c.modulator << " " << c.carrier << " " << c.options;
}

// Folds the bytes one by one into a 64-bit number and returns it as 16 hexadecimal digits. The
// order of the bytes counts, as does each of their values, header included. A vector without bytes
// gives the starting value itself, "cbf29ce484222325", and the single byte 'a' gives
// "af63dc4c8601ec8c", which is a quick check after touching this function.
std::string fnv1a(const std::vector<std::uint8_t> &bytes) {
    // The standard FNV starting value for 64 bits. Another start would change the result for each
    // file and make the whole table useless.
    std::uint64_t hash = 0xcbf29ce484222325u;
    // The element type is unsigned, so a byte of 0x80 or more widens to 128..255. A signed byte
    // would be extended with ones and disturb the upper 56 bits of the hash in the XOR below.
    for (std::uint8_t byte : bytes) {
        // The XOR comes before the multiplication by the FNV prime: that order is what makes this
        // FNV-1a, and the reverse is FNV-1, with other results. The product is meant to overflow;
        // unsigned arithmetic keeps its low 64 bits, the same on each platform.
        hash = (hash ^ byte) * 0x100000001b3u;
    }
    // Sixteen digits for 64 bits and one place for the terminating null.
    char text[17];
    // The width of 016 pads small values with zeros, without which a hash such as 0007a0da159c9340
    // would come out three digits short and not match its row. The cast is there because
    // std::uint64_t is unsigned long on some platforms, while %llx takes an unsigned long long.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    // The return type makes a std::string from the array before the array goes out of scope, so
    // the caller gets a copy and not a pointer into this frame.
    return text;
}

// clang-format off
const IdentityCase identity_cases[] = {
    {"convert/sox_24_stereo.wav", "../../examples/carrier.wav", "", "e98b04119da1932b"},
    {"convert/sox_24_stereo.wav", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "613389636f51c610"},
    {"../../examples/modulator.wav", "convert/sox_24_stereo.wav", "", "e998df1b25f4e47d"},
    {"../../examples/modulator.wav", "convert/sox_24_stereo.wav", "--match-rate", "59c86bbff989f194"},
    {"convert/sox_24_stereo.wav", "../../examples/carrier.wav", "--channel=2", "807a7bc0ccc66673"},
    {"../../examples/modulator.wav", "convert/sox_24_stereo.wav", "--channel=2", "769e00a785cf3df2"},
    {"convert/sox_float_stereo.wav", "../../examples/carrier.wav", "", "2f94a944ee7e1448"},
    {"convert/sox_float_stereo.wav", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "fcf497d41a7c375d"},
    {"../../examples/modulator.wav", "convert/sox_float_stereo.wav", "", "c1781063694d837b"},
    {"../../examples/modulator.wav", "convert/sox_float_stereo.wav", "--match-rate", "0d6ad80242e85482"},
    {"convert/sox_float_stereo.wav", "../../examples/carrier.wav", "--channel=2", "9a4faac9b4224618"},
    {"../../examples/modulator.wav", "convert/sox_float_stereo.wav", "--channel=2", "86bf608f67b5bbc7"},
    {"convert/sox_16_stereo.flac", "../../examples/carrier.wav", "", "b8d141cf5e63cabb"},
    {"convert/sox_16_stereo.flac", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "0007a0da159c9340"},
    {"../../examples/modulator.wav", "convert/sox_16_stereo.flac", "", "821cc8cff1a2b4ba"},
    {"convert/sox_16_stereo.flac", "../../examples/carrier.wav", "--channel=2", "006fd0191071a79d"},
    {"../../examples/modulator.wav", "convert/sox_16_stereo.flac", "--channel=2", "d3466277f7ba9822"},
    {"convert/ffmpeg_24.flac", "../../examples/carrier.wav", "", "d123b3ce278e0d0a"},
    {"convert/ffmpeg_24.flac", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "cdf73c4545293e9a"},
    {"../../examples/modulator.wav", "convert/ffmpeg_24.flac", "", "8985dae2fb34bfc8"},
    {"../../examples/modulator.wav", "convert/ffmpeg_24.flac", "--match-rate", "0890f38c78a5af07"},
    {"convert/sox_vorbis.ogg", "../../examples/carrier.wav", "", "ec68228630c4d341"},
    {"convert/sox_vorbis.ogg", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "63c7c3c3c978d316"},
    {"../../examples/modulator.wav", "convert/sox_vorbis.ogg", "", "ebe3dff4b01b9f53"},
    {"convert/ffmpeg_opus.opus", "../../examples/carrier.wav", "", "ddc611f37aac4625"},
    {"convert/ffmpeg_opus.opus", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "9a87041929b335bb"},
    {"../../examples/modulator.wav", "convert/ffmpeg_opus.opus", "", "7f1e799f8324cb8c"},
    {"../../examples/modulator.wav", "convert/ffmpeg_opus.opus", "--match-rate", "641a40df6205203e"},
    {"convert/ffmpeg_stereo.mp3", "../../examples/carrier.wav", "", "2375ba9d364a7bba"},
    {"convert/ffmpeg_stereo.mp3", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "e428c2f47ec8fd3f"},
    {"../../examples/modulator.wav", "convert/ffmpeg_stereo.mp3", "", "8d47c8ecac94e39c"},
    {"convert/ffmpeg_stereo.mp3", "../../examples/carrier.wav", "--channel=2", "f738fd59f22ae826"},
    {"../../examples/modulator.wav", "convert/ffmpeg_stereo.mp3", "--channel=2", "7f0360618abadeea"},
    {"../../examples/modulator.wav", "convert/ffmpeg_stereo.mp3", "--channel=1", "0b35a0635297af8f"},
    {"convert/ffmpeg_stereo.rf64", "../../examples/carrier.wav", "", "1d23f3171a86478e"},
    {"convert/ffmpeg_stereo.rf64", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "183bf899f54490aa"},
    {"../../examples/modulator.wav", "convert/ffmpeg_stereo.rf64", "", "f7fd585fdbc5be6b"},
    {"../../examples/modulator.wav", "convert/ffmpeg_stereo.rf64", "--match-rate", "3bfa4b7d0de25db8"},
    {"convert/ffmpeg_stereo.rf64", "../../examples/carrier.wav", "--channel=2", "f7af2f2c747ddef7"},
    {"../../examples/modulator.wav", "convert/ffmpeg_stereo.rf64", "--channel=2", "2b733dbdb870d0da"},
    {"convert/sndfile_sowt.aifc", "../../examples/carrier.wav", "", "79d8d93875fb4fca"},
    {"convert/sndfile_sowt.aifc", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "afdfdededecf11d8"},
    {"../../examples/modulator.wav", "convert/sndfile_sowt.aifc", "", "2872542e97f0dbae"},
    {"../../examples/modulator.wav", "convert/sndfile_sowt.aifc", "--match-rate", "2cf9495a31599d7b"},
    {"convert/sndfile_double.wav", "../../examples/carrier.wav", "", "213228fb865974cd"},
    {"convert/sndfile_double.wav", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "f9302b5eaf192c5c"},
    {"../../examples/modulator.wav", "convert/sndfile_double.wav", "", "8f2ba017603a2d93"},
    {"../../examples/modulator.wav", "convert/sndfile_double.wav", "--match-rate", "9424223b70ffc5d7"},
    {"convert/sndfile_alaw.wav", "../../examples/carrier.wav", "", "01cc4e6b63c3775c"},
    {"convert/sndfile_alaw.wav", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "3ce5634e390d284a"},
    {"../../examples/modulator.wav", "convert/sndfile_alaw.wav", "", "ead3da45848aa894"},
    {"../../examples/modulator.wav", "convert/sndfile_alaw.wav", "--match-rate", "c52e8b4e9f6cc3ff"},
    {"convert/sndfile_16.w64", "../../examples/carrier.wav", "", "79d8d93875fb4fca"},
    {"convert/sndfile_16.w64", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "afdfdededecf11d8"},
    {"../../examples/modulator.wav", "convert/sndfile_16.w64", "", "2872542e97f0dbae"},
    {"../../examples/modulator.wav", "convert/sndfile_16.w64", "--match-rate", "2cf9495a31599d7b"},
    {"convert/sndfile_24.caf", "../../examples/carrier.wav", "", "79d8d93875fb4fca"},
    {"convert/sndfile_24.caf", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "afdfdededecf11d8"},
    {"../../examples/modulator.wav", "convert/sndfile_24.caf", "", "2872542e97f0dbae"},
    {"../../examples/modulator.wav", "convert/sndfile_24.caf", "--match-rate", "2cf9495a31599d7b"},
    {"convert/sndfile_ulaw.au", "../../examples/carrier.wav", "", "aaf8d3d67ad42c92"},
    {"convert/sndfile_ulaw.au", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "2890051941b6f608"},
    {"../../examples/modulator.wav", "convert/sndfile_ulaw.au", "", "43e3377df8aac4a0"},
    {"../../examples/modulator.wav", "convert/sndfile_ulaw.au", "--match-rate", "bfb4000044e5c829"},
    {"convert/sndfile_fl64.aif", "../../examples/carrier.wav", "", "213228fb865974cd"},
    {"convert/sndfile_fl64.aif", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "f9302b5eaf192c5c"},
    {"../../examples/modulator.wav", "convert/sndfile_fl64.aif", "", "8f2ba017603a2d93"},
    {"../../examples/modulator.wav", "convert/sndfile_fl64.aif", "--match-rate", "9424223b70ffc5d7"},
    {"convert/sndfile_alaw.aif", "../../examples/carrier.wav", "", "01cc4e6b63c3775c"},
    {"convert/sndfile_alaw.aif", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "3ce5634e390d284a"},
    {"../../examples/modulator.wav", "convert/sndfile_alaw.aif", "", "ead3da45848aa894"},
    {"../../examples/modulator.wav", "convert/sndfile_alaw.aif", "--match-rate", "c52e8b4e9f6cc3ff"},
    {"convert/sndfile_32.wav", "../../examples/carrier.wav", "", "79d8d93875fb4fca"},
    {"convert/sndfile_32.wav", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "afdfdededecf11d8"},
    {"../../examples/modulator.wav", "convert/sndfile_32.wav", "", "2872542e97f0dbae"},
    {"../../examples/modulator.wav", "convert/sndfile_32.wav", "--match-rate", "2cf9495a31599d7b"},
    {"sox_24_mono.aiff", "../../examples/carrier.wav", "", "46521ca17a48a8af"},
    {"../../examples/modulator.wav", "sox_24_mono.aiff", "", "77530181d8e704ae"},
    {"sox_24_extensible.wav", "../../examples/carrier.wav", "", "46521ca17a48a8af"},
    {"../../examples/modulator.wav", "sox_24_extensible.wav", "", "77530181d8e704ae"},
    {"sox_float.wav", "../../examples/carrier.wav", "", "46521ca17a48a8af"},
    {"../../examples/modulator.wav", "sox_float.wav", "", "77530181d8e704ae"},
    {"ffmpeg_float.wav", "../../examples/carrier.wav", "", "46521ca17a48a8af"},
    {"../../examples/modulator.wav", "ffmpeg_float.wav", "", "77530181d8e704ae"},
    {"ffmpeg_sowt.aifc", "../../examples/carrier.wav", "", "46521ca17a48a8af"},
    {"../../examples/modulator.wav", "ffmpeg_sowt.aifc", "", "77530181d8e704ae"},
    {"ffmpeg_fl32.aifc", "../../examples/carrier.wav", "", "46521ca17a48a8af"},
    {"../../examples/modulator.wav", "ffmpeg_fl32.aifc", "", "77530181d8e704ae"},
    {"sndfile_fl32.aif", "../../examples/carrier.wav", "", "7e8974d2a43157d9"},
    {"../../examples/modulator.wav", "sndfile_fl32.aif", "", "77530181d8e704ae"},
    {"sndfile_sowt.aif", "../../examples/carrier.wav", "", "7e8974d2a43157d9"},
    {"../../examples/modulator.wav", "sndfile_sowt.aif", "", "77530181d8e704ae"},
    {"ffmpeg_16_stereo.wav", "../../examples/carrier.wav", "", "1de6f513541cabd7"},
    {"../../examples/modulator.wav", "ffmpeg_16_stereo.wav", "", "7c657de4ee3492e1"},
    {"sox_16_stereo.aiff", "../../examples/carrier.wav", "", "324bb9c6e7b0404c"},
    {"../../examples/modulator.wav", "sox_16_stereo.aiff", "", "7c657de4ee3492e1"},
    {"ffmpeg_16_3ch_extensible.wav", "../../examples/carrier.wav", "", "b7ce048437a13f27"},
    {"../../examples/modulator.wav", "ffmpeg_16_3ch_extensible.wav", "", "c71f4b981d500cd4"},
    {"python_24_mono.wav", "../../examples/carrier.wav", "", "cf11d006225cfcf9"},
    {"../../examples/modulator.wav", "python_24_mono.wav", "", "cd995118f55f3766"},
    {"python_32_mono.wav", "../../examples/carrier.wav", "", "cf11d006225cfcf9"},
    {"../../examples/modulator.wav", "python_32_mono.wav", "", "cd995118f55f3766"},
    {"../../examples/modulator.wav", "ffmpeg_16_stereo.wav", "--channel=2", "68536bd18953d1e6"},
    {"../../examples/modulator.wav", "short/1_sox_16.wav", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_sox_8.wav", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_sox_16.aiff", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_sox_8.aiff", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_sox_24.wav", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_sox_float.wav", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_sox_stereo.wav", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_sox_stereo.wav", "--channel=2", "687890745d7f239b"},
    {"../../examples/modulator.wav", "short/1_sox.flac", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_sox.ogg", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_ffmpeg.opus", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_ffmpeg.opus", "--match-rate", "cd995118f55f3766"},
    {"../../examples/modulator.wav", "short/1_ffmpeg_stereo.mp3", "", "25d9558c18586178"},
    {"../../examples/modulator.wav", "short/1_ffmpeg_stereo.mp3", "--channel=2", "cf50d6f36b70e5a8"},
    {"../../examples/modulator.wav", "short/1_ffmpeg.rf64", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_sndfile.w64", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_sndfile_24.caf", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_sndfile_ulaw.au", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/1_sndfile_sowt.aifc", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/2_sox_16.wav", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_sox_8.wav", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_sox_16.aiff", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_sox_8.aiff", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_sox_24.wav", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_sox_float.wav", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_sox_stereo.wav", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_sox_stereo.wav", "--channel=2", "6777bbc2d3d00fa1"},
    {"../../examples/modulator.wav", "short/2_sox.flac", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_sox.ogg", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_ffmpeg.opus", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_ffmpeg.opus", "--match-rate", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/2_ffmpeg_stereo.mp3", "", "e15f60b6630b0b90"},
    {"../../examples/modulator.wav", "short/2_ffmpeg_stereo.mp3", "--channel=2", "6a4aea43e7d72cab"},
    {"../../examples/modulator.wav", "short/2_ffmpeg.rf64", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_sndfile.w64", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_sndfile_24.caf", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/2_sndfile_ulaw.au", "", "7a3094fc5753b9e5"},
    {"../../examples/modulator.wav", "short/2_sndfile_sowt.aifc", "", "905674cb8ab55eb6"},
    {"../../examples/modulator.wav", "short/4095_sox_16.wav", "", "e41da1b1eddf1ea5"},
    {"../../examples/modulator.wav", "short/4095_sox_8.wav", "", "e042b7dff3261678"},
    {"../../examples/modulator.wav", "short/4095_sox_16.aiff", "", "e41da1b1eddf1ea5"},
    {"../../examples/modulator.wav", "short/4095_sox_8.aiff", "", "e042b7dff3261678"},
    {"../../examples/modulator.wav", "short/4095_sox_24.wav", "", "e41da1b1eddf1ea5"},
    {"../../examples/modulator.wav", "short/4095_sox_float.wav", "", "e41da1b1eddf1ea5"},
    {"../../examples/modulator.wav", "short/4095_sox_stereo.wav", "", "02b4269731becc7a"},
    {"../../examples/modulator.wav", "short/4095_sox_stereo.wav", "--channel=2", "c6edfbc2667d175b"},
    {"../../examples/modulator.wav", "short/4095_sox.flac", "", "e41da1b1eddf1ea5"},
    {"../../examples/modulator.wav", "short/4095_sox.ogg", "", "f705bd713e4123fa"},
    {"../../examples/modulator.wav", "short/4095_ffmpeg.opus", "", "8d96d3ff7b7cb6b5"},
    {"../../examples/modulator.wav", "short/4095_ffmpeg.opus", "--match-rate", "27873f5080de8f25"},
    {"../../examples/modulator.wav", "short/4095_ffmpeg_stereo.mp3", "", "dee3fad3df16f067"},
    {"../../examples/modulator.wav", "short/4095_ffmpeg_stereo.mp3", "--channel=2", "d2e9f6aec0339963"},
    {"../../examples/modulator.wav", "short/4095_ffmpeg.rf64", "", "e41da1b1eddf1ea5"},
    {"../../examples/modulator.wav", "short/4095_sndfile.w64", "", "e41da1b1eddf1ea5"},
    {"../../examples/modulator.wav", "short/4095_sndfile_24.caf", "", "e41da1b1eddf1ea5"},
    {"../../examples/modulator.wav", "short/4095_sndfile_ulaw.au", "", "a97530058163f382"},
    {"../../examples/modulator.wav", "short/4095_sndfile_sowt.aifc", "", "e41da1b1eddf1ea5"},
    {"../../examples/modulator.wav", "short/1_sox_16.wav", "--noise=20", "d572c3ed2d877e05"},
    {"../../examples/modulator.wav", "short/4095_sox.flac", "--noise=20", "c36467dd6ffca321"},
    {"../../examples/modulator.wav", "sox_8_mono.aiff", "--match-rate", "41742764e5b29af3"},
    {"convert/ffmpeg_noxing.mp3", "../../examples/carrier.wav", "", "abcae2008e5b51cc"},
    {"convert/ffmpeg_noxing.mp3", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "132f4d7db6bcf500"},
    {"../../examples/modulator.wav", "convert/ffmpeg_noxing.mp3", "", "f794e100d79a8e62"},
    {"convert/ffmpeg_noxing.mp3", "../../examples/carrier.wav", "--channel=2", "2cf193e402645ddc"},
    {"../../examples/modulator.wav", "convert/ffmpeg_noxing.mp3", "--channel=2", "e83f91300e839f8b"},
    {"convert/ffmpeg_id3v1.mp3", "../../examples/carrier.wav", "", "2375ba9d364a7bba"},
    {"convert/ffmpeg_id3v1.mp3", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "e428c2f47ec8fd3f"},
    {"../../examples/modulator.wav", "convert/ffmpeg_id3v1.mp3", "", "8d47c8ecac94e39c"},
    {"convert/ffmpeg_id3v1.mp3", "../../examples/carrier.wav", "--channel=2", "f738fd59f22ae826"},
    {"../../examples/modulator.wav", "convert/ffmpeg_id3v1.mp3", "--channel=2", "7f0360618abadeea"},
    {"convert/ffmpeg_mono44.mp3", "../../examples/carrier.wav", "", "a465d6c441b727bc"},
    {"convert/ffmpeg_mono44.mp3", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "17c1dca35a9696b9"},
    {"../../examples/modulator.wav", "convert/ffmpeg_mono44.mp3", "", "359de0fb3f214b74"},
    {"../../examples/modulator.wav", "convert/ffmpeg_mono44.mp3", "--match-rate", "9fda01444c9a832d"},
    {"convert/ffmpeg_cut.mp3", "../../examples/carrier.wav", "", "abafe66f5a078312"},
    {"convert/ffmpeg_cut.mp3", "../../examples/carrier.wav", "--window-ms=500 --overlap=99", "36ad83e07396e0ce"},
    {"../../examples/modulator.wav", "convert/ffmpeg_cut.mp3", "", "5a57b4e30eef1796"},
    {"../../examples/modulator.wav", "convert/ffmpeg_cut.mp3", "--match-rate", "3eaf03642cb4db83"},
};
// clang-format on

class ConvertedIdentity : public testing::TestWithParam<IdentityCase> {};

// Runs one row twice and checks three things after each run: the exit status, that standard error
// stayed empty, and the hash of the output. To renew a row after an intended change, read the
// computed checksum from the failure message of the last check, and make sure that both thread
// counts report the same one.
TEST_P(ConvertedIdentity, SameBytesAsBeforeAtOneAndEightThreads) {
    const IdentityCase &c = GetParam();
    // New for each case, so cases run at the same time in separate processes do not write over one
    // another's o.wav. The two runs within a case do share it, which works because each output is
    // hashed before the next run starts.
    TempDir dir;
    // The thread count is the sole difference between the two argument lists.
    for (const char *threads : {"--threads=1", "--threads=8"}) {
        // Built anew in each pass, so nothing is left over from the run before. The program's path
        // comes first, as the command to run. With -q the program does not print its usual lines
        // about the inputs and the output, which the check for an empty standard error below
        // relies on.
        std::vector<std::string> args = {SORVENDA_CLI, "-q", threads};
        // Has to be inside the loop: reading uses the stream up, and one made before the loop
        // would be at its end in the second pass, which would then run without the row's options.
        std::istringstream options(c.options);
        // Extraction skips white space and fails once no word is left, which ends the loop. For a
        // row with "" it fails at once, and the run uses the program's defaults.
        for (std::string option; options >> option;) {
            args.push_back(option);
        }
        // The order is the one the program expects: modulator, carrier, output. The output's name
        // is relative and so lands in the temporary directory, where the run is started. Its
        // suffix also chooses the format, so a FLAC or MP3 modulator still yields a RIFF WAVE
        // file; another suffix would change the bytes and with them the checksums.
        args.insert(args.end(), {FIXTURES + c.modulator, FIXTURES + c.carrier, "o.wav"});
        const ProcessResult run = run_process(args, dir.path().string());
        // An assertion and not an expectation, since after a failed run there may be no output to
        // hash. It leaves the test function, so a failure at one thread also skips the run at
        // eight. What the program wrote to standard error is added to the message, to give the
        // cause.
        ASSERT_EQ(run.status, 0) << threads << ": " << run.err;
        // An expectation, so that an unexpected warning is reported without hiding whether the
        // bytes are still right.
        EXPECT_EQ(run.err, "") << threads;
        // The left side is a std::string, so the characters are compared. Between two plain char
        // pointers EXPECT_EQ would compare addresses. The thread option in the message tells which
        // of the two runs went wrong.
        EXPECT_EQ(fnv1a(read_bytes(dir.file("o.wav"))), c.checksum) << threads;
    }
}

// Makes a test name from a row: the two file names without their folders, then the options, with
// each run of other characters turned into one underscore. "convert/sox_24_stereo.wav",
// "../../examples/carrier.wav" and "--channel=2" give sox_24_stereo_wav_carrier_wav_channel_2.
// GoogleTest wants these names to be non-empty, unique within the suite and made of letters,
// digits and underscores. Folders and checksums do not enter the name, so two rows that differ in
// those alone would clash and stop the test program at its start.
std::string case_name(const testing::TestParamInfo<IdentityCase> &info) {
    // A path without a slash, such as "sox_float.wav", works too: rfind then returns npos, and
    // adding 1 wraps it to 0, so the whole string is kept. For "convert/ffmpeg_24.flac" the slash
    // is at 7 and the name starts at 8.
    auto file = [](const std::string &path) { return path.substr(path.rfind('/') + 1); };
    // The lambda returns a std::string, which is what lets the literals and the options pointer be
    // joined with +. With empty options the text ends in an underscore, which is trimmed further
    // down.
    const std::string name =
        file(info.param.modulator) + "_" + file(info.param.carrier) + "_" + info.param.options;
    std::string out;
    for (char ch : name) {
        // The cast is needed because isalnum is undefined for negative values, which a plain char
        // may hold for a byte outside ASCII. An underscore counts as not kept and goes through the
        // separator rule below like a dot or a dash.
        const bool keep = std::isalnum(static_cast<unsigned char>(ch)) != 0;
        // A separator is added only after a letter or digit, so none stands at the start and no
        // two stand together: the "_--" before "channel" becomes a single underscore. The test for
        // an empty string must come first, as back() on one is undefined.
        if (keep || (!out.empty() && out.back() != '_')) {
            out += keep ? ch : '_';
        }
    }
    // Given the rule above there is at most one underscore to remove, the one left by empty
    // options or by an option that ends in punctuation: sox_float_wav_carrier_wav_ loses its last
    // character.
    while (!out.empty() && out.back() == '_') {
        out.pop_back();
    }
    return out;
}

// Creates one test for each row, so a row added to the table needs no other change here. The full
// name of a test is Files/ConvertedIdentity.SameBytesAsBeforeAtOneAndEightThreads/ followed by
// what case_name returns, and that is the text to give to --gtest_filter. Renaming a fixture or
// changing a row's options therefore renames its test as well.
INSTANTIATE_TEST_SUITE_P(Files, ConvertedIdentity, testing::ValuesIn(identity_cases), case_name);

} // namespace
