// The tour: every mode from its own power-up, in parallel child processes, then the pictures.
#include "tour.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string_view>

#include "audio_io.h"
#include "output_file.h"

extern char** environ;

namespace korva_sim {

namespace {

namespace fs = std::filesystem;

struct Mode {
    const char* name;   // as the console prints it
    bool impulse_plot;  // the response to one impulse says most about it
};

constexpr std::array<Mode, 10> kModes = {{{"Thru", false},
                                          {"Delay", true},
                                          {"Reverb", true},
                                          {"Distortion", false},
                                          {"Wah", true},
                                          {"Tremolo", false},
                                          {"Vibrart", false},
                                          {"Chorus", false},
                                          {"Flanger", true},
                                          {"Radio_voice", true}}};

// The impulse run: one sample of half full scale at 0.1 s in 1.2 s of silence, run 1 s
// beyond it so that echoes and tails have time to come out.
constexpr std::int64_t kImpulseFrame = kSampleRateHz / 10;
constexpr std::int64_t kImpulseInputFrames = kSampleRateHz * 12 / 10;
constexpr std::int32_t kImpulseCode = 4194304;
constexpr ns_t kImpulseRunLength = 2'200'000'000;
// A tour run lasts 2 s beyond its input (10 s for the demo signal, as a plain run) unless
// --seconds says otherwise.
constexpr ns_t kTailLength = 2'000'000'000;

constexpr const char* kGnuplotScript =
    "set terminal pngcairo size 640,300 font 'sans,9'\n"
    "set output ARG2\n"
    "set title ARG3 noenhanced\n"
    "set xlabel 'time since the impulse entered the codec (ms)'\n"
    "set ylabel 'left output (full scale)'\n"
    "set grid\n"
    "set autoscale xfix\n"
    "unset key\n"
    "plot ARG1 using 1:2 with lines linewidth 1 linecolor rgb '#1f4e9c'\n";

std::string stem(std::size_t mode) {
    std::string s = "0";
    s += static_cast<char>('0' + mode);
    s += '-';
    for (const char* p = kModes[mode].name; *p != '\0'; p++) {
        s += static_cast<char>(*p >= 'A' && *p <= 'Z' ? *p - 'A' + 'a' : *p);
    }
    return s;
}

// Seconds for the reader: "0.01", "1.2".
std::string seconds_text(ns_t t) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(t) / 1e9);
    return text;
}

std::string html_escape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// Whether a directory on PATH holds an executable `name`.
bool on_path(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string_view rest = path != nullptr ? path : "";
    while (true) {
        std::size_t colon = rest.find(':');
        std::string dir(rest.substr(0, colon));
        std::string file = (dir.empty() ? std::string(".") : dir) + "/" + name;
        struct stat st {};
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            ::access(file.c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string_view::npos) {
            return false;
        }
        rest.remove_prefix(colon + 1);
    }
}

int cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        return std::max(1, CPU_COUNT(&set));
    }
    return static_cast<int>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

// One line updated in place on a terminal, one line per step otherwise.
class Progress {
  public:
    explicit Progress(int total) : total_(total), tty_(::isatty(2) == 1) {}

    void step(const std::string& label) {
        done_++;
        if (tty_) {
            constexpr int kWidth = 30;
            int filled = done_ * kWidth / total_;
            std::string bar(static_cast<std::size_t>(filled), '#');
            bar.append(static_cast<std::size_t>(kWidth - filled), '.');
            std::fprintf(stderr, "\rkorva_sim: tour [%s] %2d/%d %-28s", bar.c_str(), done_, total_,
                         label.c_str());
            drawn_ = true;
        } else {
            std::fprintf(stderr, "korva_sim: tour %d/%d %s\n", done_, total_, label.c_str());
        }
        std::fflush(stderr);
    }
    // Ends the line in place: kept when the tour is done, wiped before an error message.
    void finish(bool keep) {
        if (tty_ && drawn_) {
            std::fputs(keep ? "\n" : "\r\033[K", stderr);
            drawn_ = false;
        }
    }

  private:
    int total_;
    int done_ = 0;
    bool tty_;
    bool drawn_ = false;
};

// A piece of work in a child process: either a function run in a fork of this process (a
// board run) or a program started from an argument vector. Its standard output and error go
// to `log`; the first line of it is the message if it fails.
struct Job {
    std::string label;
    std::function<void()> work;
    std::vector<std::string> argv;
    std::string log;
};

std::string first_line(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

pid_t start(const Job& job) {
    std::fflush(nullptr);
    if (job.work) {
        pid_t pid = ::fork();
        if (pid < 0) {
            throw std::runtime_error(std::string("cannot fork: ") + std::strerror(errno));
        }
        if (pid == 0) {
            int status = 2;
            int fd = ::open(job.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            try {
                job.work();
                status = 0;
            } catch (const std::exception& e) {
                std::fprintf(stderr, "%s\n", e.what());
            } catch (...) {
                std::fprintf(stderr, "%s: run failed\n", job.label.c_str());
            }
            std::fflush(nullptr);
            ::_exit(status);
        }
        return pid;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, job.log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : job.argv) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = 0;
    int err = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (err != 0) {
        throw std::runtime_error(job.argv[0] + ": cannot start: " + std::strerror(err));
    }
    return pid;
}

// Runs the jobs, up to `parallel` at a time. On the first failure the others still running
// are stopped and its message is thrown.
void run_jobs(const std::vector<Job>& jobs, int parallel, Progress& progress) {
    std::map<pid_t, std::size_t> running;
    std::size_t next = 0;
    std::string failure;
    auto stop_all = [&running] {
        for (const auto& [pid, index] : running) {
            ::kill(pid, SIGTERM);
        }
        for (const auto& [pid, index] : running) {
            int status = 0;
            ::waitpid(pid, &status, 0);
        }
        running.clear();
    };
    while (next < jobs.size() || !running.empty()) {
        while (failure.empty() && next < jobs.size() &&
               static_cast<int>(running.size()) < parallel) {
            try {
                running[start(jobs[next])] = next;
            } catch (const std::exception&) {
                stop_all();
                throw;
            }
            next++;
        }
        if (running.empty()) {
            break;
        }
        int status = 0;
        pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        auto it = running.find(pid);
        if (it == running.end()) {
            continue;
        }
        const Job& job = jobs[it->second];
        running.erase(it);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
            progress.step(job.label);
            continue;
        }
        std::string line = first_line(job.log);
        if (job.work) {
            failure = line.empty() ? job.label + ": run failed" : line;
        } else {
            failure = job.argv[0] + " failed on " + job.label + (line.empty() ? "" : ": " + line);
        }
        stop_all();
        break;
    }
    if (!failure.empty()) {
        throw std::runtime_error(failure);
    }
}

// The left channel of a recorded run as a table for gnuplot: milliseconds since the impulse
// entered the codec, value in full scale.
void write_plot_data(const std::string& wav, const std::string& data) {
    InputAudio out = read_input_file(wav);
    OutputFile file(data);
    std::string text;
    char line[64];
    for (std::size_t k = static_cast<std::size_t>(kImpulseFrame); k < out.left.size(); k++) {
        double ms = static_cast<double>(static_cast<std::int64_t>(k) - kImpulseFrame) * 1000.0 /
                    kSampleRateHz;
        std::snprintf(line, sizeof line, "%.4f %.9g\n", ms, out.left[k] / 8388608.0);
        text += line;
    }
    file.write(text);
    file.commit();
}

std::string make_page(const TourConfig& config, const std::string& input_name, bool spectrograms,
                      bool plots) {
    std::string h;
    h += "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n";
    h += "<title>korva_fx: the ten modes</title>\n<style>\n";
    h += "body { font-family: sans-serif; margin: 1em; }\n";
    h += "table { border-collapse: collapse; }\n";
    h += "th, td { border: 1px solid #ccc; padding: 4px; vertical-align: top; }\n";
    h += "img { max-width: 480px; height: auto; display: block; }\n";
    h += "code { background: #f4f4f4; }\n</style>\n</head>\n<body>\n";
    h += "<h1>korva_fx: the ten modes</h1>\n";
    h += "<p>Each mode ran on the simulated board from its own power-up; its key was typed at ";
    h += seconds_text(kTourModeKeyAt) + " s (mode 0 is the power-up mode and needs none).</p>\n";
    h += "<h2>Settings</h2>\n<ul>\n";
    h += "<li>Input: " + html_escape(input_name) +
         " &mdash; <audio controls preload=\"none\" src=\"input.wav\"></audio> <a "
         "href=\"input.wav\">input.wav</a></li>\n";
    if (config.type_args.empty()) {
        h += "<li>Typed after the mode key: nothing (all parameters at 2048)</li>\n";
    } else {
        h += "<li>Typed after the mode key:";
        for (const std::string& t : config.type_args) {
            h += " <code>--type " + html_escape(t) + "</code>";
        }
        h += "</li>\n";
    }
    h += "<li>Impulse responses: input of " +
         seconds_text(kImpulseInputFrames * 1'000'000'000 / kSampleRateHz) +
         " s, one sample of 0.5 full scale at " +
         seconds_text(kImpulseFrame * 1'000'000'000 / kSampleRateHz) +
         " s, with the same settings" +
         std::string(plots ? "; the plot shows the left output" : "") + "</li>\n";
    h += "</ul>\n<h2>Modes</h2>\n<table>\n<tr><th>Mode</th>";
    if (spectrograms) {
        h += "<th>Input</th><th>Output</th>";
    }
    h += "<th>Impulse response</th>";
    h += "</tr>\n";
    for (std::size_t m = 0; m < kModes.size(); m++) {
        std::string s = stem(m);
        h += "<tr><td><b>" + std::to_string(m) + " " + kModes[m].name + "</b><br>\n";
        h += "<audio controls preload=\"none\" src=\"" + s + ".wav\"></audio><br>\n";
        h += "<a href=\"" + s + ".wav\">" + s + ".wav</a><br>\n";
        h += "<a href=\"" + s + ".console.txt\">console</a> &middot; <a href=\"" + s +
             ".events.txt\">events</a></td>\n";
        if (spectrograms) {
            h += "<td><img src=\"input.spectrogram.png\" alt=\"input spectrogram\"></td>\n";
            h += "<td><img src=\"" + s + ".spectrogram.png\" alt=\"" + kModes[m].name +
                 " output spectrogram\"></td>\n";
        }
        h += "<td>";
        if (kModes[m].impulse_plot) {
            if (plots) {
                h += "<img src=\"" + s + ".impulse.png\" alt=\"" + kModes[m].name +
                     " impulse response\">\n";
            }
            h += "<audio controls preload=\"none\" src=\"" + s + ".impulse.wav\"></audio><br>\n";
            h += "<a href=\"" + s + ".impulse.wav\">" + s + ".impulse.wav</a>";
        }
        h += "</td>\n";
        h += "</tr>\n";
    }
    h += "</table>\n</body>\n</html>\n";
    return h;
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
    const fs::path stage = dir / (".tour." + std::to_string(::getpid()));
    fs::create_directory(stage, ec);
    if (ec) {
        if (created) {
            fs::remove(dir, ec);
        }
        throw std::runtime_error(config.dir + ": cannot write into the folder: " + ec.message());
    }
    Progress progress(0);
    try {
        // The input is read here once, so that a bad file fails before any run starts.
        InputAudio input =
            config.base.in_path.empty() ? demo_input() : read_input_file(config.base.in_path);
        if (!input.note.empty()) {
            std::fprintf(stderr, "korva_sim: %s: %s\n", config.base.in_path.c_str(),
                         input.note.c_str());
        }
        const std::string input_name =
            config.base.in_path.empty() ? std::string("the built-in demo signal (8 s)")
                                        : fs::path(config.base.in_path).filename().string() +
                                              (input.note.empty() ? "" : " (" + input.note + ")");
        const ns_t input_length =
            static_cast<ns_t>(input.left.size()) * 1'000'000'000 / kSampleRateHz;
        const ns_t run_length = config.base.duration.value_or(input_length + kTailLength);
        write_wav_codes((stage / "input.wav").string(), input.left, input.right);
        input = InputAudio{};

        const bool have_sox = on_path("sox");
        const bool have_gnuplot = on_path("gnuplot");
        if (!have_sox) {
            std::fprintf(stderr, "korva_sim: sox not found; the tour has no spectrograms\n");
        }
        if (!have_gnuplot) {
            std::fprintf(stderr,
                         "korva_sim: gnuplot not found; the tour has no impulse-response plots\n");
        }

        std::vector<std::int32_t> impulse(static_cast<std::size_t>(kImpulseInputFrames), 0);
        impulse[static_cast<std::size_t>(kImpulseFrame)] = kImpulseCode;
        const std::string impulse_in = (stage / "impulse-input.wav").string();
        write_wav_codes(impulse_in, impulse);

        std::vector<std::string> results = {"input.wav"};  // files moved into DIR at the end
        std::vector<std::string> pictures;                 // picture names of this tour
        std::vector<Job> runs;
        auto add_run = [&](std::size_t m, bool impulse_run) {
            const std::string s = stem(m) + (impulse_run ? ".impulse" : "");
            RunConfig rc = config.base;
            rc.realtime = false;
            rc.interactive = false;
            rc.out_path = (stage / (s + ".wav")).string();
            rc.console_path = (stage / (s + ".console.txt")).string();
            rc.events_path = (stage / (s + ".events.txt")).string();
            rc.typed.clear();
            if (m != 0) {
                rc.typed.push_back({kTourModeKeyAt, std::string(1, static_cast<char>('0' + m))});
            }
            rc.typed.insert(rc.typed.end(), config.base.typed.begin(), config.base.typed.end());
            if (impulse_run) {
                rc.in_path = impulse_in;
                rc.duration = kImpulseRunLength;
            } else {
                rc.duration = run_length;
                results.push_back(s + ".wav");
                results.push_back(s + ".console.txt");
                results.push_back(s + ".events.txt");
            }
            runs.push_back({s, [rc] { run(rc); }, {}, (stage / (s + ".log")).string()});
        };
        for (std::size_t m = 0; m < kModes.size(); m++) {
            add_run(m, false);
        }
        for (std::size_t m = 0; m < kModes.size(); m++) {
            if (kModes[m].impulse_plot) {
                add_run(m, true);
                results.push_back(stem(m) + ".impulse.wav");
            }
        }

        std::vector<Job> drawings;
        // The input is padded with silence to the length of a run, so that the time axes of
        // input and output match.
        auto spectrogram = [&](const std::string& wav, const std::string& title,
                               const std::string& pad) {
            std::string png = fs::path(wav).stem().string() + ".spectrogram.png";
            pictures.push_back(png);
            if (!have_sox) {
                return;
            }
            drawings.push_back({png,
                                {},
                                {"sox", (stage / wav).string(), "-n", "remix", "1", "pad", "0", pad,
                                 "spectrogram", "-o", (stage / png).string(), "-t", title, "-c",
                                 "korva_sim --tour", "-x", "480", "-y", "257"},
                                (stage / (png + ".log")).string()});
            results.push_back(png);
        };
        spectrogram("input.wav", "Input: " + input_name,
                    format_time(std::max<ns_t>(0, run_length - input_length)));
        for (std::size_t m = 0; m < kModes.size(); m++) {
            spectrogram(stem(m) + ".wav", std::to_string(m) + " " + kModes[m].name + ": output",
                        "0");
        }
        const std::string script = (stage / "impulse.gp").string();
        for (std::size_t m = 0; m < kModes.size(); m++) {
            if (!kModes[m].impulse_plot) {
                continue;
            }
            std::string png = stem(m) + ".impulse.png";
            pictures.push_back(png);
            if (!have_gnuplot) {
                continue;
            }
            drawings.push_back(
                {png,
                 {},
                 {"gnuplot", "-c", script, (stage / (stem(m) + ".impulse.dat")).string(),
                  (stage / png).string(),
                  std::to_string(m) + " " + kModes[m].name + ": impulse response"},
                 (stage / (png + ".log")).string()});
            results.push_back(png);
        }

        progress = Progress(static_cast<int>(runs.size() + drawings.size() + 1));
        const int parallel = cpu_count();
        run_jobs(runs, parallel, progress);
        if (have_gnuplot) {
            OutputFile gp(script);
            gp.write(kGnuplotScript);
            gp.commit();
            for (std::size_t m = 0; m < kModes.size(); m++) {
                if (kModes[m].impulse_plot) {
                    write_plot_data((stage / (stem(m) + ".impulse.wav")).string(),
                                    (stage / (stem(m) + ".impulse.dat")).string());
                }
            }
        }
        run_jobs(drawings, parallel, progress);

        OutputFile page((stage / "index.html").string());
        page.write(make_page(config, input_name, have_sox, have_gnuplot));
        page.commit();
        results.push_back("index.html");
        progress.step("index.html");

        // Pictures of an earlier tour that this one could not draw would not match the sound.
        for (const std::string& png : pictures) {
            if (!fs::exists(stage / png)) {
                fs::remove(dir / png, ec);
            }
        }
        for (const std::string& name : results) {
            fs::rename(stage / name, dir / name, ec);
            if (ec) {
                throw std::runtime_error((dir / name).string() +
                                         ": cannot move into place: " + ec.message());
            }
        }
        fs::remove_all(stage, ec);
        progress.finish(true);
    } catch (...) {
        progress.finish(false);
        fs::remove_all(stage, ec);
        if (created) {
            fs::remove(dir, ec);
        }
        throw;
    }
}

}  // namespace korva_sim
