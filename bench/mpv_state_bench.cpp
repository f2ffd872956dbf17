// The plug-in's state as a host stores it: a full bank of 128 programs, each an
// instrument text of the default's size with its own values, plus the document. Encode
// is the state text and its "KELZ " container (what getChunk pays), decode the way back
// (what setChunk pays before applying). Counters give the text's and the chunk's sizes.
#include <benchmark/benchmark.h>

#include <string>

#include "instrument/mellora_default_text.h"
#include "mpv/mpv_chunk.h"
#include "mpv/mpv_state_writer.h"
#include "mpv/mpv_xml_state_parser.h"

namespace {

// Program n: the default text with some of its digits moved, so that no two programs
// are alike (a bank of identical texts would pack unrealistically well).
std::string program_text(int n) {
    std::string text = kMelloraDefaultInstrumentText;
    int digit = 0;
    for (char& c : text)
        if (c >= '0' && c <= '9' && ++digit % 5 == 0) c = static_cast<char>('0' + (c - '0' + n + digit) % 10);
    return text;
}

MpvParsedState full_state() {
    MpvParsedState state;
    state.version = 3;
    state.polyphony = 16;
    state.bank.emplace();
    state.bank->current_program = 5;
    for (int i = 0; i < MpvParsedBank::kPrograms; ++i) {
        MpvParsedProgram& p = state.bank->programs[i];
        p.present = true;
        p.name = "Program " + std::to_string(i + 1);
        p.text = program_text(i);
        p.database_key = i + 1;
        p.initialized = true;
        mpv_read_state_date("2006-02-19T23:30:00Z", p.date);
        p.session_id = "_1b4e28ba_2fa1_11d2_883f_0016d3cca427";
    }
    MpvParsedDocument document;
    document.type = kMpvDocumentMellora;
    document.version = 2;
    document.locked_data = program_text(0);
    state.documents.push_back(document);
    return state;
}

void BM_StateEncodeFullBank(benchmark::State& st) {
    const MpvParsedState state = full_state();
    std::size_t text_bytes = 0, chunk_bytes = 0;
    for (auto _ : st) {
        const std::string text = mpv_write_state(state, kMelloraDefaultInstrumentText);
        const std::string chunk = mpv_chunk_make(text);
        benchmark::DoNotOptimize(chunk.data());
        text_bytes = text.size(), chunk_bytes = chunk.size();
    }
    st.counters["text_bytes"] = static_cast<double>(text_bytes);
    st.counters["chunk_bytes"] = static_cast<double>(chunk_bytes);
}
BENCHMARK(BM_StateEncodeFullBank)->Unit(benchmark::kMillisecond);

void BM_StateDecodeFullBank(benchmark::State& st) {
    const std::string chunk = mpv_chunk_make(mpv_write_state(full_state(), kMelloraDefaultInstrumentText));
    for (auto _ : st) {
        MpvChunkContents contents;
        MpvParsedState state;
        if (!mpv_chunk_read(chunk, false, contents) || !mpv_parse_state(contents.state_text, state))
            st.SkipWithError("the chunk did not read back");
        benchmark::DoNotOptimize(state.bank->programs[127].text.data());
    }
    st.counters["chunk_bytes"] = static_cast<double>(chunk.size());
}
BENCHMARK(BM_StateDecodeFullBank)->Unit(benchmark::kMillisecond);

} // namespace
