// The suffixes of the files the converting reader opens, from libsndfile's own list.
#include <algorithm>
#include <string>
#include <vector>

#include <sndfile.h>

#include "convert.h"

std::vector<std::string> convert_read_suffixes() {
    // Names that libsndfile's list does not give for formats it reads.
    std::vector<std::string> suffixes = {"wav",  "wave", "aif", "aiff", "aifc", "ogg",
                                         "opus", "mp3",  "snd", "flac", "caf",  "w64"};
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        info.format = i;
        if (sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info) != 0 ||
            info.extension == nullptr || (info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW) {
            continue; // headerless samples cannot be read without being told their layout
        }
        suffixes.emplace_back(info.extension);
    }
    std::sort(suffixes.begin(), suffixes.end());
    suffixes.erase(std::unique(suffixes.begin(), suffixes.end()), suffixes.end());
    return suffixes;
}
