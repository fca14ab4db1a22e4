// Monitor spin test: the engine idles, printing dots, until a watch file, a timer or SIGTERM ends it.
#pragma once

namespace zq::molecule {

// 0 when the watch file's first number is 0 or the time ran out; that number when it is not 0; 14 when
// termLimit SIGTERM signals were caught. seconds <= 0: no time limit; termLimit <= 0: SIGTERM not caught.
int spinAndWatch(double seconds, int termLimit);

// The spin clears the driver's soft-stop request on every caught signal through the installed call seam
// setSpinSoftStopHook (call_seams.h).

// The wait between ticks, in 10 ms units (default sleepTicks); tests replace it. Null restores the default.
using SpinSleepFn = void (*)(int ticks);
void setSpinSleep(SpinSleepFn sleeper);

}  // namespace zq::molecule
