#!/usr/bin/env bash
# Installs what is missing, builds, and runs the whole test suite (unit, widget and
# end-to-end tests; the end-to-end tests start the real program under Xvfb). Then builds
# everything again with clang under AddressSanitizer and UndefinedBehaviorSanitizer, runs the
# same suite there, and runs every fuzz target over its corpus plus a short bounded run.
# Any failure or sanitizer report fails the script.
#
# BLOBVIEW_BUILD_DIR and BLOBVIEW_ASAN_BUILD_DIR name the two build folders (default build/
# and build-asan/); BLOBVIEW_FUZZ_SECONDS the bounded run of each fuzz target (default 30).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${BLOBVIEW_BUILD_DIR:-build}
asan=${BLOBVIEW_ASAN_BUILD_DIR:-build-asan}
tsan=${BLOBVIEW_TSAN_BUILD_DIR:-build-tsan}
fuzz_seconds=${BLOBVIEW_FUZZ_SECONDS:-30}
jobs=$(nproc)

step() { printf '\n=== %s\n' "$*" >&2; }

step "build and test ($build)"
BLOBVIEW_BUILD_DIR=$build bash scripts/build.sh
ctest --test-dir "$build" --output-on-failure -j "$jobs"

step "sanitizer build ($asan)"
# fuzzer-no-link puts libFuzzer's coverage instrumentation into every library, so the same
# build links the fuzz targets; ordinary programs run unaffected.
sanitize="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fsanitize=fuzzer-no-link"
sanitize+=" -fno-omit-frame-pointer -O1"
cmake -S . -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$sanitize" -DCMAKE_CXX_FLAGS="$sanitize" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DBLOBVIEW_FUZZ=ON -DBLOBVIEW_BUILD_BENCH=OFF >/dev/null
cmake --build "$asan"

# A report ends the process with a failure status, so the test that started it fails.
export ASAN_OPTIONS=detect_leaks=1:halt_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export LSAN_OPTIONS=suppressions=$root/scripts/lsan-suppressions.txt:print_suppressions=0

step "test suite under sanitizers ($asan)"
ctest --test-dir "$asan" --output-on-failure -j "$jobs"

step "threads under ThreadSanitizer ($tsan)"
# Only the test programs of the code that runs on more than one thread are built: decoding
# ahead (view), the decoders (picture), the record set's caches and the server's FETCH received
# ahead (store). Qt is not instrumented; tsan-suppressions.txt says which of its reports are
# left to it and why.
threads="-fsanitize=thread -fno-omit-frame-pointer -O1 -g"
cmake -S . -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_FLAGS="$threads" -DCMAKE_CXX_FLAGS="$threads" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread \
    -DBLOBVIEW_BUILD_BENCH=OFF >/dev/null
cmake --build "$tsan" --target test_view test_picture test_store
(
    export QT_QPA_PLATFORM=offscreen
    # A report ends the program with a failure status.
    export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$root/scripts/tsan-suppressions.txt"
    "$tsan/tests/test_view" --gtest_filter='DecodingAhead.*:PictureBudget.*:OneBudget.*:AnimationPlay.*:PgDecodingAhead.*'
    # Tests that start another program (cjpeg, cjxl, heif-enc) are left out: clang 14's runtime
    # stops in the child the toolkit's process start clones ("CHECK failed ... SlotAttachAndLock").
    "$tsan/tests/test_picture" --gtest_filter='ConcurrentDecoding.*:DecodeCancel.*:JpegDecoder.*:PngDecoder.*:GifDecoder.*'\
'-JpegDecoder.WorkTheDataCannotPayForIsRefusedBeforeDecoding:JpegDecoder.GenuinePicturesOfAnySizeDecode'\
':DecodeCancel.StopsEveryDecoderBetweenItsRows:DecodeCancel.JpegXlStoppedAnywhereNeverBringsTheLibraryDown'\
':DecodeCancel.AbandonsTheFormatsNoLibraryCanStop:DecodeCancel.ACancelledDecodeIsNeitherAPictureNorAnError'
    "$tsan/tests/test_store" --gtest_filter='BlobCache.*:StoredBlobs.*:PgStore.*'
)

step "fuzz targets: corpus, then ${fuzz_seconds}s each"
seeds=$asan/fuzz/seeds
work=$asan/fuzz/corpus   # grows over runs; new findings land in artifacts/
artifacts=$asan/fuzz/artifacts
rm -rf "$seeds"
"$asan/fuzz/blobview-fuzz-corpus" "$seeds"
mkdir -p "$artifacts" "$seeds/heif" "$seeds/jxl" "$seeds/svg" "$seeds/colour"
# HEIF, AVIF and JPEG XL seeds come from Debian's encoders, from pictures drawn here.
convert -size 40x30 gradient:red-blue -fill green -draw "rectangle 4,4,20,14" "$seeds/drawn.png"
convert "$seeds/drawn.png" -alpha set -channel A -fx "i<20?1:0.5" +channel "$seeds/alpha.png"
heif-enc -q 50 "$seeds/drawn.png" -o "$seeds/heif/plain.heic" >/dev/null
heif-enc -q 50 "$seeds/alpha.png" -o "$seeds/heif/alpha.heic" >/dev/null
avifenc -d 10 --irot 1 --imir 1 "$seeds/alpha.png" "$seeds/heif/turned.avif" >/dev/null
cjxl "$seeds/drawn.png" "$seeds/jxl/lossy.jxl" 2>/dev/null
cjxl -d 0 "$seeds/alpha.png" "$seeds/jxl/lossless.jxl" 2>/dev/null
cat >"$seeds/svg/drawing.svg" <<'SVG'
<?xml version="1.0"?>
<svg xmlns="http://www.w3.org/2000/svg" xmlns:xlink="http://www.w3.org/1999/xlink" width="40" height="30">
  <defs><linearGradient id="g"><stop offset="0" stop-color="red"/><stop offset="1" stop-color="blue"/></linearGradient></defs>
  <rect width="40" height="30" fill="url(#g)"/><g id="a"><circle cx="8" cy="8" r="5" fill-opacity="0.5"/></g>
  <use xlink:href="#a" x="20"/><text x="2" y="28" font-size="8">Ab</text>
  <image href="/etc/hostname" width="4" height="4"/>
</svg>
SVG
gzip -c "$seeds/svg/drawing.svg" >"$seeds/svg/drawing.svgz"
# Colour: bare profiles (matrix, grey and CMYK tables) and files that carry one.
icc=/usr/share/color/icc/ghostscript
cp "$icc/a98.icc" "$icc/sgray.icc" "$icc/default_cmyk.icc" "$seeds/colour/"
for ext in jpg png webp tif; do
    convert "$seeds/drawn.png" -profile "$icc/a98.icc" "$seeds/colour/a98.$ext"
done
convert "$seeds/drawn.png" -profile "$icc/srgb.icc" -profile "$icc/default_cmyk.icc" "$seeds/colour/cmyk.jpg"
avifenc --icc "$icc/a98.icc" "$seeds/drawn.png" "$seeds/colour/a98.avif" >/dev/null
avifenc --cicp 12/13/6 "$seeds/drawn.png" "$seeds/colour/p3-nclx.avif" >/dev/null
cjxl -d 0 "$seeds/colour/a98.png" "$seeds/colour/a98.jxl" 2>/dev/null
{ printf 'data:image/png;base64,'; base64 -w0 "$seeds/drawn.png"; } >"$seeds/picture_field/uri.txt"
cp "$seeds"/heif/* "$seeds"/jxl/* "$seeds"/svg/* "$seeds"/colour/* "$seeds/picture_field/"
# An animated WebP from img2webp, lossy and lossless frames.
convert -size 40x30 gradient:blue-yellow "$seeds/second.png"
img2webp -loop 2 -lossy -d 80 "$seeds/alpha.png" -lossless -d 40 "$seeds/second.png" \
    -o "$seeds/animation/frames.webp" >/dev/null 2>&1
for target in picture_field jpeg_decoder export_encoder png_direct heif_decoder jxl_decoder \
    svg_decoder type_mapping orientation colour_profile animation; do
    corpus=picture_field dict=picture_field
    [[ $target == heif_decoder ]] && corpus=heif
    [[ $target == jxl_decoder ]] && corpus=jxl
    [[ $target == svg_decoder ]] && corpus=svg dict=svg
    [[ $target == type_mapping ]] && corpus=type_mapping dict=type_mapping
    [[ $target == png_direct ]] && corpus=png dict=png
    [[ $target == colour_profile ]] && corpus=colour
    [[ $target == animation ]] && corpus=animation dict=png
    mkdir -p "$work/$target"
    echo "fuzz_$target" >&2
    # A fixed seed keeps the run repeatable: a failure here is a regression, not luck. No single
    # allocation may pass 512 MiB: the largest raster is 256 MiB, and a file's own lengths must
    # never ask for more. The timeout catches a decode that never ends; it is wide because the
    # largest picture within the bounds takes seconds to decode under the sanitizers, more on a
    # slow machine.
    "$asan/fuzz/fuzz_$target" -seed=1 -max_total_time="$fuzz_seconds" -timeout=30 -rss_limit_mb=2560 \
        -malloc_limit_mb=512 -max_len=65536 -dict="fuzz/$dict.dict" -artifact_prefix="$artifacts/$target-" \
        -print_final_stats=1 "$work/$target" "$seeds/$corpus" 2>"$artifacts/$target.log" || {
        tail -n 60 "$artifacts/$target.log" >&2
        echo "fuzz_$target failed; the input that failed is in $artifacts/" >&2
        exit 1
    }
    grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "$artifacts/$target.log" >&2 || true
done
step "all tests passed"
