// CPU and wall timers of the job.
#pragma once

#include <cstdio>

int getTimerMethod();
double getCpuTime();   // s
double getCpuTimeF();  // s
void addCpuTime(double seconds);
double getWallTime();  // s since start-up
void printJobTimes(const char* title, int titleLength);
void printJobTimesHMS(const char* title, int titleLength, FILE* stream);
char* fmtElapsed(double seconds, char* dst);  // dst holds at least 24 characters
char* getDateText(char* dst, int* outLength, int size);
char* getTimeStamp(int mode, char* dst);  // dst holds at least 32 characters
