#pragma once
// The call chain of every exception at the moment it is thrown. By the time a failure is
// caught and logged the stack has unwound to the catching site, which seldom shows the code
// that failed; so every throw in the program records its chain, kept with the exception
// object until the object is destroyed.

#include <vector>

namespace raised_chains {

// The return addresses recorded when the exception object `exception` was thrown, the
// throwing function first; empty when none were recorded (an object never thrown, a copy).
// Safe from any thread: an exception may be thrown on one and logged on another.
std::vector<void*> of(const void* exception);

} // namespace raised_chains
