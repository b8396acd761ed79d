// The built-in demo input: 8 s of material that shows what every effect does.
//
// Layout at 48000 Hz (sample numbers in brackets), peak 0.5 of full scale (-6 dBFS):
//
//   0.000 s [0]        silence
//   0.050 s [2400]     impulse +0.5 (one sample), then silence
//   0.500 s [24000]    impulse -0.5 (one sample), then silence
//   1.000 s [48000]    plucked string (Karplus-Strong), re-plucked every 0.5 s with the notes
//                      A3, C4, E4, A4; faded out over 2.950 .. 3.000 s
//   3.000 s [144000]   silence
//   3.200 s [153600]   sustained A minor chord (A2, A3, C4, E4, each with its 2nd and 3rd
//                      harmonic), 20 ms rise, held, 200 ms fall ending at 5.200 s
//   5.200 s [249600]   silence
//   5.400 s [259200]   exponential sine sweep 50 Hz .. 12800 Hz over 2 s, 10 ms fades
//   7.400 s [355200]   silence
//   7.500 s [360000]   impulse +0.5 (one sample), then silence to the end
//   8.000 s [384000]   end
//
// Determinism: the signal is computed in IEEE-754 double arithmetic using only + - * / and
// the exactly defined std::floor, std::ldexp and std::round, never the math library's sin or exp
// (whose last bits differ between libraries): sines and powers of two come from the series below,
// and the pluck noise from a fixed-seed xorshift generator. The build compiles without
// contraction into fused multiply-add, so every machine with plain double arithmetic (any
// x86-64 or AArch64 host) produces the same codes.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "korva_sim/audio/demo_signal.h"
#include "korva_sim/audio/input_audio.h"
#include "korva_sim/core/codes.h"
#include "korva_sim/core/time.h"

namespace korva_sim {

namespace {

constexpr int kFs = kSampleRateHz;
constexpr int kLength = 8 * kFs;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLn2 = 0.6931471805599453;

int at_ms(int ms) {
    return ms * (kFs / 1000);
}

// sin(2 pi turns): folded into a quarter wave, then the Taylor series to x^19 in nested
// form (error below 1e-15 on the quarter wave).
double sine_turns(double turns) {
    double p = turns - std::floor(turns);  // 0 <= p < 1
    double sign = 1.0;
    if (p >= 0.5) {
        sign = -1.0;
        p = p - 0.5;
    }
    if (p > 0.25) {
        p = 0.5 - p;
    }
    const double x = p * kTwoPi;
    const double x2 = x * x;
    double r = 1.0;
    for (int k = 9; k >= 1; --k) {
        r = 1.0 - x2 / static_cast<double>((2 * k) * (2 * k + 1)) * r;
    }
    return sign * (x * r);
}

// 2^e: the integer part exactly by std::ldexp, the fraction by the exponential series to
// the 20th power (error below 1e-16).
double power_of_two(double e) {
    const double whole = std::floor(e);
    const double y = (e - whole) * kLn2;  // 0 <= y < ln 2
    double r = 1.0;
    for (int k = 20; k >= 1; --k) {
        r = 1.0 + y / static_cast<double>(k) * r;
    }
    return std::ldexp(r, static_cast<int>(whole));
}

double note_hz(int midi_note) {
    return 440.0 * power_of_two((midi_note - 69) / 12.0);
}

// Linear ramp of `length` samples: 0 at the start of a rise, 1 at its end.
double ramp(int n, int length) {
    return static_cast<double>(n) / static_cast<double>(length);
}

class Xorshift32 {
  public:
    explicit Xorshift32(std::uint32_t seed) : state_(seed) {}
    // Uniform in [-1, 1).
    double next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return static_cast<double>(static_cast<std::int32_t>(state_)) / 2147483648.0;
    }

  private:
    std::uint32_t state_;
};

void add_impulses(std::vector<double>& x) {
    x[at_ms(50)] = 0.5;
    x[at_ms(500)] = -0.5;
    x[at_ms(7500)] = 0.5;
}

// A burst of noise without offset (the string would hold it for the whole note), scaled to
// the peak `amplitude`.
void fill_burst(std::vector<double>& burst, Xorshift32& noise, double amplitude) {
    double sum = 0.0;
    for (double& v : burst) {
        v = noise.next();
        sum += v;
    }
    const double mean = sum / static_cast<double>(burst.size());
    double peak = 0.0;
    for (double& v : burst) {
        v = v - mean;
        peak = std::max(peak, std::abs(v));
    }
    for (double& v : burst) {
        v = amplitude * (v / peak);
    }
}

// One string, re-plucked with a fresh burst of noise at each note. The two-point average
// and the loss never raise the largest value in the loop, so the peak stays at the noise
// amplitude.
void add_plucks(std::vector<double>& x) {
    constexpr int kNotes[] = {57, 60, 64, 69};
    constexpr int kNoteLength = kFs / 2;
    constexpr double kAmplitude = 0.5;
    constexpr double kLoss = 0.996;
    const int start = at_ms(1000);
    const int end = at_ms(3000);
    const int fade = at_ms(50);
    Xorshift32 noise(0x2545F491u);
    std::vector<double> loop;
    std::size_t pos = 0;
    for (int n = start; n < end; ++n) {
        if ((n - start) % kNoteLength == 0) {
            const int note = kNotes[(n - start) / kNoteLength];
            // One period, rounded down; the average adds half a sample, which leaves the
            // notes a few cents off, as plucked strings are.
            loop.resize(static_cast<std::size_t>(kFs / note_hz(note)));
            fill_burst(loop, noise, kAmplitude);
            pos = 0;
        }
        const std::size_t next = pos + 1 == loop.size() ? 0 : pos + 1;
        double y = loop[pos];
        loop[pos] = kLoss * (0.5 * (loop[pos] + loop[next]));
        pos = next;
        if (n >= end - fade) {
            y = y * ramp(end - n, fade);
        }
        x[static_cast<std::size_t>(n)] = y;
    }
}

// Four voices with harmonics of weights 1, 1/2, 1/4: at most 4 * 1.75 * kVoice = 0.5.
void add_chord(std::vector<double>& x) {
    constexpr int kNotes[] = {45, 57, 60, 64};
    constexpr double kVoice = 0.5 / (4.0 * 1.75);
    const int start = at_ms(3200);
    const int length = at_ms(2000);
    const int rise = at_ms(20);
    const int fall = at_ms(200);
    for (const int note : kNotes) {
        const double hz = note_hz(note);
        for (int k = 0; k < length; ++k) {
            const double turns = hz * static_cast<double>(k) / static_cast<double>(kFs);
            double env = 1.0;
            if (k < rise) {
                env = ramp(k, rise);
            } else if (k > length - fall) {
                env = ramp(length - k, fall);
            }
            const double v =
                sine_turns(turns) + 0.5 * sine_turns(2.0 * turns) + 0.25 * sine_turns(3.0 * turns);
            x[static_cast<std::size_t>(start + k)] += kVoice * env * v;
        }
    }
}

// Frequency f0 * 2^(octaves * t / T); its phase in turns is the integral,
// f0 * T / (octaves * ln 2) * (2^(octaves * t / T) - 1).
void add_sweep(std::vector<double>& x) {
    constexpr double kStartHz = 50.0;
    constexpr double kOctaves = 8.0;  // to 12800 Hz
    constexpr double kAmplitude = 0.5;
    const int start = at_ms(5400);
    const int length = at_ms(2000);
    const int fade = at_ms(10);
    const double seconds = static_cast<double>(length) / static_cast<double>(kFs);
    const double turns_scale = kStartHz * seconds / (kOctaves * kLn2);
    for (int k = 0; k < length; ++k) {
        const double e = kOctaves * static_cast<double>(k) / static_cast<double>(length);
        const double turns = turns_scale * (power_of_two(e) - 1.0);
        double env = 1.0;
        if (k < fade) {
            env = ramp(k, fade);
        } else if (k > length - fade) {
            env = ramp(length - k, fade);
        }
        x[static_cast<std::size_t>(start + k)] = kAmplitude * env * sine_turns(turns);
    }
}

}  // namespace

InputAudio demo_input() {
    std::vector<double> x(kLength, 0.0);
    add_impulses(x);
    add_plucks(x);
    add_chord(x);
    add_sweep(x);

    InputAudio audio;
    audio.left.reserve(x.size());
    for (const double v : x) {
        audio.left.push_back(code_of_float(v));
    }
    audio.right.assign(x.size(), 0);
    return audio;
}

}  // namespace korva_sim
