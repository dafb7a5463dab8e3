/*
 * Exercises error reporting and the checked allocation and open helpers, mostly by running a
 * failing call through reported_message and comparing the text that comes back. Reports reach
 * either the function in the global error_hook or, with no hook or inside an ErrorScope, the
 * caller as a thrown sorvenda::Failure. The hook, error_buffer and checked_malloc_allocator are
 * process-wide state, so a test that replaces the hook or the allocator must put it back before
 * the next one runs. Two parameterised suites feed tables of messages and of refused allocations
 * through one check each.
 */
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "error.h"
#include "test_support.h"

TEST(ErrorReport, DeliversFormattedMessageWithLineFeed) {
    EXPECT_EQ(reported_message([] { error_report("wave_open %s: unknown format", "a.wav"); }),
              "wave_open a.wav: unknown format\n");
}

TEST(ErrorReport, HookReceivesTheSharedBuffer) {
    const char *received = nullptr;
    // A lambda that captures can't become a plain function pointer, so the hook reaches the local
    // variable through this static, which is set again on each run.
    static const char **slot;
    slot = &received;
    ErrorHook previous = error_hook;
    error_hook = [](const char *message) {
        *slot = message;
        // The hook has to leave by throwing: one that returns ends the process, as
        // HookThatReturnsAborts shows.
        throw ReportedError(message);
    };
    EXPECT_THROW(error_report("x"), ReportedError);
    error_hook = previous;
    // Compares addresses, not text: the hook must be handed error_buffer itself.
    EXPECT_EQ(received, error_buffer);
}

// 254 characters, the line feed and the terminator take 256 bytes together.
TEST(ErrorReport, MessageOf254CharactersArrivesWhole) {
    std::string text(254, 'a');
    std::string message = reported_message([&] { error_report("%s", text.c_str()); });
    EXPECT_EQ(message, text + "\n");
}

TEST(ErrorReport, LongMessageKeepsItsEndInsideTheBuffer) {
    // 1 + 1000 + 8 = 1009 characters of path, so the middle has to give way while the start and
    // the system's text survive.
    std::string path = "/" + std::string(1000, 'p') + "/end.wav";
    std::string message =
        reported_message([&] { error_report("fopen %s: %s", path.c_str(), "No such file"); });
    // Fatal on purpose: with a shorter message, size() - 22 below could wrap around. The 22 are 7
    // for "end.wav", 2 for ": ", 12 for "No such file" and 1 for the line feed.
    ASSERT_EQ(message.size(), ERROR_BUFFER_SIZE - 1);
    EXPECT_EQ(message.substr(0, 7), "fopen /");
    EXPECT_NE(message.find("..."), std::string::npos);
    EXPECT_EQ(message.substr(message.size() - 22), "end.wav: No such file\n");
    EXPECT_EQ(error_buffer[ERROR_BUFFER_SIZE - 1], '\0');
}

TEST(ErrorReport, MessageLongerThanAnyPathIsStillBounded) {
    std::string huge(100000, 'x');
    std::string message = reported_message([&] { error_report("%s!", huge.c_str()); });
    EXPECT_EQ(message.size(), ERROR_BUFFER_SIZE - 1);
    EXPECT_EQ(message.back(), '\n');
}

// A library never ends its host: without a hook, and inside a scope whatever hook is installed,
// the report is thrown with its kind and without its line feed, and error_buffer is not used.
TEST(ErrorReport, WithoutHookThrowsTheFailure) {
    ErrorHook previous = error_hook;
    error_hook = nullptr;
    std::strcpy(error_buffer, "untouched");
    try {
        error_report("fopen %s: %s", "x", "y");
        // Records the failure without leaving the test, so the previous hook is still restored
        // below.
        ADD_FAILURE() << "returned";
    } catch (const sorvenda::Failure &failure) {
        EXPECT_STREQ(failure.message(), "fopen x: y");
        EXPECT_EQ(failure.kind(), ErrorKind::io);
    }
    error_hook = previous;
    EXPECT_STREQ(error_buffer, "untouched");
}

TEST(ErrorReport, ScopeThrowsPastAnInstalledHookAndNests) {
    HookGuard hook;
    {
        const sorvenda::ErrorScope outer;
        {
            const sorvenda::ErrorScope inner;
            EXPECT_THROW(error_report("x"), sorvenda::Failure);
        }
        // The inner scope has ended but the outer one still holds, so leaving a nested scope must
        // not hand reports back to the hook.
        try {
            error_report_kind(ErrorKind::limit, "%s", "too long");
        } catch (const sorvenda::Failure &failure) {
            EXPECT_EQ(failure.kind(), ErrorKind::limit);
            EXPECT_EQ(failure.info().message, "too long");
        }
    }
    // With both scopes gone, the hook that HookGuard installed receives reports again.
    EXPECT_THROW(error_report("x"), ReportedError);
}

struct KindCase {
    const char *message;
    ErrorKind kind;
};

class ErrorKindOf : public testing::TestWithParam<KindCase> {};

TEST_P(ErrorKindOf, ReadsTheKindFromTheWords) {
    EXPECT_EQ(error_kind_of(GetParam().message), GetParam().kind) << GetParam().message;
}

const KindCase kind_cases[] = {
    {"malloc: out of memory", ErrorKind::memory},
    {"fopen a.wav: No such file or directory", ErrorKind::io},
    {"wave_read: read error: Input/output error", ErrorKind::io},
    {"wave_write: write error: No space left on device", ErrorKind::io},
    {"vocode_run o.wav: cannot save the output: No such file or directory", ErrorKind::io},
    {"wave_open a.wav: unknown format", ErrorKind::format},
    {"riff_open: bad format: data chunk not found", ErrorKind::format},
    {"carrier must be mono (1 channel)", ErrorKind::format},
    {"wave_read: only 8-bit and 16-bit audio supported", ErrorKind::format},
    {"vocode_derive_sizes: a window of 10000 ms at 500000 Hz exceeds 1073741824 samples",
     ErrorKind::limit},
    {"vocode_open_files: the job's files are open already", ErrorKind::usage},
};

INSTANTIATE_TEST_SUITE_P(Messages, ErrorKindOf, testing::ValuesIn(kind_cases));

TEST(ErrorReportDeathTest, HookThatReturnsAborts) {
    // The statement runs in a child process, so the hook set there doesn't leak into later tests
    // and needs no restoring.
    EXPECT_DEATH(
        {
            error_hook = [](const char *) {};
            error_report("oops");
        },
        "");
}

// Every way a block can be refused gives the one message.
struct OutOfMemoryCase {
    const char *name;
    void (*allocate)();
    bool failing_allocator; // the allocator itself returns null
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the
// struct's raw bytes.
void PrintTo(const OutOfMemoryCase &c, std::ostream *os) {
    *os << c.name;
}

class CheckedMallocRefusal : public testing::TestWithParam<OutOfMemoryCase> {};

TEST_P(CheckedMallocRefusal, ReportsOutOfMemory) {
    Allocator previous = checked_malloc_allocator;
    if (GetParam().failing_allocator) {
        checked_malloc_allocator = [](std::size_t) -> void * { return nullptr; };
    }
    std::string message = reported_message(GetParam().allocate);
    checked_malloc_allocator = previous;
    EXPECT_EQ(message, "malloc: out of memory\n");
}

// With a 64-bit size_t the first request is 2^63 - 1 bytes. The last asks for a mere 16, so it
// fails only because the allocator is replaced.
const OutOfMemoryCase out_of_memory_cases[] = {
    {"HalfTheAddressSpace", [] { (void)checked_malloc(static_cast<std::size_t>(-1) / 2); }, false},
    // 2^61 doubles would wrap to 0 bytes in 64 bits.
    {"ArrayByteCountWouldWrap", [] { (void)checked_malloc_array<double>(std::size_t{1} << 61); },
     false},
    {"AllocatorFails", [] { (void)checked_malloc(16); }, true},
};

// GoogleTest requires these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(Cases, CheckedMallocRefusal, testing::ValuesIn(out_of_memory_cases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(CheckedMalloc, ReturnsUsableBlock) {
    HookGuard guard;
    // Plain malloc(0) may return null, which would look like a failure; here a zero request must
    // still give a block with room for one byte.
    MallocPtr<char> block(static_cast<char *>(checked_malloc(0)));
    ASSERT_NE(block, nullptr);
    block.get()[0] = 'x';
}

TEST(CheckedFopen, MissingFileNamesPathAndSystemText) {
    TempDir dir;
    std::string path = dir.file("missing.wav");
    EXPECT_EQ(reported_message([&] { (void)checked_fopen(path.c_str(), "rb"); }),
              "fopen " + path + ": No such file or directory\n");
}

TEST(CheckedFopen, OpensExistingFile) {
    TempDir dir;
    std::string path = dir.file("present");
    write_bytes(path, {1, 2, 3});
    HookGuard guard;
    std::FILE *stream = checked_fopen(path.c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // Reading back the first byte written shows that the stream is open on this file, at its
    // start.
    EXPECT_EQ(std::fgetc(stream), 1);
    std::fclose(stream);
}
