// Record size, used by the driver.
int recordSize();
