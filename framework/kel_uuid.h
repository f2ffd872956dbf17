#pragma once
// A fresh universally unique identifier (random, version 4) in its 36-character text
// form, lower-case hexadecimal with hyphens at positions 8, 13, 18 and 23
// ("1b4e28ba-2fa1-4d2c-883f-0016d3cca427"). It names a program bank, so that programs
// stored by two instances (or two sessions) are told apart.
//
// Threads: any thread except the audio thread (it may read a file).
#include <string>

std::string kel_make_uuid();
