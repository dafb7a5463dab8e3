// sorvenda: the Kelmira Vocoder in a window. Command-line arguments are ignored.
#include "startup.h"

int main() {
    open_libraries();
    build_gui();
    run_event_loop();
    clean_exit(0);
}
