#pragma once
// Audio written to standard output (the output name "-"), for a pipe into a player or an
// encoder. Raw samples go out as they are rendered; a container (WAV, AIFF, FLAC...),
// whose header holds the length, goes out as it is rendered only when standard output
// can go back (a file); into a pipe it is made in an unnamed temporary file and copied
// out whole once complete, so that the reader gets a header with the right length.
#include <string>

#include "tools/render/audio_writer.h"

namespace mellora::render {

// The output name that means standard output.
constexpr const char* kStandardOutputName = "-";

class StdoutAudio {
  public:
    StdoutAudio() = default;
    ~StdoutAudio();
    StdoutAudio(const StdoutAudio&) = delete;
    StdoutAudio& operator=(const StdoutAudio&) = delete;

    // Opens `writer` over standard output (`fd`, 1 but for tests) or a temporary file.
    // False with a one-line reason.
    bool open(AudioFileWriter& writer, const AudioFormat& format, int sample_rate, std::string& error,
              int fd = 1);
    // Closes `writer` and sends what is still held back; false with the reason.
    bool finish(AudioFileWriter& writer, std::string& error);

  private:
    int out_ = 1;
    int held_ = -1; // the temporary file, or -1 when the writer writes to `out_` itself
};

} // namespace mellora::render
