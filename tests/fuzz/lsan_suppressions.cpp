// The LeakSanitizer suppressions a fuzzer runs with, from tools/lsan.supp: read by the
// sanitizer runtime at start-up, before main.
extern "C" const char* __lsan_default_suppressions();
extern "C" const char* __lsan_default_suppressions() {
    return KORVA_LSAN_SUPPRESSIONS;
}
