// Preloaded into sorvenda by the start-up tests: the toolkit then reports a version below the
// one the window needs.
extern "C" const char *qVersion() noexcept {
    return "6.1.0";
}
