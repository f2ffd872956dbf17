#pragma once
// The readable description of the instrument's artwork (art/*.art), as the generator
// reads it. A file is a list of statements, one a line:
//   # a comment line (also after a statement: "#" and a blank)
//   verb word word key=value "a quoted text" ...
// Words are split at blanks; a quoted text may hold blanks, and \" or \\ inside it. The
// meaning of each verb is the painter's (art/README.md lists them).
//
// Threads: the generator's one thread.
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace mellora::art {

struct Statement {
    std::string verb;
    std::vector<std::string> words;             // the plain words after the verb, in order
    std::vector<std::string> texts;             // the quoted texts, in order
    std::map<std::string, std::string> options; // key=value words
    std::string where;                          // "file:line", for messages

    // The option's value, or `fallback` when the statement has none.
    std::string option(const std::string& key, const std::string& fallback = "") const;
    // A numeric option; nullopt when it is missing or not a number.
    std::optional<double> number(const std::string& key) const;
};

struct Description {
    std::vector<Statement> statements;

    std::vector<const Statement*> all(const std::string& verb) const;
};

// Appends the statements of one file. False with "file:line: reason" for an unreadable
// file or a quoted text left open.
bool read_description(const std::string& path, Description& out, std::string& error);
// The same from text already in memory (`name` stands for the file in messages).
bool parse_description(const std::string& text, const std::string& name, Description& out,
                       std::string& error);

// "#RRGGBB" or "#RRGGBBAA" as straight (not premultiplied) red, green, blue, alpha in 0..1.
struct Rgba {
    double r = 0, g = 0, b = 0, a = 1;
};
std::optional<Rgba> parse_colour(const std::string& text);

} // namespace mellora::art
