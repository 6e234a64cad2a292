/*
 * Converts a recording with FFmpeg into WMA in an ASF file or 16-bit PCM in a WAV file.
 * runConverter handles the command line and turns a ConvertError into a message and exit code 2;
 * convertAudio writes to a temporary name and renames the finished file. In between, a Converter
 * opens the input first, because the output takes its rate and channels from the decoder. Samples
 * then pass from decoder to resampler to a FIFO, which cuts them into frames of the encoder's
 * size, and on to the output file. At the end the stages are flushed in that same order, so a
 * Converter serves for one run.
 */
#include "tools/audioconvert/audioconvert.h"

#include "platform/os/programinfo.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

namespace wk::tools {
namespace {

// av_strerror fills the buffer with a generic text even for a code it does not know, so its result
// need not be looked at.
std::string errorText(int code) {
    char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buffer, sizeof buffer);
    return buffer;
}

// FFmpeg reports errors as negative numbers. Zero and positive results pass, so a call that
// returns a count, such as swr_convert, can be checked here too.
void check(int rc, const std::string& what) {
    if (rc < 0) {
        throw ConvertError(what + ": " + errorText(rc));
    }
}

// The FFmpeg functions want the address of a pointer so that they can null it. The deleter's own
// copy serves for that, since unique_ptr no longer uses its pointer afterwards.
struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct OutputDeleter {
    void operator()(AVFormatContext* c) const {
        // avformat_free_context does not close the file, so that comes first; closing also writes
        // out what is still buffered. pb is null when the setup failed before avio_open.
        if (c->pb) {
            avio_closep(&c->pb);
        }
        avformat_free_context(c);
    }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct SwrDeleter {
    void operator()(SwrContext* s) const { swr_free(&s); }
};
struct FifoDeleter {
    // Unlike the functions above, this one takes the pointer itself.
    void operator()(AVAudioFifo* f) const { av_audio_fifo_free(f); }
};

// Holds the state of one conversion. The constructor does all the opening and run() all the
// copying; the unique_ptr members release what was opened when either of them throws.
class Converter {
public:
    Converter(const std::string& input, const std::string& partial, AudioTarget target)
        : target_(target) {
        openInput(input);
        openOutput(partial);
    }

    void run() {
        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
        int rc = 0;
        // Each packet is decoded, resampled and encoded before the next is read, so memory use
        // does not grow with the length of the recording.
        while ((rc = av_read_frame(in_.get(), packet.get())) >= 0) {
            // Packets of other streams, such as a cover picture, are dropped.
            if (packet->stream_index == streamIndex_) {
                check(avcodec_send_packet(decoder_.get(), packet.get()),
                      "the recording cannot be decoded");
                drainDecoder(frame.get());
            }
            av_packet_unref(packet.get());
        }
        // Only the end of the file is a normal way out of the loop. Any other error stops the
        // conversion, so a recording that breaks off in a read error does not become a shorter
        // result.
        if (rc != AVERROR_EOF) {
            check(rc, "the recording cannot be read");
        }
        // A null packet tells the decoder that no more will come, and it then gives out the frames
        // it was holding back.
        check(avcodec_send_packet(decoder_.get(), nullptr), "the recording cannot be decoded");
        drainDecoder(frame.get());
        // What the resampler still holds, then the last short frame.
        convertSamples(nullptr, 0);
        // The silence must follow the resampler's last samples and precede the final emptying of
        // the FIFO, or it would land inside the sound or not be written.
        if (target_ == AudioTarget::Wma) {
            padWithSilence();
        }
        writeFromFifo(true);
        // A null frame makes the encoder release its last packets; they have to be written before
        // the trailer completes the file.
        check(avcodec_send_frame(encoder_.get(), nullptr), "the recording cannot be encoded");
        drainEncoder();
        check(av_write_trailer(out_.get()), "the converted recording cannot be finished");
    }

private:
    void openInput(const std::string& path) {
        // A FIFO or device under the recording's name would hold the converter for ever.
        const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        // A failed open is passed over here, because avformat_open_input below fails on the same
        // path and gives the reason. O_NONBLOCK lets the open of a FIFO return without waiting for
        // a writer.
        if (fd >= 0) {
            struct stat st {};
            const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
            ::close(fd);
            if (!regular) {
                throw ConvertError("\"" + path + "\" is not a regular file");
            }
        }
        // On failure avformat_open_input frees the context itself, so in_ takes it over only after
        // success.
        AVFormatContext* raw = nullptr;
        check(avformat_open_input(&raw, path.c_str(), nullptr, nullptr),
              "cannot open the recording \"" + path + "\"");
        in_.reset(raw);
        // Reads ahead for formats whose header does not say enough. The packets it reads are kept
        // and still come out of av_read_frame.
        check(avformat_find_stream_info(in_.get(), nullptr),
              "\"" + path + "\" is not a readable recording");
        const AVCodec* codec = nullptr;
        // Picks one audio stream without a stated preference and also finds its decoder.
        streamIndex_ = av_find_best_stream(in_.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
        if (streamIndex_ < 0 || !codec) {
            throw ConvertError("\"" + path + "\" holds no sound that can be read");
        }
        decoder_.reset(avcodec_alloc_context3(codec));
        check(avcodec_parameters_to_context(decoder_.get(), in_->streams[streamIndex_]->codecpar),
              "the recording's format is not understood");
        check(avcodec_open2(decoder_.get(), codec, nullptr), "the recording cannot be decoded");
        // The encoder takes over both values, and the output time base is one divided by the rate,
        // so neither may be zero.
        if (decoder_->sample_rate <= 0 || decoder_->ch_layout.nb_channels <= 0) {
            throw ConvertError("\"" + path + "\" has no sample rate or channels");
        }
    }

    // Needs an open decoder. The order inside matters as well: the encoder is opened before its
    // parameters are copied to the stream, and the header is written once the stream and the file
    // exist.
    void openOutput(const std::string& path) {
        const bool wma = target_ == AudioTarget::Wma;
        AVFormatContext* raw = nullptr;
        // The container is named outright because the path ends in .part, which says nothing about
        // the format.
        check(avformat_alloc_output_context2(&raw, nullptr, wma ? "asf" : "wav", path.c_str()),
              "cannot prepare the converted recording");
        out_.reset(raw);
        const AVCodec* codec =
            avcodec_find_encoder(wma ? AV_CODEC_ID_WMAV2 : AV_CODEC_ID_PCM_S16LE);
        if (!codec) {
            throw ConvertError("this system has no encoder for the converted recording");
        }
        encoder_.reset(avcodec_alloc_context3(codec));
        // Mono stays mono and stereo stays stereo; a recording with six channels is mixed down to
        // two by the resampler.
        const int channels = std::min(decoder_->ch_layout.nb_channels, 2);
        av_channel_layout_default(&encoder_->ch_layout, channels);
        encoder_->sample_rate = decoder_->sample_rate;
        encoder_->sample_fmt = wma ? AV_SAMPLE_FMT_FLTP : AV_SAMPLE_FMT_S16;
        // Stereo at 44100 Hz gets 64000 bit/s, as the limit there is 352800. At 6000 Hz stereo the
        // limit of 48000 is the smaller and applies.
        if (wma) {
            // Speech: 32 kbit/s a channel, within what the encoder allows for the rate.
            encoder_->bit_rate = std::min<int64_t>(32000LL * channels, encoder_->sample_rate * 8LL);
            if (encoder_->sample_rate > 48000) {
                throw ConvertError("sample rates above 48000 Hz cannot be written as WMA");
            }
        }
        // Some containers keep the codec's setup data in the file header. The encoder has to know
        // this before it is opened.
        if (out_->oformat->flags & AVFMT_GLOBALHEADER) {
            encoder_->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        }
        check(avcodec_open2(encoder_.get(), codec, nullptr),
              "the converted recording cannot be encoded");
        AVStream* stream = avformat_new_stream(out_.get(), nullptr);
        if (!stream) {
            throw ConvertError("cannot prepare the converted recording");
        }
        check(avcodec_parameters_from_context(stream->codecpar, encoder_.get()),
              "cannot prepare the converted recording");
        // The muxer may choose another time base when the header is written, which is why
        // drainEncoder rescales every packet.
        stream->time_base = AVRational{1, encoder_->sample_rate};
        outStream_ = stream;
        check(avio_open(&out_->pb, path.c_str(), AVIO_FLAG_WRITE), "cannot write \"" + path + "\"");
        check(avformat_write_header(out_.get(), nullptr), "cannot write the converted recording");

        SwrContext* swr = nullptr;
        // Output settings come first, input settings second. The rate is the same on both sides,
        // so only the sample format and the channels can change.
        check(swr_alloc_set_opts2(&swr, &encoder_->ch_layout, encoder_->sample_fmt,
                                  encoder_->sample_rate, &decoder_->ch_layout, decoder_->sample_fmt,
                                  decoder_->sample_rate, 0, nullptr),
              "cannot convert the samples");
        swr_.reset(swr);
        check(swr_init(swr_.get()), "cannot convert the samples");
        // 4096 samples is just the starting size; writing to the FIFO enlarges it when needed.
        fifo_.reset(av_audio_fifo_alloc(encoder_->sample_fmt, channels, 4096));
        // The PCM encoder reports 0, meaning that it takes frames of any length, and then gets
        // blocks of 1024 samples.
        frameSize_ = encoder_->frame_size > 0 ? encoder_->frame_size : 1024;
    }

    // Takes frames until the decoder wants more input (EAGAIN) or is fully flushed (EOF). Emptying
    // it each time keeps the next avcodec_send_packet from being refused. Whole encoder frames are
    // written after each decoded one, so less than one frame stays in the FIFO.
    void drainDecoder(AVFrame* frame) {
        for (;;) {
            const int rc = avcodec_receive_frame(decoder_.get(), frame);
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                return;
            }
            check(rc, "the recording cannot be decoded");
            convertSamples(const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            av_frame_unref(frame);
            writeFromFifo(false);
        }
    }

    void convertSamples(const uint8_t** data, int count) {
        // An upper limit that counts the samples still inside the resampler. A flush, with null
        // data and count 0, therefore gets room for them, or returns at once when there are none.
        const int room = swr_get_out_samples(swr_.get(), count);
        if (room <= 0) {
            return;
        }
        uint8_t** converted = nullptr;
        check(
            av_samples_alloc_array_and_samples(&converted, nullptr, encoder_->ch_layout.nb_channels,
                                               room, encoder_->sample_fmt, 0),
            "out of memory");
        const int got = swr_convert(swr_.get(), converted, room, data, count);
        if (got > 0) {
            av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(converted), got);
        }
        // The samples are one block whose start is converted[0]; the array of channel pointers is
        // a second allocation. Both are freed before the result is checked, so that the exception
        // leaks neither.
        av_freep(&converted[0]);
        av_freep(&converted);
        check(got, "cannot convert the samples");
    }

    // The WMA decoder holds back the end of the last frame it is given: a frame of
    // silence after the sound keeps the last words of a dictation.
    void padWithSilence() {
        uint8_t** silence = nullptr;
        check(av_samples_alloc_array_and_samples(&silence, nullptr, encoder_->ch_layout.nb_channels,
                                                 frameSize_, encoder_->sample_fmt, 0),
              "out of memory");
        av_samples_set_silence(silence, 0, frameSize_, encoder_->ch_layout.nb_channels,
                               encoder_->sample_fmt);
        // With 500 samples waiting and frames of 2048, the FIFO now holds 2548: one full frame,
        // then a last one of 500 that is all silence.
        av_audio_fifo_write(fifo_.get(), reinterpret_cast<void**>(silence), frameSize_);
        av_freep(&silence[0]);
        av_freep(&silence);
    }

    // Sends whole frames to the encoder and keeps the rest for later. Of 2500 samples with a frame
    // size of 1024, two frames go out and 452 samples wait. With flush set these go out too, as a
    // short frame, which is for the end of the recording only.
    void writeFromFifo(bool flush) {
        while (av_audio_fifo_size(fifo_.get()) >= frameSize_ ||
               (flush && av_audio_fifo_size(fifo_.get()) > 0)) {
            const int count = std::min(av_audio_fifo_size(fifo_.get()), frameSize_);
            // A new frame each time, because the encoder may hold on to the buffer of the one
            // before. Its sample count, format and layout must be set before av_frame_get_buffer,
            // which works out the size from them.
            std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
            frame->nb_samples = count;
            frame->format = encoder_->sample_fmt;
            frame->sample_rate = encoder_->sample_rate;
            check(av_channel_layout_copy(&frame->ch_layout, &encoder_->ch_layout), "out of memory");
            check(av_frame_get_buffer(frame.get(), 0), "out of memory");
            av_audio_fifo_read(fifo_.get(), reinterpret_cast<void**>(frame->data), count);
            // Time is counted in samples written: 0, 1024, 2048 and so on for frames of 1024. The
            // timestamps of the input are not used.
            frame->pts = nextPts_;
            nextPts_ += count;
            check(avcodec_send_frame(encoder_.get(), frame.get()),
                  "the recording cannot be encoded");
            drainEncoder();
        }
    }

    void drainEncoder() {
        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        for (;;) {
            const int rc = avcodec_receive_packet(encoder_.get(), packet.get());
            if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) {
                return;
            }
            check(rc, "the recording cannot be encoded");
            av_packet_rescale_ts(packet.get(), encoder_->time_base, outStream_->time_base);
            packet->stream_index = outStream_->index;
            // Takes over the packet's contents and leaves it blank, so it can be used for the next
            // one without av_packet_unref.
            check(av_interleaved_write_frame(out_.get(), packet.get()),
                  "cannot write the converted recording");
        }
    }

    AudioTarget target_;
    std::unique_ptr<AVFormatContext, InputDeleter> in_;
    std::unique_ptr<AVFormatContext, OutputDeleter> out_;
    std::unique_ptr<AVCodecContext, CodecDeleter> decoder_;
    std::unique_ptr<AVCodecContext, CodecDeleter> encoder_;
    std::unique_ptr<SwrContext, SwrDeleter> swr_;
    std::unique_ptr<AVAudioFifo, FifoDeleter> fifo_;
    // Belongs to out_ and must not be freed separately.
    AVStream* outStream_ = nullptr;
    int streamIndex_ = -1;
    int frameSize_ = 1024;
    int64_t nextPts_ = 0;
};

}  // namespace

void convertAudio(const std::string& input, const std::string& output, AudioTarget target) {
    // Keeps FFmpeg's own messages on standard error down to errors.
    av_log_set_level(AV_LOG_ERROR);
    namespace fs = std::filesystem;
    // Written beside the target under another name, renamed when complete: a converter
    // that fails or is stopped half way leaves no file that passes for the result.
    const std::string partial = output + ".part";
    std::error_code ignored;
    try {
        {
            // The inner block destroys the Converter, and so closes the output file, before the
            // rename. The input is closed by then too.
            Converter converter(input, partial, target);
            converter.run();
        }
        // Both names are in the same folder, so the rename replaces an existing output in one
        // step.
        fs::rename(partial, output);
    } catch (const fs::filesystem_error& e) {
        fs::remove(partial, ignored);
        throw ConvertError("cannot put the converted recording in place: " + std::string(e.what()));
    } catch (...) {
        // The error_code form of remove does not throw, so a .part file that was never created
        // cannot hide the real error, which is passed on unchanged.
        fs::remove(partial, ignored);
        throw;
    }
}

int runConverter(int argc, char** argv, AudioTarget target, const char* programName) {
    const std::string usage =
        target == AudioTarget::Wma
            ? "Usage: " + std::string(programName) +
                  " INPUT.wav OUTPUT.wma\n"
                  "Converts a dictated recording (WAV) to Windows Media Audio version 2 in an ASF\n"
                  "file, keeping its sample rate and channels. The drop folder holds it as\n"
                  "WAV2WMA.exe; the dictation window runs it with two quoted full paths.\n"
                  "The output appears under its name only once it is complete.\n"
                  "Exit codes: 0 converted, 1 usage, 2 the conversion failed (message on stderr).\n"
            : "Usage: " + std::string(programName) +
                  " INPUT OUTPUT.wav\n"
                  "Converts a recording (WMA or any other readable one) to 16-bit PCM WAV, "
                  "keeping\n"
                  "its sample rate and channels. The drop folder holds it as WMA2WAV.EXE; the\n"
                  "transcription request runs it before the transcription program.\n"
                  "The output appears under its name only once it is complete.\n"
                  "Exit codes: 0 converted, 1 usage, 2 the conversion failed (message on "
                  "stderr).\n";
    // Comes before the argument count is checked, since a lone request for help has too few
    // arguments to pass it.
    if (const auto answered = wk::os::answerHelpOrVersion(argc, argv, programName, usage.c_str())) {
        return *answered;
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", programName);
        return 1;
    }
    try {
        convertAudio(argv[1], argv[2], target);
        return 0;
    } catch (const ConvertError& e) {
        std::fprintf(stderr, "%s: %s\n", programName, e.what());
        return 2;
    }
}

}  // namespace wk::tools
