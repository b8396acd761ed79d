// Helpers for tests that run the korva_sim program as a subprocess.
#include "sim_process.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include <gtest/gtest.h>

namespace korva_test {

const std::string kStartupText =
    "\r\n"
    "korva_fx audio effects firmware, keys below.\r\n"
    "KORVA sample program for (LARKSPUR).\r\n\r\n"
    "COMMAND USAGE:\r\n"
    "  SW1: Operation mode change\r\n"
    "  0-9: Operation mode change\r\n"
    "  q,a,z: Volume1 down (q:100, a:10, z:1)\r\n"
    "  w,s,x: Volume1 up   (w:100, s:10, x:1)\r\n"
    "  e,d,c: Volume2 down (e:100, d:10, c:1)\r\n"
    "  r,f,v: Volume2 up   (r:100, f:10, v:1)\r\n"
    "  t,g,b: Volume3 down (t:100, g:10, b:1)\r\n"
    "  y,h,n: Volume3 up   (y:100, h:10, n:1)\r\n"
    "  p: print current status\r\n"
    "\r\n>";

// A directory that cannot be created also gives -1, the same result as a child that did not exit
// normally.
int run_sim(const std::vector<std::string>& args) {
    // A directory of its own for the child's standard output and error.
    std::string dir = temp_path("run_XXXXXX");
    // mkdtemp overwrites the trailing XXXXXX in place, so those characters must end the path;
    // temp_path keeps them there by appending the name last.
    if (mkdtemp(dir.data()) == nullptr) {
        return -1;
    }
    int status = run_sim(args, dir).status;
    rmdir(dir.c_str());
    return status;
}

std::string temp_path(const std::string& name) {
    // The process id separates test processes running at once and the counter separates calls
    // within one, so repeated names still give different paths.
    static std::atomic<int> counter{0};
    return ::testing::TempDir() + "korva_console_" + std::to_string(::getpid()) + "_" +
           std::to_string(counter++) + "_" + name;
}

std::string type_escape(const std::string& bytes) {
    std::string text;
    // As unsigned char, byte 0x80 formats as \x80; a negative char would widen to \xFFFFFF80 and
    // be cut off by the five-byte buffer.
    for (unsigned char byte : bytes) {
        char hex[5];
        std::snprintf(hex, sizeof hex, "\\x%02X", byte);
        text += hex;
    }
    return text;
}

}  // namespace korva_test
