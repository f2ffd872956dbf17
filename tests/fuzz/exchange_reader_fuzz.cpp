// Exchange files as strangers send them: the bytes go through the gzip layer (which also
// passes plain text) and the XML reader, directly as text and as a file. Nothing may
// crash or hang, whatever the bytes; every record read is walked.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "engine/report.h"
#include "library/mpv_import.h"
#include "library/mpv_xml_parser.h"

namespace {

std::string g_folder;

void remove_folder() {
    std::error_code error;
    std::filesystem::remove_all(g_folder, error);
}

void quiet(const char*) {}

std::size_t walk(const MpvXml& container, int depth) {
    if (depth > MpvXmlParser::kMaxDepth) __builtin_trap();
    std::size_t count = container.presets.size() + container.midilinks.size() + container.performances.size();
    for (const auto& patch : container.patches)
        count += 1 + walk(*patch, depth + 1) + patch->subpatches_used.size() + patch->source.size() % 2;
    for (const auto& folder : container.folders)
        count += 1 + walk(*folder, depth + 1);
    for (const auto& module : container.modules)
        count += 1 + walk(*module, depth + 1);
    return count;
}

void parse(const std::string& text) {
    MpvXmlParser parser;
    parser.Parse(text);
    walk(parser, 0);
    (void)parser.IsOldFile();
    (void)parser.IsFromTheFuture();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kel_set_log_sink(quiet);
    std::string pattern = (std::filesystem::temp_directory_path() / "mellora-fuzz-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) std::abort();
    g_folder = pattern;
    std::atexit(remove_folder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    parse(bytes);
    const std::string path = g_folder + "/input.mx3";
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    std::string text;
    if (MpvReadExchangeFile(path, text) != MpvExchangeRead::kUnreadable) parse(text);
    return 0;
}
