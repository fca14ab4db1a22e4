#!/usr/bin/env bash
# ThreadSanitizer run of the mechanics driver and searches tests (run modes, background minimiser, job-slot pool), the
# alignment's two-thread test, the core library's name-database thread protocol and in-process minimiser, a C
# program running two molecules at once through libZQMin.so and the GUI tests (under Xvfb, with Qt's and Mesa's own reports
# suppressed by testsupport/gui/tsan_qt.supp); not part of CI. TSan cannot share a tree with the ASan build, so it builds its own.
#   tools/run_tsan_tests.sh [build folder] [gtest arguments...]   (default folder: ../build-tsan)
# ZQ_JOBS limits the build's parallel jobs (ninja's own default otherwise).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-$(pwd)/../build-tsan}
shift || true
flags="-fsanitize=thread -fno-omit-frame-pointer -g"
cmake -S . -B "$build" -G Ninja -DZQ_SANITIZE=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-fsanitize=thread -DCMAKE_SHARED_LINKER_FLAGS=-fsanitize=thread >/dev/null
ninja -C "$build" ${ZQ_JOBS:+-j "$ZQ_JOBS"} driver_tests searches_tests core_molecule_tests alignment_tests zqmin_c_caller \
    gui_harness_guitests workspace_guitests shell_guitests edit_guitests analysis_guitests \
    ZQStrt ZQSemi ZQAbin ZQProp ZQGraf ZQMech ZQPrune
# One BLAS thread: OpenBLAS's own pool is not instrumented and would only add noise.
OPENBLAS_NUM_THREADS=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/bin/driver_tests" "$@"
OPENBLAS_NUM_THREADS=1 TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/bin/searches_tests" "$@"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/bin/core_molecule_tests" --gtest_filter="NameDatabase*:Minimize*"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" "$build/bin/alignment_tests" --gtest_filter="*Thread*"
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1" OPENBLAS_NUM_THREADS=1 \
    ctest --test-dir "$build" -R zqmin_c_caller --output-on-failure
for gui in gui_harness_guitests workspace_guitests shell_guitests edit_guitests analysis_guitests; do
  ZQ_SCREEN=1280x1024 QT_QPA_PLATFORM=xcb LIBGL_ALWAYS_SOFTWARE=1 \
    TSAN_OPTIONS="halt_on_error=1 suppressions=$(pwd)/testsupport/gui/tsan_qt.supp" \
    xvfb-run -a -s "-screen 0 1280x1024x24" "$build/bin/$gui"
done
