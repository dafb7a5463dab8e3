/*
 * Turns reports of the code under test into exceptions and sorts the expected ones from findings.
 * After fuzz_setup a report arrives in the target as a FuzzReport, whose text expect_known_report
 * compares with printf-like patterns; a mismatch or a failed fuzz_check aborts the process. Input
 * files live in one scratch directory, made on the first call of fuzz_dir and reused until exit.
 */
#include "fuzz_support.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

#include "error.h"

void fuzz_hook(const char *message) {
    std::string text(message);
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
    }
    throw FuzzReport{std::move(text)};
}

namespace {

// The conversion that starts pattern (a '%'): its length, and whether it stands for a number.
// 0 when pattern starts with none of %s, %u, %d, %x, %X, each with a width and a z allowed.
std::size_t conversion_at(std::string_view pattern, bool &number) {
    // Skips the '%', then width digits and z: "%02X" stops at index 3 and gives length 4.
    std::size_t at = 1;
    while (at < pattern.size() &&
           (std::isdigit(static_cast<unsigned char>(pattern[at])) != 0 || pattern[at] == 'z')) {
        ++at;
    }
    if (at >= pattern.size() || std::strchr("sudxX", pattern[at]) == nullptr) {
        return 0;
    }
    number = pattern[at] != 's';
    return at + 1;
}

// Accepts hexadecimal digits and a minus sign for every numeric conversion, "%u" and "%d"
// included.
bool numeral(char c) {
    return std::isxdigit(static_cast<unsigned char>(c)) != 0 || c == '-';
}

} // namespace

// Compares the text before the first conversion, then tries each length for the wildcard and
// recurses on what follows. With "track %u is" and "track 12 is", taking "1" leaves "2 is", which
// fails; taking "12" leaves " is", which matches.
bool message_matches(std::string_view pattern, std::string_view message) {
    std::size_t cut = 0;
    std::size_t length = 0;
    bool number = false;
    for (; cut < pattern.size(); ++cut) {
        if (pattern[cut] == '%' && (length = conversion_at(pattern.substr(cut), number)) > 0) {
            break;
        }
    }
    // Without a conversion the whole remainder must be equal, so a match cannot end early in the
    // message.
    if (cut == pattern.size()) {
        return pattern == message;
    }
    if (message.substr(0, cut) != pattern.substr(0, cut)) {
        return false;
    }
    std::string_view rest = pattern.substr(cut + length);
    // The wildcard takes 0, 1, ... characters (a number at least one, all of them its own);
    // patterns hold a few, so this stays small.
    for (std::size_t taken = cut + (number ? 1 : 0); taken <= message.size(); ++taken) {
        if (number && !numeral(message[taken - 1])) {
            // Any longer number would contain this character too, so no further length can match.
            return false;
        }
        if (message_matches(rest, message.substr(taken))) {
            return true;
        }
    }
    return false;
}

void fuzz_check(bool holds, const char *what) {
    if (!holds) {
        std::fprintf(stderr, "broken promise: %s\n", what);
        // Aborts instead of throwing, so that a target's catch of FuzzReport cannot swallow the
        // finding.
        std::abort();
    }
}

void expect_known_report(std::string_view message, std::span<const std::string_view> patterns) {
    for (std::string_view pattern : patterns) {
        if (message_matches(pattern, message)) {
            return;
        }
    }
    // The precision bounds the print, as a string_view need not end in a null character.
    std::fprintf(stderr, "unexpected report: \"%.*s\"\n", static_cast<int>(message.size()),
                 message.data());
    std::abort();
}

void *bounded_allocate(std::size_t size) {
    return size > FUZZ_MAX_BLOCK ? nullptr : std::malloc(size);
}

void fuzz_setup() {
    error_hook = fuzz_hook;
    checked_malloc_allocator = bounded_allocate;
}

namespace {

// The directory's name, in static storage so that the removal at exit outlives every object.
char scratch[4096];

void remove_scratch() {
    // The error_code overload reports a failed removal without throwing, since an exception
    // leaving an exit handler would end in std::terminate.
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

} // namespace

std::string fuzz_dir() {
    // An empty name means that no directory has been made yet.
    if (scratch[0] == '\0') {
        std::filesystem::path base = "/dev/shm";
        if (access(base.c_str(), W_OK) != 0) {
            base = std::filesystem::temp_directory_path();
        }
        const std::string pattern = (base / "sorvenda-fuzz-XXXXXX").string();
        if (pattern.size() >= sizeof scratch) {
            throw std::runtime_error("temporary directory name too long");
        }
        std::memcpy(scratch, pattern.c_str(), pattern.size() + 1);
        // mkdtemp replaces the X's in place, so scratch then holds the real name that later calls
        // return.
        if (mkdtemp(scratch) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        std::atexit(remove_scratch);
    }
    return scratch;
}

void fuzz_write_file(const std::string &path, std::span<const std::uint8_t> bytes) {
    // Truncation keeps the tail of a longer earlier input out of this one.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// A file that cannot be opened reads as empty.
std::vector<std::uint8_t> fuzz_read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// symlink_status does not follow a link. A status that cannot be determined for another reason
// also counts as existing.
bool fuzz_path_exists(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::symlink_status(path, ignored).type() !=
           std::filesystem::file_type::not_found;
}
