// Reading input files and writing output files of the simulator.
#include <gtest/gtest.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include "audio_io.h"

namespace ks = korva_sim;
namespace fs = std::filesystem;

namespace {

class AudioFiles : public ::testing::Test {
  protected:
    void SetUp() override {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        dir_ = fs::temp_directory_path() / ("korva_audio_" + std::to_string(::getpid()) + "_" +
                                            info->test_suite_name() + "_" + info->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }

    std::string file(const std::string& name) const { return (dir_ / name).string(); }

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
        try {
            f();
        } catch (const std::runtime_error& e) {
            return e.what();
        }
        ADD_FAILURE() << "no std::runtime_error thrown";
        return {};
    }

    fs::path dir_;
};

std::vector<std::int32_t> interleave(const std::vector<std::int32_t>& left,
                                     const std::vector<std::int32_t>& right) {
    std::vector<std::int32_t> frames;
    for (std::size_t k = 0; k < left.size(); ++k) {
        frames.push_back(left[k]);
        frames.push_back(right[k]);
    }
    return frames;
}

TEST_F(AudioFiles, PcmFilesReachTheCodecAsExactCodes) {
    constexpr std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
    constexpr std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();
    struct Case {
        ks::SampleFormat format;
        std::vector<std::int32_t> file_codes;
        std::vector<std::int32_t> codec_codes;
    };
    const Case cases[] = {
        {ks::SampleFormat::pcm_8, {-128, -1, 0, 1, 127}, {-8388608, -65536, 0, 65536, 8323072}},
        {ks::SampleFormat::pcm_16,
         {-32768, -1, 0, 1, 12345, 32767},
         {-8388608, -256, 0, 256, 3160320, 8388352}},
        {ks::SampleFormat::pcm_24,
         {ks::kCodeMin, -1, 0, 1, 0x123456, ks::kCodeMax},
         {ks::kCodeMin, -1, 0, 1, 0x123456, ks::kCodeMax}},
        // 32-bit codes lose their low 8 bits, rounding toward negative infinity.
        {ks::SampleFormat::pcm_32,
         {kMin32, -257, -256, -1, 0, 255, 256, kMax32},
         {ks::kCodeMin, -2, -1, -1, 0, 0, 1, ks::kCodeMax}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.format));
        const std::vector<std::int32_t> right(c.file_codes.rbegin(), c.file_codes.rend());
        const std::string path = file("in.wav");
        ks::WavWriter wav(path, ks::WavSettings{ks::kSampleRateHz, 2, c.format});
        wav.write_codes(interleave(c.file_codes, right));
        wav.commit();

        const ks::InputAudio in = ks::read_input_file(path);
        EXPECT_EQ(in.left, c.codec_codes);
        EXPECT_EQ(in.right,
                  std::vector<std::int32_t>(c.codec_codes.rbegin(), c.codec_codes.rend()));
        EXPECT_EQ(in.note, "");
    }
}

TEST_F(AudioFiles, MonoFileGivesSilentRightChannel) {
    const std::vector<std::int32_t> codes = {5, -6, 7};
    ks::write_wav_codes(file("mono.wav"), codes);
    const ks::InputAudio in = ks::read_input_file(file("mono.wav"));
    EXPECT_EQ(in.left, codes);
    EXPECT_EQ(in.right, std::vector<std::int32_t>(3, 0));
}

TEST_F(AudioFiles, FloatFilesAreScaledRoundedAndSaturated) {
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
    for (const ks::SampleFormat format : {ks::SampleFormat::float32, ks::SampleFormat::float64}) {
        SCOPED_TRACE(static_cast<int>(format));
        ks::WavWriter wav(file("float.wav"), ks::WavSettings{ks::kSampleRateHz, 1, format});
        wav.write_floats(values);
        wav.commit();
        const ks::InputAudio in = ks::read_input_file(file("float.wav"));
        ASSERT_EQ(in.left.size(), std::size(cases));
        for (std::size_t k = 0; k < std::size(cases); ++k) {
            EXPECT_EQ(in.left[k], cases[k].code) << "value " << cases[k].value;
        }
    }
}

TEST_F(AudioFiles, OtherSampleRateIsConvertedWithANote) {
    // Half a second of 1 kHz on the left and 500 Hz on the right at 44100 Hz, a quarter of
    // full scale; after conversion both must be the same tones at 48000 Hz.
    constexpr int kRate = 44100;
    constexpr double kAmplitude = 0.25;
    std::vector<std::int32_t> frames;
    for (int n = 0; n < kRate / 2; ++n) {
        const double t = static_cast<double>(n) / kRate;
        frames.push_back(ks::code_of_float(kAmplitude * std::sin(2 * std::numbers::pi * 1000 * t)));
        frames.push_back(ks::code_of_float(kAmplitude * std::sin(2 * std::numbers::pi * 500 * t)));
    }
    ks::WavWriter wav(file("cd.wav"), ks::WavSettings{kRate, 2, ks::SampleFormat::pcm_24});
    wav.write_codes(frames);
    wav.commit();

    const ks::InputAudio in = ks::read_input_file(file("cd.wav"));
    EXPECT_EQ(in.note, "converted from 44100 Hz to 48000 Hz");
    ASSERT_NEAR(static_cast<double>(in.left.size()), 24000.0, 2.0);
    ASSERT_EQ(in.right.size(), in.left.size());
    double worst = 0.0;
    for (std::size_t n = 1000; n + 1000 < in.left.size(); ++n) {
        const double t = static_cast<double>(n) / ks::kSampleRateHz;
        const double left = kAmplitude * std::sin(2 * std::numbers::pi * 1000 * t);
        const double right = kAmplitude * std::sin(2 * std::numbers::pi * 500 * t);
        worst = std::max(worst, std::abs(in.left[n] / 8388608.0 - left));
        worst = std::max(worst, std::abs(in.right[n] / 8388608.0 - right));
    }
    EXPECT_LT(worst, 1e-4);
}

TEST_F(AudioFiles, UnreadableInputsGiveOneLineMessages) {
    std::ofstream(file("notes.txt")) << "not audio\nat all\n";
    std::ofstream(file("zero_bytes.wav"));
    ks::write_wav_codes(file("no_frames.wav"), {});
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
    const std::vector<std::int32_t> codes = {0, ks::kCodeMax, ks::kCodeMin, -1, 1, 0x345678};
    // Enough frames, given singly and in chunks, to pass through the writer's buffer.
    constexpr int kRounds = 2000;
    std::vector<std::int32_t> left, right;
    ks::OutputWriter out(file("out.wav"));
    for (int r = 0; r < kRounds; ++r) {
        for (std::size_t k = 0; k < words.size(); ++k) {
            const std::size_t j = (k + 1) % words.size();
            if (r % 2 == 0) {
                out.write_frame(words[k], words[j]);
            } else {
                const std::int32_t frame[2] = {words[k], words[j]};
                out.write_frames(frame);
            }
            left.push_back(codes[k]);
            right.push_back(codes[j]);
        }
    }
    EXPECT_EQ(out.frames(), left.size());
    EXPECT_FALSE(fs::exists(file("out.wav")));
    out.commit();
    EXPECT_EQ(listing(), std::vector<std::string>{"out.wav"});

    SF_INFO info{};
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

TEST_F(AudioFiles, OutputNotCommittedLeavesNothingBehind) {
    ks::write_wav_codes(file("old.wav"), std::vector<std::int32_t>{1, 2, 3});
    {
        ks::OutputWriter fresh(file("new.wav"));
        ks::OutputWriter replacement(file("old.wav"));
        for (int k = 0; k < 10000; ++k) {
            fresh.write_frame(k, -k);
            replacement.write_frame(k, -k);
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
    rlimit small = old_limit;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    ks::OutputWriter out(file("big.wav"));
    const std::string message = error_of([&] {
        for (int k = 0; k < 100000; ++k) {
            out.write_frame(k, k);
        }
    });
    ::setrlimit(RLIMIT_FSIZE, &old_limit);
    ::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(message, file("big.wav") + ": cannot write: File too large");
    // A writer that failed never turns its partial data into the output file.
    EXPECT_TRUE(listing().empty());
    EXPECT_ANY_THROW(out.commit());
    EXPECT_TRUE(listing().empty());
}

}  // namespace
