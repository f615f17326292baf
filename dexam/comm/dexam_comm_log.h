// Log lines of the Dexam socket layer and the transport above it.
//
// Every line starts with "server:DexamComm: ". Error lines go to standard
// error and end with ", GetLastError = <errno>"; progress lines go to standard
// output, which is flushed. One process-wide lock keeps lines whole.
#pragma once

#include <cstdarg>

namespace veyapi {

// 0 (quiet) to 3; errors are written from level 1, progress from level 2.
int dexamCommLogLevel();
void setDexamCommLogLevel(int level);

// Written whatever the level (creation failures).
void dexamCommErrorAlways(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Written from `minimumLevel` on.
void dexamCommError(int minimumLevel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void dexamCommProgress(int minimumLevel, const char* format, ...) __attribute__((format(printf, 2, 3)));

// Plain text lines of the transport (no prefix), under the same lock.
void dexamPrint(bool toError, const char* format, ...) __attribute__((format(printf, 2, 3)));

} // namespace veyapi
