// The tour: the plan of runs and pictures, run in child processes, then the page.
#include "tour.h"

#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "audio_io.h"
#include "find_program.h"
#include "html.h"
#include "job_pool.h"
#include "modes.h"
#include "output_file.h"
#include "panel/web_assets.h"
#include "tour_analysis.h"
#include "tour_page.h"
#include "tour_publish.h"

namespace korva_sim {

namespace {

namespace fs = std::filesystem;

// The modes whose response to one impulse says most about them: the echoes and the filters.
constexpr std::array<bool, 10> kImpulseModes = {false, true,  true,  false, true,
                                                false, false, false, true,  true};

// The impulse run: one sample of half full scale at 0.1 s in 1.2 s of silence, run 1 s
// beyond it so that echoes and tails have time to come out.
constexpr std::int64_t kImpulseFrame = kSampleRateHz / 10;
constexpr std::int64_t kImpulseInputFrames = kSampleRateHz * 12 / 10;
constexpr std::int32_t kImpulseCode = 4194304;
constexpr ns_t kImpulseRunLength = 2'200'000'000;
// A tour run lasts 2 s beyond its input (10 s for the demo signal, as a plain run) unless
// --seconds says otherwise.
constexpr ns_t kTailLength = 2'000'000'000;
// The page's own files, copied beside it so that it works with no network and no server.
constexpr std::array<const char*, 3> kPageFiles = {"korva.css", "pictures.js", "tour.js"};

std::string stem(std::size_t mode) {
    std::string s = "0";
    s += static_cast<char>('0' + mode);
    s += '-';
    for (const char* p = kModeNames[mode]; *p != '\0'; p++) {
        s += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    }
    return s;
}

void write_text(const fs::path& path, std::string_view text) {
    OutputFile file(path.string());
    file.write(text);
    file.commit();
}

// Everything one tour makes, in its staging folder.
struct Plan {
    fs::path stage;
    std::vector<std::string> results;   // files moved into the tour's folder at the end
    std::vector<std::string> pictures;  // picture names of this tour and of earlier ones
    std::vector<Job> runs;
    std::vector<Job> drawings;
};

void plan_run(Plan& plan, const TourConfig& config, std::size_t m, bool impulse_run,
              ns_t run_length) {
    const std::string s = stem(m) + (impulse_run ? ".impulse" : "");
    RunConfig rc = config.base;
    rc.realtime = false;
    rc.interactive = false;
    rc.panel.reset();
    rc.out_path = (plan.stage / (s + ".wav")).string();
    rc.console_path = (plan.stage / (s + ".console.txt")).string();
    rc.events_path = (plan.stage / (s + ".events.txt")).string();
    rc.typed.clear();
    if (m != 0) {
        rc.typed.push_back({kTourModeKeyAt, std::string(1, static_cast<char>('0' + m))});
    }
    rc.typed.insert(rc.typed.end(), config.base.typed.begin(), config.base.typed.end());
    if (impulse_run) {
        rc.in_path = (plan.stage / "impulse-input.wav").string();
        rc.duration = kImpulseRunLength;
        plan.results.push_back(s + ".wav");
        plan.results.push_back(s + ".left.wav");
    } else {
        rc.duration = run_length;
        for (const char* ending : {".wav", ".left.wav", ".console.txt", ".events.txt"}) {
            plan.results.push_back(s + ending);
        }
    }
    plan.runs.push_back({s, [rc] { run(rc); }, {}, (plan.stage / (s + ".log")).string()});
}

// A spectrogram by sox of the left channel of `wav`, padded with `pad` of silence.
void plan_spectrogram(Plan& plan, bool have_sox, const std::string& wav, const std::string& title,
                      const std::string& pad) {
    std::string png = fs::path(wav).stem().string() + ".spectrogram.png";
    plan.pictures.push_back(png);
    if (!have_sox) {
        return;
    }
    plan.drawings.push_back({png,
                             {},
                             {"sox", (plan.stage / wav).string(), "-n", "remix", "1", "pad", "0",
                              pad, "spectrogram", "-o", (plan.stage / png).string(), "-t", title,
                              "-c", "korva_sim --tour", "-x", "480", "-y", "257"},
                             (plan.stage / (png + ".log")).string()});
    plan.results.push_back(png);
}

// The left channel of `wav` as a one-channel WAV beside it, for players that play it to
// both ears; returns the codes.
std::vector<std::int32_t> write_left_copy(const fs::path& stage, const std::string& name) {
    std::vector<std::int32_t> left = read_input_file((stage / (name + ".wav")).string()).left;
    write_wav_codes((stage / (name + ".left.wav")).string(), left);
    return left;
}

// The page and its data, once the runs and pictures are made.
void write_page(Plan& plan, const TourConfig& config, const std::string& input_name,
                bool have_sox) {
    TourPage page;
    page.input_name = html_escape(input_name) +
                      " &mdash; <a href=\"input.wav\">input.wav</a> (its left channel plays)";
    page.mode_key_at = kTourModeKeyAt;
    page.type_args = config.type_args;
    page.impulse_text =
        "<a href=\"impulse-input.wav\">impulse-input.wav</a>, " +
        seconds_text(frames_ns(kImpulseInputFrames)) +
        " s of silence but for one sample of half full scale at " +
        seconds_text(frames_ns(kImpulseFrame)) + " s, run for " + seconds_text(kImpulseRunLength) +
        " s from power-up with the same keys. The plots show the left output from the moment "
        "the impulse entered the codec, up to a little after it has fallen by 60 dB; the "
        "magnitude response is that of this response (for Wah and Flanger, whose filter or "
        "delay moves, a snapshot at " +
        seconds_text(frames_ns(kImpulseFrame)) + " s).";
    page.input_spectrogram = have_sox;
    std::map<std::string, ImpulseResponse> responses;
    for (std::size_t m = 0; m < kModeNames.size(); m++) {
        TourPageMode mode{m, stem(m), kModeNames[m]};
        mode.full_scale = count_full_scale(write_left_copy(plan.stage, mode.stem));
        mode.spectrogram = have_sox;
        mode.impulse = kImpulseModes[m];
        if (mode.impulse) {
            ImpulseResponse r =
                analyse_impulse(write_left_copy(plan.stage, mode.stem + ".impulse"),
                                static_cast<std::size_t>(kImpulseFrame), kImpulseCode);
            mode.decay_ms = r.decay_ms;
            responses.emplace(mode.stem, std::move(r));
        }
        page.modes.push_back(mode);
    }
    write_text(plan.stage / "tour-data.js", tour_data_script(responses));
    for (const char* name : kPageFiles) {
        write_text(plan.stage / name, find_web_asset(name)->data);
        plan.results.push_back(name);
    }
    write_text(plan.stage / "index.html", make_tour_page(page));
    for (const char* name : {"tour-data.js", "index.html"}) {
        plan.results.push_back(name);
    }
}

// Makes the tour in plan.stage; the caller publishes it.
void make_tour(Plan& plan, const TourConfig& config, Progress& progress) {
    // The input is read here once, so that a bad file fails before any run starts.
    InputAudio input =
        config.base.in_path.empty() ? demo_input() : read_input_file(config.base.in_path);
    if (!input.note.empty()) {
        std::fprintf(stderr, "korva_sim: %s: %s\n", config.base.in_path.c_str(),
                     input.note.c_str());
    }
    const std::string input_name = config.base.in_path.empty()
                                       ? std::string("the built-in demo signal (8 s)")
                                       : fs::path(config.base.in_path).filename().string() +
                                             (input.note.empty() ? "" : " (" + input.note + ")");
    const ns_t input_length = frames_ns(input.left.size());
    const ns_t run_length = config.base.duration.value_or(input_length + kTailLength);
    write_wav_codes((plan.stage / "input.wav").string(), input.left, input.right);
    write_wav_codes((plan.stage / "input.left.wav").string(), input.left);
    input = InputAudio{};
    plan.results.push_back("input.wav");
    plan.results.push_back("input.left.wav");

    const bool have_sox = program_on_path("sox");
    if (!have_sox) {
        std::fprintf(stderr, "korva_sim: sox not found; the tour has no spectrograms\n");
    }
    std::vector<std::int32_t> impulse(static_cast<std::size_t>(kImpulseInputFrames), 0);
    impulse[static_cast<std::size_t>(kImpulseFrame)] = kImpulseCode;
    write_wav_codes((plan.stage / "impulse-input.wav").string(), impulse);
    plan.results.push_back("impulse-input.wav");

    for (std::size_t m = 0; m < kModeNames.size(); m++) {
        plan_run(plan, config, m, false, run_length);
        if (kImpulseModes[m]) {
            plan_run(plan, config, m, true, run_length);
            plan.pictures.push_back(stem(m) + ".impulse.png");  // drawn by earlier tours
        }
    }
    // The input is padded with silence to the length of a run, so that the time axes of
    // input and output match.
    plan_spectrogram(plan, have_sox, "input.wav", "Input: " + input_name,
                     format_time(std::max<ns_t>(0, run_length - input_length)));
    for (std::size_t m = 0; m < kModeNames.size(); m++) {
        plan_spectrogram(plan, have_sox, stem(m) + ".wav",
                         std::to_string(m) + " " + kModeNames[m] + ": output", "0");
    }

    progress = Progress("tour", static_cast<int>(plan.runs.size() + plan.drawings.size() + 1));
    const int parallel = cpu_count();
    run_jobs(plan.runs, parallel, progress);
    run_jobs(plan.drawings, parallel, progress);
    write_page(plan, config, input_name, have_sox);
    progress.step("index.html");
}

}  // namespace

void run_tour(const TourConfig& config) {
    const fs::path dir(config.dir);
    std::error_code ec;
    bool created = false;
    if (!fs::is_directory(dir, ec)) {
        created = fs::create_directories(dir, ec);
        if (ec || !fs::is_directory(dir)) {
            throw std::runtime_error(config.dir + ": cannot create the folder" +
                                     (ec ? ": " + ec.message() : std::string()));
        }
    }
    // Everything is made in a staging folder inside DIR and moved into place at the end.
    Plan plan;
    plan.stage = dir / (".tour." + std::to_string(::getpid()));
    fs::create_directory(plan.stage, ec);
    if (ec) {
        if (created) {
            fs::remove(dir, ec);
        }
        throw std::runtime_error(config.dir + ": cannot write into the folder: " + ec.message());
    }
    Progress progress("tour", 0);
    try {
        make_tour(plan, config, progress);
        publish_tour(plan.stage, dir, plan.results, plan.pictures);
        progress.finish(true);
    } catch (...) {
        progress.finish(false);
        fs::remove_all(plan.stage, ec);
        if (created) {
            fs::remove(dir, ec);
        }
        throw;
    }
}

}  // namespace korva_sim
