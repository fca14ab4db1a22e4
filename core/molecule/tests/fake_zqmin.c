/* A stand-in for ZQMin that lacks most of its entries: the minimiser must refuse it by name. */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

void* loadFFfromFile(FILE* file, const char* keywords, char* title, int mode, int32_t* error) {
    (void)file, (void)keywords, (void)title, (void)mode;
    if (error) *error = 1;
    return NULL;
}
