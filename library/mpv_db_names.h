#pragma once
// The text rules of the library tree and of patch texts: the comparison key of a name,
// the identifier forms of names inside patch texts, the reserved words, and the
// line-wise reading and rewriting of patch texts.
//
// Names here are display forms (the system code page, UTF-8 on Linux). Threads: pure
// functions, any thread.
#include <string>
#include <string_view>
#include <vector>

// The comparison key (`nom_minuscule`): A to Z and the 24 accented capitals
// ÁÉÍÓÚ ÀÈÌÒÙ ÂÊÎÔÛ ÄËÏÖÜ ÇÑÃÕ become small letters; everything else stays, so Å, Æ and
// Ø remain capitals. Two names are equal when their keys are equal byte for byte.
std::string MpvDbNameKey(std::string_view display);

// A name as a module identifier: A to Z lower-cased, then every character that is not
// a letter, nor a digit after the first position, replaced by one underscore.
std::string MpvDbIdentifierForm(std::string_view display);

// A sub-patch name as patch texts write it: spaces become underscores, A to Z lower case.
std::string MpvDbSubpatchIdentifier(std::string_view display);

// Whether the sub-patch identifier of a name is one of the words of the patch language.
bool MpvDbIsReservedWord(std::string_view display);

// The sub-patch names that a patch text includes: the text after `#include "` up to the
// next double quote (or the line end) of each line that begins with it and is longer
// than 11 characters with its line end, underscores turned back into spaces and A to Z
// lower-cased.
std::vector<std::string> MpvDbIncludedNames(std::string_view text);

// One rewriting rule for patch texts.
struct MpvDbLineRule {
    enum Kind { kPrefix, kWholeLine };
    Kind kind;
    std::string from, to;
};

// Rewrites a text line by line: the first rule that matches a line rewrites it (a prefix
// rule replaces the line's beginning, a whole-line rule a line equal to `from`); other
// lines are copied. Every line of the result ends with a line feed (a carriage return
// before it is kept), including a last line that had none. Lines may be of any length.
std::string MpvDbRewriteLines(std::string_view text, const std::vector<MpvDbLineRule>& rules);
