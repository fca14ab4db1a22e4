// Text, number and keyword-word helpers of the readers, writers and reports.
#pragma once

#include <cstddef>
#include <cstdio>

char* readLine(char* buffer, int size, FILE* stream);
// readLine's rules on a text in memory: reads from text[*pos] (length characters in all) and moves *pos on.
char* readLineFrom(char* buffer, int size, const char* text, size_t length, size_t* pos);
int fmtRealFit(char* buffer, int precision, double value);
char* fmtRealBuf(char* buffer, int precision, double value);
char* fmtRealRing(int precision, double value);  // per-thread ring of 30 buffers
char* fmtFraction(double value, char* buffer);
// snprintf's "%*.*<style>" (style 'f', 'E' or 'G'; with the '#' flag when alternate, the ' ' flag when
// spaceSign) of value, byte for byte and with its result, without printf's multi-precision arithmetic:
// std::to_chars gives the digits, which it defines as printf's in the "C" locale. Values and shapes where
// glibc writes otherwise or to_chars cannot be trusted (subnormals under the engine's denormals-are-zero
// mode) go to snprintf itself.
int fmtReal(char* buffer, size_t size, double value, int width, int precision, char style,
            bool alternate = false, bool spaceSign = false);
void trimCopy(char* dst, const char* src, int width);
int atomSymbolToNum(const char* symbol);
const char* atomNumToSymbol(int atomicNumber, char* dst);
void genAtomNameTables();
// One keyword word and its value (after the first "="); letters outside quotes are upper-cased unless
// keepCase (a file path as written).
const char* splitKeyValue(const char* text, char* word, char* value, int size, bool keepCase = false);
int matchKeyword(const char* pattern, const char* word);
int quoteText(const char* text, char* dst, char quote, int size);
const char* nextWord(const char* text, char* dst, int size);
int stricmpNoCase(const char* a, const char* b);
int strnicmpNoCase(const char* a, const char* b, int count);
int copyBytes(const void* source, void* dst, int count);
void zeroBytes(void* buffer, int count);
void zeroBytesN(const int* count, void* buffer);
void zeroBytesImpl(void* buffer, int count);
