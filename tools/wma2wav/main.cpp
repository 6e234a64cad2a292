// WMA2WAV: turns a compressed recording back into WAV for the transcription program.
//   WMA2WAV "c:\corbeck\body.wma" "c:\corbeck\body.wav"
// Writes 16-bit PCM WAV with the recording's rate and channels; exits non-zero with a
// message when the recording cannot be read or the result cannot be written.

#include "tools/audioconvert/audioconvert.h"

int main(int argc, char** argv) {
    return wk::tools::runConverter(argc, argv, wk::tools::AudioTarget::Wav, "wma2wav");
}
