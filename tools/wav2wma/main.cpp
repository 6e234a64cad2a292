// WAV2WMA: the drop folder's converter of a dictated letter's body.
//   WAV2WMA "c:\corbeck\body.wav" "c:\corbeck\body.wma"
// Writes Windows Media Audio (version 2) in an ASF file; exits non-zero with a message
// when the recording cannot be read or the result cannot be written.

#include "tools/audioconvert/audioconvert.h"

int main(int argc, char** argv) {
    return wk::tools::runConverter(argc, argv, wk::tools::AudioTarget::Wma, "wav2wma");
}
