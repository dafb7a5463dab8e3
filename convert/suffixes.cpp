// The suffixes of the files the converting reader opens, from libsndfile's own list, and those
// of sound formats that are not written.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <sndfile.h>

#include "convert.h"

// Gathers the suffixes, without dots, that can be offered for reading, by joining a fixed list to
// the major formats libsndfile reports at run time. Separately, looks a path's file name up in a
// fixed table of dotted suffixes to find a format that is not written. The two share no state, and
// a suffix such as caf may be in both, being readable yet not written.
std::vector<std::string> convert_read_suffixes() {
    // Names that libsndfile's list does not give for formats it reads.
    std::vector<std::string> suffixes = {"wav",  "wave", "aif", "aiff", "aifc", "ogg",
                                         "opus", "mp3",  "snd", "flac", "caf",  "w64"};
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        // The call takes an index in info.format and replaces it with the format's code, so the
        // raw test must come after it.
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 ||
            info.extension == nullptr || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
            continue; // headerless samples cannot be read without being told their layout
        }
        suffixes.emplace_back(info.extension);
    }
    // std::unique drops only neighbouring repeats, so the sort must come first; wav, named above
    // and also by libsndfile, then stays once.
    std::sort(suffixes.begin(), suffixes.end());
    suffixes.erase(std::unique(suffixes.begin(), suffixes.end()), suffixes.end());
    return suffixes;
}

namespace {

constexpr ConvertUnwrittenFormat UNWRITTEN_FORMATS[] = {
    {".m4a", "MPEG-4 audio"},
    {".m4b", "MPEG-4 audio"},
    {".mp4", "MPEG-4"},
    {".aac", "AAC"},
    {".au", "Sun AU"},
    {".snd", "Sun AU"},
    {".caf", "CAF"},
    {".wma", "Windows Media Audio"},
    {".w64", "Wave64"},
    {".rf64", "RF64"},
    {".oga", "Ogg audio"},
    {".spx", "Speex"},
    {".ape", "Monkey's Audio"},
    {".wv", "WavPack"},
    {".tta", "TTA"},
    {".mpc", "Musepack"},
    {".ac3", "AC-3"},
    {".dts", "DTS"},
    {".amr", "AMR"},
    {".mp2", "MPEG audio layer II"},
    {".mka", "Matroska audio"},
    {".webm", "WebM"},
    {".weba", "WebM audio"},
    {".ra", "RealAudio"},
    {".voc", "Creative Voice"},
    {".sd2", "Sound Designer II"},
    {".paf", "PARIS audio"},
    {".8svx", "IFF 8SVX"},
    {".svx", "IFF 8SVX"},
    {".sph", "NIST SPHERE"},
    {".nist", "NIST SPHERE"},
    {".ircam", "IRCAM"},
    {".avr", "Audio Visual Research"},
    {".htk", "HTK"},
    {".gsm", "GSM 06.10"},
    {".raw", "raw samples"},
    {".pcm", "raw samples"},
    {".dsf", "DSD"},
    {".dff", "DSD"},
};

} // namespace

// The result points into the static table, so it stays valid and is not the caller's to free. Only
// the last path component counts: x.caf/out is looked up as out.
const ConvertUnwrittenFormat *convert_unwritten_format(const std::string &path) {
    std::string name = std::filesystem::path(path).filename().string();
    for (char &c : name) {
        // std::tolower is undefined for negative values, which a plain char may hold for non-ASCII
        // bytes.
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    for (const ConvertUnwrittenFormat &format : UNWRITTEN_FORMATS) {
        const std::size_t length = std::strlen(format.suffix);
        // A name that is nothing but the suffix does not match: .caf has 4 characters, not more
        // than 4, while a.caf has 5.
        if (name.size() > length && name.ends_with(format.suffix)) {
            return &format;
        }
    }
    return nullptr;
}
