// The layout of korva_sim --help: each option with the kind of value it takes, then its
// description wrapped to the terminal's usual 80 columns in a column of its own, with its
// default and the options it cannot go with at the end of the description.
//
// Contexts: the simulator program's command line, before a run.
#pragma once

#include <CLI/CLI.hpp>
#include <set>
#include <sstream>
#include <string>

namespace korva_sim {

class HelpFormatter : public CLI::Formatter {
  public:
    static constexpr std::size_t kNameColumns = 24;
    static constexpr std::size_t kLineColumns = 80;

    HelpFormatter() { column_width(kNameColumns); }

    // " NAME" of the value, without the checks CLI11 appends after a colon (":FILE", ":INT in
    // [1 - 1000000000]"); a colon inside brackets ("T[:HOLD]") belongs to the name.
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_type_size() == 0) {
            return "";
        }
        const std::string type = opt->get_type_name();
        std::size_t end = 0;
        int depth = 0;
        for (; end < type.size(); end++) {
            depth += type[end] == '[' ? 1 : (type[end] == ']' ? -1 : 0);
            if (type[end] == ':' && depth == 0) {
                break;
            }
        }
        return type.empty() ? "" : " " + type.substr(0, end);
    }

    std::string make_option_desc(const CLI::Option* opt) const override {
        std::string text = opt->get_description();
        if (!opt->get_default_str().empty()) {
            text += " (default " + opt->get_default_str() + ")";
        }
        if (!opt->get_excludes().empty()) {
            std::set<std::string> names;
            for (const CLI::Option* other : opt->get_excludes()) {
                names.insert(other->get_name());
            }
            text += ". Not with ";
            for (const std::string& name : names) {
                text += name + (name == *names.rbegin() ? "" : ", ");
            }
        }
        return wrap(text, kLineColumns - kNameColumns);
    }

  private:
    // Words joined into lines of at most `width` characters, one "\n" between lines.
    static std::string wrap(const std::string& text, std::size_t width) {
        std::istringstream words(text);
        std::string out;
        std::string line;
        for (std::string word; words >> word;) {
            if (!line.empty() && line.size() + 1 + word.size() > width) {
                out += line + "\n";
                line.clear();
            }
            line += (line.empty() ? "" : " ") + word;
        }
        return out + line;
    }
};

}  // namespace korva_sim
