// The bottom module's record; the lines marked "planted" reach up into the driver.
#include "mechanics/molecule/record.h"
#include "mechanics/driver/run.h"  // planted

int recordSize() { return 3; }

int recordRun() { return runDriver() + 1; }  // planted
