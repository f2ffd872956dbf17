#pragma once
// The X tests need a display: without one they skip, unless MELLORA_X11_REQUIRED is set
// (the set-up script and CI start a virtual server and set it), when a skip would hide
// that nothing ran and the test fails instead.
#include <cstdlib>

inline bool x11_test_have_display() {
    const char* d = std::getenv("DISPLAY");
    return d && *d;
}

#define REQUIRE_DISPLAY()                                                                                    \
    do {                                                                                                     \
        if (!x11_test_have_display()) {                                                                      \
            if (std::getenv("MELLORA_X11_REQUIRED")) FAIL() << "no X display, and the run requires one";     \
            GTEST_SKIP() << "no X display";                                                                  \
        }                                                                                                    \
    } while (0)
