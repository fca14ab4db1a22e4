// The driver's run.
int runDriver();
