// The tour: the plan of runs and pictures, run in child processes, then the page.
#include "korva_sim/tour/tour.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <vector>

#include "board_sim/board.h"  // the firmware's mode table: the modes' number and names
#include "html.h"
#include "korva_sim/audio/demo_signal.h"
#include "korva_sim/audio/input_audio.h"
#include "korva_sim/audio/input_reader.h"
#include "korva_sim/audio/wav_writer.h"
#include "korva_sim/core/stop_signals.h"
#include "korva_sim/core/time.h"
#include "korva_sim/core/unique_fd.h"
#include "korva_sim/files/find_program.h"
#include "korva_sim/files/job_pool.h"
#include "korva_sim/files/output_file.h"
#include "korva_sim/pages/web_assets.h"
#include "korva_sim/tour/tour_publish.h"
#include "tour_analysis.h"
#include "tour_page.h"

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
    for (char c : board_sim::mode_name(static_cast<std::uint32_t>(mode))) {
        s += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    }
    return s;
}

void write_text(const fs::path& path, std::string_view text) {
    OutputFile file(path.string());
    file.write(text);
    file.commit();
}

// Everything one tour makes, in its staging folder (the working directory while it is made).
struct Plan {
    fs::path stage = ".";
    std::string input_path;             // --in made absolute, or empty for the demo signal
    std::vector<std::string> results;   // files moved into the tour's folder at the end
    std::vector<std::string> pictures;  // picture names of this tour and of earlier ones
    std::vector<Job> runs;
    std::vector<Job> drawings;
};

// The two runs of a mode: its input, and (in the modes kImpulseModes names) an impulse.
enum class TourRun { input, impulse };

void plan_run(Plan& plan, const TourConfig& config, std::size_t m, TourRun kind, ns_t run_length) {
    const bool impulse_run = kind == TourRun::impulse;
    const std::string s = stem(m) + (impulse_run ? ".impulse" : "");
    RunConfig rc = config.base;
    rc.kind = kind::Offline{};
    rc.out_path = (plan.stage / (s + ".wav")).string();
    rc.console_path = (plan.stage / (s + ".console.txt")).string();
    rc.events_path = (plan.stage / (s + ".events.txt")).string();
    rc.typed.clear();
    if (m != 0) {
        rc.typed.push_back({kTourModeKeyAt, std::string(1, static_cast<char>('0' + m))});
    }
    rc.typed.insert(rc.typed.end(), config.base.typed.begin(), config.base.typed.end());
    rc.in_path = plan.input_path;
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
        if (config.traces) {
            rc.trace_path = (plan.stage / (s + ".vcd")).string();
            plan.results.push_back(s + ".vcd");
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
    for (std::size_t m = 0; m < board_sim::mode_count(); m++) {
        throw_if_stopped();
        TourPageMode mode{m, stem(m), std::string(board_sim::mode_name(m))};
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

// Makes the tour of `input` in plan.stage; the caller publishes it.
void make_tour(Plan& plan, const TourConfig& config, InputAudio input, Progress& progress) {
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
    throw_if_stopped();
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

    for (std::size_t m = 0; m < board_sim::mode_count(); m++) {
        plan_run(plan, config, m, TourRun::input, run_length);
        if (kImpulseModes[m]) {
            plan_run(plan, config, m, TourRun::impulse, run_length);
            plan.pictures.push_back(stem(m) + ".impulse.png");  // drawn by earlier tours
        }
    }
    // The input is padded with silence to the length of a run, so that the time axes of
    // input and output match.
    plan_spectrogram(plan, have_sox, "input.wav", "Input: " + input_name,
                     format_time(std::max<ns_t>(0, run_length - input_length)));
    for (std::size_t m = 0; m < board_sim::mode_count(); m++) {
        plan_spectrogram(
            plan, have_sox, stem(m) + ".wav",
            std::to_string(m) + " " + std::string(board_sim::mode_name(m)) + ": output", "0");
    }

    progress = Progress("tour", static_cast<int>(plan.runs.size() + plan.drawings.size() + 1));
    const int parallel = cpu_count();
    run_jobs(plan.runs, parallel, progress);
    run_jobs(plan.drawings, parallel, progress);
    write_page(plan, config, input_name, have_sox);
    progress.step("index.html");
}

// Whether `path` (absolute) is now, without following a link, the folder (dev, ino).
bool is_folder(const std::string& path, dev_t dev, ino_t ino) {
    struct stat st {};
    return !path.empty() && path[0] == '/' && ::lstat(path.c_str(), &st) == 0 &&
           S_ISDIR(st.st_mode) && st.st_dev == dev && st.st_ino == ino;
}

// Where the folder open as `fd` is now, as the kernel knows it; empty if it cannot tell.
std::string where_now(int fd) {
    char buffer[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(fd);
    const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// A name for the staging folder: ".tour." and six random letters and digits.
std::string staging_name() {
    static constexpr char kChars[] =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::mt19937_64 gen(std::random_device{}() ^ static_cast<std::uint64_t>(::getpid()));
    std::string name = ".tour.";
    for (int i = 0; i < 6; i++) {
        name += kChars[gen() % (sizeof kChars - 1)];
    }
    return name;
}

// The staging folder of one tour, made exclusively under a fresh random name in the tour's
// folder (by that folder's descriptor) and then the working directory, so that everything the
// tour and its children make and read in it goes by relative names into this very folder,
// wherever its name comes to point: a neighbour who can write into the tour's folder can
// neither plant a link where it is made nor swap it for one while the tour runs. Removed, with
// what is in it, without following any link.
class Stage {
  public:
    // Throws std::runtime_error naming `shown` (the tour's folder as given).
    Stage(int dir, const std::string& shown) : dir_(dir) {
        int made = -1;
        for (int attempt = 0; attempt < 100 && made != 0; attempt++) {
            name_ = staging_name();
            made = ::mkdirat(dir, name_.c_str(), 0700);
            if (made != 0 && errno != EEXIST) {
                break;
            }
        }
        if (made != 0) {
            throw std::runtime_error(shown +
                                     ": cannot write into the folder: " + std::strerror(errno));
        }
        fd_.reset(::openat(dir, name_.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        // What was made is this process's own, open to no one else; anything else in its
        // place between making and opening it is refused.
        if (!fd_ || ::fstat(fd_.get(), &st) != 0 || !S_ISDIR(st.st_mode) ||
            st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) {
            const int err = !fd_ ? errno : EEXIST;
            fd_.reset();
            throw std::runtime_error(shown +
                                     ": cannot make a staging folder: " + std::strerror(err));
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
        cwd_.reset(::open(".", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!cwd_ || ::fchdir(fd_.get()) != 0) {
            const int err = errno;
            remove();
            throw std::runtime_error(shown +
                                     ": cannot enter the staging folder: " + std::strerror(err));
        }
    }
    ~Stage() { remove(); }
    Stage(const Stage&) = delete;
    Stage& operator=(const Stage&) = delete;

    int fd() const { return fd_.get(); }

    // Removes every file in the folder by its descriptor, goes back to the working directory
    // the tour started in, and removes the folder where it is now if it is still this one.
    void remove() {
        if (!fd_) {
            return;
        }
        empty_folder();
        if (cwd_) {
            if (::fchdir(cwd_.get()) != 0) {
                // Nowhere to go back to: the folder is left, empty, as the working directory.
                fd_.reset();
                return;
            }
            cwd_.reset();
        }
        // An empty folder only, never through a link: at worst a neighbour's empty folder put
        // in its place a moment ago.
        struct stat st {};
        if (::fstatat(dir_, name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
            st.st_dev == dev_ && st.st_ino == ino_) {
            ::unlinkat(dir_, name_.c_str(), AT_REMOVEDIR);
        } else if (const std::string now = where_now(fd_.get()); is_folder(now, dev_, ino_)) {
            ::rmdir(now.c_str());  // moved away while the tour ran: the kernel knows where
        }
        fd_.reset();
    }

  private:
    // Only the tour's own files are in it (no one else can write into it), and no folders.
    void empty_folder() {
        UniqueFd listing(::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        DIR* d = listing ? ::fdopendir(listing.get()) : nullptr;
        if (d == nullptr) {
            return;
        }
        listing.release();  // closed with the listing
        std::vector<std::string> names;
        while (const dirent* e = ::readdir(d)) {
            if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) {
                names.emplace_back(e->d_name);
            }
        }
        ::closedir(d);
        for (const std::string& name : names) {
            ::unlinkat(fd_.get(), name.c_str(), 0);
        }
    }

    int dir_;           // the tour's folder
    std::string name_;  // the stage's name in it
    UniqueFd fd_;       // the folder
    UniqueFd cwd_;      // the working directory before
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

// The tour's folder, made if missing, opened once: every file of the tour is placed through
// this descriptor, wherever the folder's path comes to point. A link given as the folder is
// refused (it could have been put there by anyone who can write beside it). Removed at the
// end if the tour made it and failed, when it is still the same, empty folder.
class TourFolder {
  public:
    explicit TourFolder(const std::string& given) : shown_(fs::absolute(given).string()) {
        while (shown_.size() > 1 && shown_.back() == '/') {
            shown_.pop_back();
        }
        std::error_code ec;
        if (!fs::is_directory(fs::symlink_status(given, ec))) {
            created_ =
                !fs::is_symlink(fs::symlink_status(given, ec)) && fs::create_directories(given, ec);
            if (ec) {
                throw std::runtime_error(given + ": cannot create the folder: " + ec.message());
            }
        }
        fd_.reset(::open(given.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat st {};
        if (!fd_ || ::fstat(fd_.get(), &st) != 0) {
            const int err = errno;
            if (::lstat(given.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
                throw std::runtime_error(
                    given + ": a symbolic link, not a folder (name the folder itself)");
            }
            throw std::runtime_error(given + ": cannot create the folder: " + std::strerror(err));
        }
        dev_ = st.st_dev;
        ino_ = st.st_ino;
    }
    TourFolder(const TourFolder&) = delete;
    TourFolder& operator=(const TourFolder&) = delete;

    int fd() const { return fd_.get(); }
    // The folder as messages name it: absolute, as given.
    const std::string& shown() const { return shown_; }

    // After a failure: the folder goes if the tour made it, wherever it is now.
    void remove_if_created() {
        if (!created_) {
            return;
        }
        const std::string now = is_folder(shown_, dev_, ino_) ? shown_ : where_now(fd_.get());
        if (is_folder(now, dev_, ino_)) {
            ::rmdir(now.c_str());
        }
    }

  private:
    std::string shown_;
    UniqueFd fd_;
    bool created_ = false;
    dev_t dev_ = 0;
    ino_t ino_ = 0;
};

}  // namespace

void run_tour(const TourConfig& config) {
    // The input is read once, first, so that a bad file fails before anything is made.
    InputAudio input =
        config.base.in_path.empty() ? demo_input() : read_input_file(config.base.in_path);
    TourFolder dir(config.dir);
    // Everything is made in a staging folder inside DIR and moved into place at the end.
    Plan plan;
    if (!config.base.in_path.empty()) {
        // Absolute, because the tour works inside its staging folder.
        plan.input_path = fs::absolute(config.base.in_path).string();
    }
    Progress progress("tour", 0);
    std::optional<Stage> stage;
    try {
        stage.emplace(dir.fd(), config.dir);
        make_tour(plan, config, std::move(input), progress);
        throw_if_stopped();
        publish_tour(stage->fd(), dir.fd(), dir.shown(), plan.results, plan.pictures);
        progress.finish(Progress::End::keep);
        stage.reset();
    } catch (const WorkStopped&) {
        // Stopped by a signal: the children have ended; nothing of the tour is left, and the
        // caller learns of it from stop_signal().
        progress.finish(Progress::End::wipe);
        stage.reset();
        dir.remove_if_created();
    } catch (...) {
        progress.finish(Progress::End::wipe);
        stage.reset();
        dir.remove_if_created();
        throw;
    }
}

}  // namespace korva_sim
