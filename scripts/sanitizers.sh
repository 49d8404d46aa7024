#!/usr/bin/env bash
# The sanitizer runs, after scripts/test.sh has built and run the normal tests:
#   1. the GUI-free libraries and their tests, and the fuzz regression replays, under ASan and UBSan;
#   2. every fuzz target of fuzz/ for 20 s (clang, libFuzzer, ASan and UBSan; scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# The test programs of the libraries that never include a GUI header, and the replays of their fuzz targets.
asan_tests=(test_lib_dbc test_lib_pcan test_model test_store test_programmer test_link test_media
  fuzz_dbc fuzz_csv_line fuzz_recording fuzz_link_frames fuzz_workspace fuzz_hex fuzz_video_audio)
labels=$(IFS='|'; echo "${asan_tests[*]}")
# The DBC tests run the decode tool over the shared test data.
scripts/build.sh --asan "${asan_tests[@]}" dbc_decode
# The MATLAB reader's helper process counts on allocations beyond its memory limit failing (matio then gives up
# on the damaged variable); ASan's allocator must return null there as the C library does, not abort.
(cd build-asan &&
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --output-on-failure -j "$(nproc)" -L "^($labels)\$")

bash scripts/fuzz.sh 20
