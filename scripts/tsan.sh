#!/usr/bin/env bash
# Builds blobview with clang under ThreadSanitizer into build-tsan/ (or BLOBVIEW_TSAN_BUILD_DIR)
# and runs the tests whose names match the first argument (default: every test that runs in
# its own process, end-to-end tests included). A report fails the test that met it.
#
# The toolkit is not instrumented: its threads hand memory to each other through
# synchronisation the sanitizer cannot see, so accesses made inside the toolkit's own code are
# not checked (ignore_noninstrumented_modules); every access from blobview's code is. Tests that
# start other programs are left out by default: the sanitizer's runtime of clang 14 stops with
# "CHECK failed ... SlotAttachAndLock" in a child that a multi-threaded process forks.
set -euo pipefail
cd "$(dirname "$0")/.."
tsan=${BLOBVIEW_TSAN_BUILD_DIR:-build-tsan}
flags="-fsanitize=thread -fno-omit-frame-pointer -O1 -g"
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
    -DBLOBVIEW_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan"
export TSAN_OPTIONS=halt_on_error=1:exitcode=66:ignore_noninstrumented_modules=1
spawning='^(Files/ImportFile|ExportTool|ImportRun|ImportCommandLine|SampleDatabase)\.'
spawning+='|^IndependentDecoder\.EveryVariantGivesConvertsPixels$'
if (($# > 0)); then
    ctest --test-dir "$tsan" --output-on-failure -j "$(nproc)" -R "$1"
else
    ctest --test-dir "$tsan" --output-on-failure -j "$(nproc)" -E "$spawning"
fi
