#pragma once

// Converting recordings between WAV and Windows Media Audio with FFmpeg's libraries:
// the drop folder's "WAV2WMA.exe" (WAV to WMA version 2 in ASF) and "WMA2WAV.EXE"
// (any readable recording to 16-bit PCM WAV). Sample rate and channels are kept. The
// output appears under its name only once it is complete.

#include <stdexcept>
#include <string>

namespace wk::tools {

class ConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class AudioTarget { Wma, Wav };

// Converts 'input' to 'output' (replaced when present). Throws ConvertError with a
// message fit for the support staff.
void convertAudio(const std::string& input, const std::string& output, AudioTarget target);

// The whole program: usage check, conversion, message and exit code (0 done, 1 usage,
// 2 failed).
int runConverter(int argc, char** argv, AudioTarget target, const char* programName);

}  // namespace wk::tools
