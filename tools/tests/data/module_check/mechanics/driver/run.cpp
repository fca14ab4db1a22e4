// The driver's run uses the record below it.
#include "mechanics/driver/run.h"
#include "mechanics/molecule/record.h"

int runDriver() { return recordSize() * 2; }
