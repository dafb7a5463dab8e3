#include "test_support.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

#include "error.h"

void throwing_hook(const char *message) {
    throw ReportedError(message);
}

HookGuard::HookGuard() : previous_(error_hook) {
    error_hook = throwing_hook;
}

HookGuard::~HookGuard() {
    error_hook = previous_;
}

TempDir::TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "sorvenda-test-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::uint8_t> read_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::string &path, const std::vector<std::uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

int run_command(const std::string &command, std::string *out) {
    std::FILE *pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return -1;
    }
    std::array<char, 4096> chunk{};
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), pipe)) > 0) {
        if (out != nullptr) {
            out->append(chunk.data(), got);
        }
    }
    int status = pclose(pipe);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string read_stream(std::FILE *stream) {
    std::string text;
    std::rewind(stream);
    std::array<char, 4096> chunk{};
    std::size_t got;
    while ((got = std::fread(chunk.data(), 1, chunk.size(), stream)) > 0) {
        text.append(chunk.data(), got);
    }
    return text;
}

} // namespace

ProcessResult run_process(const std::vector<std::string> &argv) {
    ProcessResult result;
    std::FILE *out = std::tmpfile();
    std::FILE *err = std::tmpfile();
    if (out == nullptr || err == nullptr || argv.empty()) {
        throw std::runtime_error("run_process: no temporary file");
    }
    std::vector<char *> args;
    for (const std::string &arg : argv) {
        args.push_back(const_cast<char *>(arg.c_str()));
    }
    args.push_back(nullptr);

    std::fflush(nullptr);
    pid_t child = fork();
    if (child == 0) {
        int input = open("/dev/null", O_RDONLY);
        dup2(input, 0);
        dup2(fileno(out), 1);
        dup2(fileno(err), 2);
        execv(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    pid_t waited = -1;
    while (child > 0 && (waited = waitpid(child, &status, 0)) < 0 && errno == EINTR) {
    }
    if (child < 0 || waited != child) {
        throw std::runtime_error("run_process: cannot run " + argv[0]);
    }
    if (WIFEXITED(status)) {
        result.status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    result.out = read_stream(out);
    result.err = read_stream(err);
    std::fclose(out);
    std::fclose(err);
    return result;
}

bool have_program(const std::string &name) {
    return run_command("command -v " + name + " >/dev/null 2>&1") == 0;
}
