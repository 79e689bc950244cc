#pragma once
// windows.h for the test support: lean, and without `near` and `far`, which it defines as empty macros
// (names the tests use).
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#undef near
#undef far
