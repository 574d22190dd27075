// What the loaded library hands to the process's exit machinery, seen through a __cxa_atexit of
// this test program (exported, so the library's registrations reach it first).
//
// Exit handlers and the destructors of function-local statics run in the reverse order of their
// registration. The library registers its engine stop at each sign-in; a static with a destructor
// that the library first builds after that is destroyed while the engines still run, and engine
// threads that read it then read a destroyed object.
#pragma once

#include <string>
#include <vector>

namespace pc::exit_abi {

// The library's registrations made after its last engine-stop registration, one line each: the
// function that built the static (or registered the handler) and the destructor or handler. Empty
// when the library registered nothing after it, or never registered its engine stop (then the
// single line says so).
std::vector<std::string> LateLibraryRegistrations(const std::string& libraryPath);

}  // namespace pc::exit_abi
