// Reading input files and writing output files of the simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "korva_sim/audio/input_audio.h"
#include "korva_sim/audio/input_reader.h"
#include "korva_sim/audio/output_writer.h"
#include "korva_sim/audio/wav_writer.h"
#include "korva_sim/core/codes.h"
#include "korva_sim/core/time.h"
#include "run_sim.h"

namespace ks = korva_sim;
namespace fs = std::filesystem;

namespace {

// Fixture for the tests that touch files. Each works inside the scratch directory of the base
// class: file(name) gives a path in it, listing() shows what the code under test left there, and
// error_of() turns an expected exception into a string that can be compared whole.
class AudioFiles : public korva_test::ScratchDir {
  protected:
    // directory_iterator promises no order, so the result is unsorted. The tests here compare it
    // with an empty list or a single name; comparing several names would need a sort first.
    std::vector<std::string> listing() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir_)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // The message of the std::runtime_error that `f` throws.
    template <typename F>
    static std::string error_of(F f) {
        // An exception that is not a std::runtime_error passes through to the test framework. When
        // nothing is thrown, the failure recorded below is non-fatal, so the empty string goes
        // back and the caller carries on with its own comparison.
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        ADD_FAILURE() << "no std::runtime_error thrown";
        return {};
    }
};

// Left and right samples in turn, the frame layout that the readers and writers use. The left
// channel sets the length, so right must hold at least as many samples.
std::vector<std::int32_t> interleave(const std::vector<std::int32_t>& left,
                                     const std::vector<std::int32_t>& right) {
    std::vector<std::int32_t> frames;
    for (std::size_t k = 0; k < left.size(); ++k) {
        frames.push_back(left[k]);
        frames.push_back(right[k]);
    }
    return frames;
}

// A test input in a format of its own: WAV of the given libsndfile subtype, written directly
// with libsndfile (integer codes of the subtype's width, or float-domain values).
void write_fixture(const std::string& path, int subtype, int channels, int rate,
                   const std::vector<std::int32_t>& codes, int bits) {
    // When libsndfile opens a file for writing, it takes rate, channel count and format from this
    // struct, so they are set before sf_open. A failed ASSERT returns from this helper only, not
    // from the test that called it.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    std::vector<int> justified;
    for (const std::int32_t code : codes) {
        // sf_writef_int takes samples that fill the 32-bit int and keeps the top bits for a
        // narrower subtype, so each code is moved up against bit 31. The 16-bit code 12345
        // (0x3039) becomes 0x30390000; a 32-bit code is shifted by 0. Shifting as unsigned simply
        // drops the copies of the sign bit.
        justified.push_back(static_cast<int>(static_cast<std::uint32_t>(code) << (32 - bits)));
    }
    const auto frames = static_cast<sf_count_t>(codes.size()) / channels;
    EXPECT_EQ(sf_writef_int(sf, justified.data(), frames), frames);
    sf_close(sf);
}

// The overload for float subtypes: one channel at the codec's rate. The values are written on the
// float scale, where 1.0 is full scale, and values beyond it, infinities and NaN stay in the file
// for the reader to deal with.
void write_fixture(const std::string& path, int subtype, const std::vector<double>& values) {
    SF_INFO info{};
    info.samplerate = ks::kSampleRateHz;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | subtype;
    SNDFILE* sf = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sf, nullptr) << sf_strerror(nullptr);
    const auto frames = static_cast<sf_count_t>(values.size());
    EXPECT_EQ(sf_writef_double(sf, values.data(), frames), frames);
    sf_close(sf);
}

// Narrow codes are widened to 24 bits by appending zero bits: 8-bit 127 becomes 127 * 65536 =
// 8323072, and 16-bit 12345 becomes 12345 * 256 = 3160320. The end codes are in each row, so a
// scaling that is off by one or a wrong sign extension shows.
TEST_F(AudioFiles, PcmFilesReachTheCodecAsExactCodes) {
    constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
    struct Case {
        int subtype;  // 8-bit WAV data are unsigned
        int bits;
        std::vector<std::int32_t> file_codes;
        std::vector<std::int32_t> codec_codes;
    };
    const Case cases[] = {
        {SF_FORMAT_PCM_U8, 8, {-128, -1, 0, 1, 127}, {-8388608, -65536, 0, 65536, 8323072}},
        {SF_FORMAT_PCM_16,
         16,
         {-32768, -1, 0, 1, 12345, 32767},
         {-8388608, -256, 0, 256, 3160320, 8388352}},
        {SF_FORMAT_PCM_24,
         24,
         {ks::kCodeMin, -1, 0, 1, 0x123456, ks::kCodeMax},
         {ks::kCodeMin, -1, 0, 1, 0x123456, ks::kCodeMax}},
        // 32-bit codes lose their low 8 bits, rounding toward negative infinity.
        {SF_FORMAT_PCM_32,
         32,
         {kMin32, -257, -256, -1, 0, 255, 256, kMax32},
         {ks::kCodeMin, -2, -1, -1, 0, 0, 1, ks::kCodeMax}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bits);
        // The right channel carries the same codes in reverse order, so swapped channels, or one
        // channel copied to both, cannot pass.
        const std::vector<std::int32_t> right(c.file_codes.rbegin(), c.file_codes.rend());
        const std::string path = file("in.wav");
        write_fixture(path, c.subtype, 2, ks::kSampleRateHz, interleave(c.file_codes, right),
                      c.bits);

        const ks::InputAudio in = ks::read_input_file(path);
        EXPECT_EQ(in.left, c.codec_codes);
        EXPECT_EQ(in.right,
                  std::vector<std::int32_t>(c.codec_codes.rbegin(), c.codec_codes.rend()));
        // The note reports a rate conversion; these files already have the codec's rate, so it
        // must stay empty.
        EXPECT_EQ(in.note, "");
    }
}

// The right channel must be as long as the left and filled with zeros, neither empty nor a copy of
// the left.
TEST_F(AudioFiles, MonoFileGivesSilentRightChannel) {
    const std::vector<std::int32_t> codes = {5, -6, 7};
    ks::write_wav_codes(file("mono.wav"), codes);
    const ks::InputAudio in = ks::read_input_file(file("mono.wav"));
    EXPECT_EQ(in.left, codes);
    EXPECT_EQ(in.right, std::vector<std::int32_t>(3, 0));
}

TEST_F(AudioFiles, FloatFilesAreScaledRoundedAndSaturated) {
    // One step of the 24-bit code on the float scale. 1.0 is 8388608 steps, one more than the
    // largest code, and so saturates, while -1.0 lands exactly on the smallest. 0.75 of a step
    // rounds to 1 and 0.25 to 0.
    constexpr double kStep = 1.0 / 8388608.0;
    constexpr double kInf = std::numeric_limits<double>::infinity();
    struct Case {
        double value;
        std::int32_t code;
    };
    const Case cases[] = {
        {0.0, 0},
        {1.0, ks::kCodeMax},
        {-1.0, ks::kCodeMin},
        {0.5, 4194304},
        {-0.5, -4194304},
        {1.0 - kStep, ks::kCodeMax},
        {2.0, ks::kCodeMax},
        {-2.0, ks::kCodeMin},
        {kInf, ks::kCodeMax},
        {-kInf, ks::kCodeMin},
        {std::numeric_limits<double>::quiet_NaN(), 0},
        {0.25 * kStep, 0},
        {-0.25 * kStep, 0},
        {0.75 * kStep, 1},
        {-0.75 * kStep, -1},
        {1.5 * kStep, 2},  // halves round away from zero
        {-1.5 * kStep, -2},
        {1e-30, 0},
    };
    std::vector<double> values;
    for (const Case& c : cases) {
        values.push_back(c.value);
    }
    // One table serves both widths because the values near a rounding limit, such as 1.5 steps or
    // 1.0 minus one step, are exact in single precision too. Only 1e-30 changes slightly when
    // stored as a float, and it still rounds to 0.
    for (const int subtype : {SF_FORMAT_FLOAT, SF_FORMAT_DOUBLE}) {
        SCOPED_TRACE(subtype);
        write_fixture(file("float.wav"), subtype, values);
        const ks::InputAudio in = ks::read_input_file(file("float.wav"));
        // Fatal on a mismatch, because the loop below indexes in.left by the size of the table.
        ASSERT_EQ(in.left.size(), std::size(cases));
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            EXPECT_EQ(in.left[k], cases[k].code) << "value " << cases[k].value;
        }
    }
}

// The single-precision conversion (converted rates, live capture) gives the double one's
// code for every float: halves and their neighbours, saturation, infinities, NaN, tiny values.
TEST(CodeOfFloat, SinglePrecisionAgreesWithDouble) {
    std::vector<float> values = {0.0f,
                                 -0.0f,
                                 1.0f,
                                 -1.0f,
                                 2.0f,
                                 -2.0f,
                                 1e-30f,
                                 -1e-30f,
                                 std::numeric_limits<float>::infinity(),
                                 -std::numeric_limits<float>::infinity(),
                                 std::numeric_limits<float>::quiet_NaN(),
                                 std::numeric_limits<float>::denorm_min()};
    // Starts two codes below negative full scale to include saturation, then samples the range in
    // steps of 9973 instead of trying all 16.7 million codes.
    for (int code = -8388610; code <= 8388610; code += 9973) {
        for (const float half : {-0.5f, 0.0f, 0.5f}) {
            // Below 2^23 in magnitude a float still holds halves exactly, and dividing by a power
            // of two adds no error, so x sits precisely on a code or halfway between two.
            // nextafter then gives the closest floats on either side, where a rounding done in
            // single precision would first go wrong.
            const float x = (static_cast<float>(code) + half) / 8388608.0f;
            values.insert(values.end(), {std::nextafter(x, -2.0f), x, std::nextafter(x, 2.0f)});
        }
    }
    for (const float x : values) {
        EXPECT_EQ(ks::code_of_float(x), ks::code_of_float(static_cast<double>(x))) << x;
    }
}

TEST_F(AudioFiles, OtherSampleRateIsConvertedWithANote) {
    // Half a second of 1 kHz on the left and 500 Hz on the right at 44100 Hz, a quarter of
    // full scale; after conversion both must be the same tones at 48000 Hz.
    constexpr int kRate = 44100;
    constexpr double kAmplitude = 0.25;
    std::vector<std::int32_t> frames;
    // 22050 frames at 44100 Hz last half a second, which is 24000 frames at 48000 Hz. The length
    // check below allows two frames of difference for the converter's ends.
    for (int n = 0; n < kRate / 2; ++n) {
        const double t = static_cast<double>(n) / kRate;
        frames.push_back(ks::code_of_float(kAmplitude * std::sin(2 * std::numbers::pi * 1000 * t)));
        frames.push_back(ks::code_of_float(kAmplitude * std::sin(2 * std::numbers::pi * 500 * t)));
    }
    ks::WavWriter wav(file("cd.wav"), ks::WavSettings{kRate, 2});
    wav.write_codes(frames);
    wav.commit();

    const ks::InputAudio in = ks::read_input_file(file("cd.wav"));
    EXPECT_EQ(in.note, "converted from 44100 Hz to 48000 Hz");
    ASSERT_NEAR(static_cast<double>(in.left.size()), 24000.0, 2.0);
    ASSERT_EQ(in.right.size(), in.left.size());
    double worst = 0.0;
    // The first and last 1000 frames are left out because the converter has no input beyond the
    // ends of the file to work with there. Writing the bound as n + 1000 < size keeps the unsigned
    // arithmetic from wrapping on a short result.
    for (std::size_t n = 1000; n + 1000 < in.left.size(); ++n) {
        const double t = static_cast<double>(n) / ks::kSampleRateHz;
        const double left = kAmplitude * std::sin(2 * std::numbers::pi * 1000 * t);
        const double right = kAmplitude * std::sin(2 * std::numbers::pi * 500 * t);
        // The comparison is sample by sample against the ideal tone at the same time, so it also
        // catches a delay. A shift of one frame would give an error of up to 0.25 * 2 pi * 1000 /
        // 48000, about 0.033, far over the limit of 1e-4.
        worst = std::max(worst, std::abs(in.left[n] / 8388608.0 - left));
        worst = std::max(worst, std::abs(in.right[n] / 8388608.0 - right));
    }
    EXPECT_LT(worst, 1e-4);

    // Read for the codec only, the right channel is not converted; the left is the same.
    ks::InputReader reader(file("cd.wav"), ks::InputReader::Channels::left_only);
    std::vector<std::int32_t> chunk(2 * 1000);
    std::size_t at = 0;
    // read returns the number of frames, not words, and 0 at the end of the input. Frame k of the
    // chunk is therefore at words 2k and 2k + 1, and only the first n frames are valid.
    while (const std::size_t n = reader.read(chunk)) {
        for (std::size_t k = 0; k < n; ++k, ++at) {
            // Checked before the indexing on the next line, so a reader that gives too many frames
            // stops the test instead of reading past the vector.
            ASSERT_LT(at, in.left.size());
            ASSERT_EQ(chunk[2 * k], in.left[at]) << "frame " << at;
            ASSERT_EQ(chunk[2 * k + 1], 0) << "frame " << at;
        }
    }
    EXPECT_EQ(at, in.left.size());
}

// Read in pieces of any size, an input gives the same frames as read whole, and then ends.
TEST_F(AudioFiles, InputReadInPiecesIsTheWholeInput) {
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
    for (std::int32_t k = 0; k < 50000; ++k) {
        left.push_back(k * 97 % 65536 - 32768);
        right.push_back(-k);
    }
    ks::write_wav_codes(file("in.wav"), left, right);
    // The sizes cover a single frame, sizes that leave a short last piece (50000 = 6 * 8192 + 848)
    // and one larger than the whole input, which must come back short from the first read.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{32}, std::size_t{8191},
                                    std::size_t{8192}, std::size_t{100000}}) {
        SCOPED_TRACE(piece);
        ks::InputReader reader(file("in.wav"), ks::InputReader::Channels::left_only);
        EXPECT_EQ(reader.announced_frames(), std::optional<std::uint64_t>(50000));
        std::vector<std::int32_t> chunk(2 * piece);
        std::vector<std::int32_t> got;
        while (const std::size_t n = reader.read(chunk)) {
            got.insert(got.end(), chunk.begin(),
                       chunk.begin() + static_cast<std::ptrdiff_t>(2 * n));
            // A read shorter than asked for already means the end. With a piece of 1 that never
            // happens, and the loop ends on the read that returns 0.
            if (n < piece) {
                break;
            }
        }
        // The right channel is expected as stored although the reader was opened with left_only:
        // that option leaves it silent only when the rate is converted. EXPECT_TRUE on the
        // comparison keeps a failure from printing 100000 values.
        EXPECT_TRUE(got == interleave(left, right));
        // Reading again after the end must keep giving 0 rather than fail or start over.
        EXPECT_EQ(reader.read(chunk), 0u);
    }
}

// Every frame a reader gives until its end, in pieces of 1000 frames.
std::vector<std::int32_t> read_to_end(ks::InputReader& reader) {
    std::vector<std::int32_t> chunk(2 * 1000);
    std::vector<std::int32_t> got;
    // Only the 2n words just filled are appended; after a short read the rest of the chunk still
    // holds older frames.
    while (const std::size_t n = reader.read(chunk)) {
        got.insert(got.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(2 * n));
    }
    return got;
}

// A rewound reader gives what a new reader of the file gives, also when it had stopped
// partway, when the file has been converted from another rate on the way, and when its path
// is gone: it reads the descriptor it has open.
TEST_F(AudioFiles, RewoundInputReadsAsANewReader) {
    std::vector<std::int32_t> left;
    std::vector<std::int32_t> right;
    for (std::int32_t k = 0; k < 30000; ++k) {
        left.push_back((k * 7919) % 1000000 - 500000);
        right.push_back(k);
    }
    ks::write_wav_codes(file("48k.wav"), left, right);
    // The same codes labelled 44100 Hz, so this reader converts. Rewinding must then reset the
    // converter as well as the file position, or samples left from the earlier pass would alter
    // the first frames.
    ks::write_wav_codes(file("44k.wav"), left, right, 44100);
    for (const char* name : {"48k.wav", "44k.wav"}) {
        SCOPED_TRACE(name);
        ks::InputReader fresh(file(name), ks::InputReader::Channels::left_only);
        const std::vector<std::int32_t> expected = read_to_end(fresh);
        ks::InputReader reader(file(name), ks::InputReader::Channels::left_only);
        ASSERT_TRUE(reader.can_rewind());
        std::vector<std::int32_t> part(2 * 12345);
        // Stops at frame 12345, inside both inputs: the first has 30000 frames and the converted
        // one about 32653. The rewind that follows therefore starts from the middle, while the
        // later ones start from the end.
        EXPECT_EQ(reader.read(part), 12345u);
        ASSERT_TRUE(reader.rewind());
        EXPECT_TRUE(read_to_end(reader) == expected);
        // Removing the name leaves the data alive while a descriptor is open, so a rewind that
        // opened the path again would fail from here on.
        fs::remove(file(name));
        for (int pass = 0; pass < 2; ++pass) {
            ASSERT_TRUE(reader.rewind());
            EXPECT_TRUE(read_to_end(reader) == expected) << "pass " << pass;
        }
    }
}

TEST_F(AudioFiles, InputFromAFifoCannotRewind) {
    ks::write_wav_codes(file("in.wav"), std::vector<std::int32_t>(5000, 1000));
    ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
    // Opening a FIFO blocks until the other end is opened too, so the writer has to be a separate
    // process; in a single thread the two opens would wait for each other.
    const pid_t writer = ::fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        std::ifstream in(file("in.wav"), std::ios::binary);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the FIFO. That has to happen before _exit, which runs no destructors, and the close is
        // what lets the reader see the end of the input.
        std::ofstream(file("fifo"), std::ios::binary) << in.rdbuf();
        ::_exit(0);
    }
    {
        ks::InputReader reader(file("fifo"), ks::InputReader::Channels::left_only);
        EXPECT_FALSE(reader.can_rewind());
        EXPECT_EQ(read_to_end(reader).size(), 2u * 5000);
        // A refused rewind must leave the reader at its end, so the read below gives 0 frames.
        EXPECT_FALSE(reader.rewind());
        std::vector<std::int32_t> chunk(2);
        EXPECT_EQ(reader.read(chunk), 0u);
    }
    int status = 0;
    ::waitpid(writer, &status, 0);
}

TEST_F(AudioFiles, UnreadableInputsGiveOneLineMessages) {
    std::ofstream(file("notes.txt")) << "not audio\nat all\n";
    std::ofstream(file("zero_bytes.wav"));
    ks::write_wav_codes(file("no_frames.wav"), {});
    // 48000 / 100 is a ratio of 480, over the converter's limit of 256, so opening the file works
    // but converting it cannot.
    ks::write_wav_codes(file("slow.wav"), std::vector<std::int32_t>(100, 0), {}, 100);
    fs::create_directory(file("folder.wav"));
    {
        ks::WavWriter wide(file("wide.wav"), ks::WavSettings{ks::kSampleRateHz, 65});
        wide.write_codes(std::vector<std::int32_t>(65, 0));
        wide.commit();
    }
    struct Case {
        std::string name;
        std::string problem;
    };
    const Case cases[] = {
        {"missing.wav", "cannot open: No such file or directory"},
        {"folder.wav", "cannot open: Is a directory"},
        {"notes.txt", "not an audio file libsndfile can read"},
        {"zero_bytes.wav", "not an audio file libsndfile can read"},
        {"no_frames.wav", "no audio frames"},
        {"wide.wav", "65 channels, more than 64"},
        {"slow.wav",
         "cannot convert from 100 Hz to 48000 Hz: the rate ratio is outside the converter's "
         "range of 1/256 to 256"},
    };
    for (const Case& c : cases) {
        const std::string message = error_of([&] { ks::read_input_file(file(c.name)); });
        // The whole message is compared, path included, so an extra line break or a second line of
        // detail would fail as well.
        EXPECT_EQ(message, file(c.name) + ": " + c.problem);
    }
}

TEST_F(AudioFiles, CommittedOutputHoldsTheWordsCodes) {
    // Bits 31 .. 24 of a word are not part of the code.
    const std::vector<std::int32_t> words = {0x00000000,
                                             0x007FFFFF,
                                             static_cast<std::int32_t>(0xAB800000),
                                             0x00FFFFFF,
                                             static_cast<std::int32_t>(0xFF000001),
                                             0x12345678};
    // The low 24 bits of each word above, sign-extended from bit 23: 0xAB800000 gives 0x800000,
    // the smallest code, 0x00FFFFFF gives -1, and 0xFF000001 gives 1 although its top byte looks
    // negative.
    const std::vector<std::int32_t> codes = {0, ks::kCodeMax, ks::kCodeMin, -1, 1, 0x345678};
    // Enough frames, given in spans of 1 to 300 frames, to pass through the writer's buffer
    // several times and across its ends.
    constexpr int kRounds = 2000;
    std::vector<std::int32_t> left, right, all;
    // It replaces an older file, which stays as it was until the commit.
    ks::write_wav_codes(file("out.wav"), std::vector<std::int32_t>{1, 2, 3});
    ks::OutputWriter out(file("out.wav"), kRounds * words.size());
    for (int r = 0; r < kRounds; ++r) {
        for (std::size_t k = 0; k < words.size(); ++k) {
            // The right channel takes the next word of the table, wrapping at its end, so the two
            // samples of a frame always differ and a swap shows.
            const std::size_t j = (k + 1) % words.size();
            all.push_back(words[k]);
            all.push_back(words[j]);
            left.push_back(codes[k]);
            right.push_back(codes[j]);
        }
    }
    std::span<const std::int32_t> rest(all);
    // Each span is one frame longer than the last, so span ends fall at ever different places. The
    // first 154 spans carry 11935 of the 12000 frames and min cuts the next one to the remaining
    // 65. A span always has an even number of words, so no frame is split.
    for (std::size_t n = 1; !rest.empty(); n = n % 300 + 1) {
        const std::size_t words_now = std::min(rest.size(), 2 * n);
        out.write_frames(rest.first(words_now));
        rest = rest.subspan(words_now);
    }
    EXPECT_EQ(out.frames(), left.size());
    EXPECT_EQ(ks::read_input_file(file("out.wav")).left, (std::vector<std::int32_t>{1, 2, 3}));
    out.commit();
    // One name only: the commit has put the new data in place of the old file and left no
    // temporary file beside it.
    EXPECT_EQ(listing(), std::vector<std::string>{"out.wav"});

    SF_INFO info{};
    // Opened with libsndfile directly, because read_input_file reports codes and a note but not
    // the format stored in the header.
    SNDFILE* sf = sf_open(file("out.wav").c_str(), SFM_READ, &info);
    ASSERT_NE(sf, nullptr);
    sf_close(sf);
    EXPECT_EQ(info.format, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    EXPECT_EQ(info.samplerate, 48000);
    EXPECT_EQ(info.channels, 2);

    const ks::InputAudio in = ks::read_input_file(file("out.wav"));
    EXPECT_EQ(in.left, left);
    EXPECT_EQ(in.right, right);
}

// The largest frame count still written as plain WAV keeps the file's 32-bit sizes from
// wrapping, and is no more than the header's allowance below that limit.
TEST(WavFormatChoice, PlainWavUpToFourGibRf64Beyond) {
    for (const ks::WavSettings base : {ks::WavSettings{ks::kSampleRateHz, 2},
                                       ks::WavSettings{44100, 1}, ks::WavSettings{8000, 65}}) {
        ks::WavSettings s = base;
        // Binary search for the switch-over: lo is always a count that still gets plain WAV and hi
        // one that gets RF64. The assertion below confirms the upper end before the search relies
        // on it. When they are neighbours, lo is the largest plain count.
        std::uint64_t lo = 0;                       // plain WAV
        std::uint64_t hi = std::uint64_t{1} << 34;  // RF64
        s.max_frames = hi;
        ASSERT_TRUE(ks::wav_needs_rf64(s));
        while (hi - lo > 1) {
            s.max_frames = lo + (hi - lo) / 2;
            (ks::wav_needs_rf64(s) ? hi : lo) = s.max_frames;
        }
        const int bytes = 3;  // 24-bit samples
        const std::uint64_t data = lo * static_cast<std::uint64_t>(bytes * base.channels);
        EXPECT_LE(data + 1024, std::uint64_t{UINT32_MAX}) << base.channels;
        // Two frames more would pass the limit, so the choice is not needlessly early. For 24-bit
        // stereo at 6 bytes a frame, the two checks together admit only 715827710 or 715827711
        // frames for lo.
        EXPECT_GT(data + 1024 + static_cast<std::uint64_t>(bytes * base.channels) * 2,
                  std::uint64_t{UINT32_MAX})
            << base.channels;
        s.max_frames = ks::kUnboundedFrames;
        EXPECT_TRUE(ks::wav_needs_rf64(s));
    }
}

// An output of unknown length is RF64, which stays a RIFF file while small, and gets RF64
// with 64-bit sizes once it passes 4 GiB: here a file made that long sparsely (its temporary
// file extended before the commit) instead of by writing gigabytes.
TEST_F(AudioFiles, OutputOfUnknownLengthIsRiffWhileSmallAndRf64Beyond) {
    std::vector<std::int32_t> codes;
    for (int k = 0; k < 1000; ++k) {
        codes.push_back(k * 997 % 16000000 - 8000000);
    }
    for (const bool huge : {false, true}) {
        SCOPED_TRACE(huge ? "past 4 GiB" : "small");
        const std::string path = file(huge ? "huge.wav" : "small.wav");
        ks::WavWriter wav(path, ks::WavSettings{});
        wav.write_codes(codes);
        if (huge) {
            for (const auto& entry : fs::directory_iterator(dir_)) {
                const std::string name = entry.path().filename().string();
                // A prefix test: rfind from position 0 can match only at the start. The writer
                // keeps its uncommitted data in the same directory under a name that starts with a
                // dot and the output's name, and this test depends on that pattern.
                if (name.rfind(".huge.wav.", 0) == 0) {
                    // Extends the file to 5 GiB with a hole that takes up almost no disk space.
                    // The 64-bit operand is needed because 5 << 30 does not fit in an int.
                    ASSERT_EQ(::truncate(entry.path().c_str(), std::int64_t{5} << 30), 0);
                }
            }
        }
        wav.commit();
        std::ifstream in(path, std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        EXPECT_EQ(std::string(magic, 4), huge ? "RF64" : "RIFF");
        // Only the small file is read back, since reading the other would load gigabytes of zeros
        // into memory.
        if (!huge) {
            const ks::InputAudio back = ks::read_input_file(path);
            std::vector<std::int32_t> left, right;
            for (std::size_t k = 0; k < codes.size(); k += 2) {
                left.push_back(codes[k]);
                right.push_back(codes[k + 1]);
            }
            EXPECT_EQ(back.left, left);
            EXPECT_EQ(back.right, right);
        }
    }
    fs::remove(file("huge.wav"));
}

TEST_F(AudioFiles, OutputNotCommittedLeavesNothingBehind) {
    ks::write_wav_codes(file("old.wav"), std::vector<std::int32_t>{1, 2, 3});
    {
        // Both writers leave the inner scope without a commit, one for a new name and one for an
        // existing file. Their destruction must drop the temporary data and leave the existing
        // file untouched.
        ks::OutputWriter fresh(file("new.wav"));
        ks::OutputWriter replacement(file("old.wav"));
        for (int k = 0; k < 10000; ++k) {
            const std::int32_t frame[2] = {k, -k};
            fresh.write_frames(frame);
            replacement.write_frames(frame);
        }
    }
    EXPECT_EQ(listing(), std::vector<std::string>{"old.wav"});
    EXPECT_EQ(ks::read_input_file(file("old.wav")).left, (std::vector<std::int32_t>{1, 2, 3}));
}

TEST_F(AudioFiles, OutputThatCannotBeWrittenFailsNamingThePath) {
    const std::string nowhere = file("no_such_dir/out.wav");
    EXPECT_EQ(error_of([&] { ks::OutputWriter out(nowhere); }),
              nowhere + ": cannot create: No such file or directory");

    // A full disk, by a file size limit: writes then fail with EFBIG instead of a signal.
    rlimit old_limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit), 0);
    const auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays, so an ordinary process may raise the
    // soft one again afterwards.
    rlimit small = old_limit;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ks::OutputWriter out(file("big.wav"));
    const std::string message = error_of([&] {
        // 100000 frames of 6 bytes are about 600000 bytes, well over the 65536 allowed, so a write
        // has to fail inside the loop even if the writer buffers its output.
        for (int k = 0; k < 100000; ++k) {
            const std::int32_t frame[2] = {k, k};
            out.write_frames(frame);
        }
    });
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    // Compared only after the limit has been restored, because the limit holds for every file the
    // process writes, which could include the test's own log.
    EXPECT_EQ(message, file("big.wav") + ": cannot write: File too large");
    // A writer that failed never turns its partial data into the output file.
    EXPECT_TRUE(listing().empty());
    // The writer is still alive here, so the empty listing above shows that the failure itself
    // removed the temporary file. A commit after that must throw and must not create the output.
    EXPECT_ANY_THROW(out.commit());
    EXPECT_TRUE(listing().empty());
}

}  // namespace
