// Fuzz target: audio file input. The bytes become a file that the simulator reads as its
// codec input; the result is either complete input audio in the codec's range or a
// std::runtime_error with a one-line message naming the file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "korva_sim/audio/input_audio.h"
#include "korva_sim/audio/input_reader.h"
#include "korva_sim/core/codes.h"
#include "scratch_folder.h"

namespace {

void check(bool ok) {
    if (!ok) {
        std::abort();
    }
}

// The file the bytes go to, in a scratch folder of this process's own.
const std::string& scratch_path() {
    static const korva_test::ScratchFolder folder("fuzz_audio");
    static const std::string path = folder / "input";
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string& path = scratch_path();
    std::FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr);
    check(std::fwrite(data, 1, size, f) == size);
    check(std::fclose(f) == 0);
    try {
        korva_sim::InputAudio audio = korva_sim::read_input_file(path);
        check(!audio.left.empty());
        check(audio.left.size() == audio.right.size());
        for (std::size_t k = 0; k < audio.left.size(); ++k) {
            check(audio.left[k] >= korva_sim::kCodeMin && audio.left[k] <= korva_sim::kCodeMax);
            check(audio.right[k] >= korva_sim::kCodeMin && audio.right[k] <= korva_sim::kCodeMax);
        }
    } catch (const std::runtime_error& e) {
        std::string message = e.what();
        check(message.rfind(path, 0) == 0);
        check(message.find('\n') == std::string::npos);
    }
    std::remove(path.c_str());
    return 0;
}
