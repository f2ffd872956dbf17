/*
 * Formats each report into fixed stack buffers and passes it to a log sink and an optional message
 * box. Both are held in atomics, so they can be swapped while other threads report. Errors also
 * bump a shared counter that callers read and reset, and text longer than the buffers is cut short
 * by the formatting calls.
 */
#include "engine/report.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace {

// Most engine messages end in a line feed, some do not: one report, one line.
void stderr_sink(const char* line) {
    std::fputs(line, stderr);
    std::size_t n = std::strlen(line);
    // An empty line still gets a newline, so each report takes exactly one line.
    if (n == 0 || line[n - 1] != '\n') std::fputc('\n', stderr);
}

std::atomic<KelLogSink> g_sink{stderr_sink};
std::atomic<KelMessageBox> g_box{nullptr};
std::atomic<int> g_errors{0};

const char* base_name(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash ? slash + 1 : path;
}

void report(const char* kind, const char* title, const char* unit, int line, const char* format,
            va_list args) {
    char message[1024];
    // vsnprintf truncates the message at 1023 characters, and the larger second buffer gives extra
    // space for the location and kind prefix.
    std::vsnprintf(message, sizeof message, format, args);
    char text[1400];
    std::snprintf(text, sizeof text, "%s(%d) : <%s> %s", base_name(unit), line, kind, message);
    // The box gets only the title and the bare message, without the location prefix.
    if (KelLogSink sink = g_sink.load()) sink(text);
    if (KelMessageBox box = g_box.load()) box(title, message);
}

} // namespace

void kel_set_log_sink(KelLogSink sink) {
    // A null sink restores the standard-error sink rather than silencing the log, so g_sink is
    // never null.
    g_sink.store(sink ? sink : stderr_sink);
}
void kel_set_message_box(KelMessageBox box) {
    g_box.store(box);
}

void kel_warning(const char* unit, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    report("warning", "Warning", unit, line, format, args);
    va_end(args);
}

void kel_error(const char* unit, int line, const char* format, ...) {
    g_errors.fetch_add(1);
    va_list args;
    va_start(args, format);
    report("error", "Error", unit, line, format, args);
    va_end(args);
}

void kel_error_for_user(const char* said, const char* format, ...) {
    g_errors.fetch_add(1);
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // The log gets said verbatim with no location, and the box gets the formatted message; the
    // error is counted before either.
    if (KelLogSink sink = g_sink.load()) sink(said);
    if (KelMessageBox box = g_box.load()) box("Error", message);
}

void kel_log(const char* unit, int line, const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    char text[1400];
    std::snprintf(text, sizeof text, "%s(%d) : %s", base_name(unit), line, message);
    if (KelLogSink sink = g_sink.load()) sink(text);
}

int kel_error_count() {
    return g_errors.load();
}
void kel_reset_error_count() {
    g_errors.store(0);
}
