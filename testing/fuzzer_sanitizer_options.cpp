// AddressSanitizer's defaults for every fuzzer of the project (ASAN_OPTIONS still overrides
// them). Its 256 MiB quarantine of freed blocks is meant for long-running programs: a fuzzer
// that parses a 64 KiB input allocates and frees a few hundred KiB per run, so the quarantine
// streams through fresh pages all the time (half of every run went to page faults) and alone
// brings the process near the 256 MiB RSS limit the fuzzers run under. 16 MiB still holds every
// block freed during one run many times over, so a use after free within a run is still caught.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=16"; }
