#pragma once
// The writer of the plug-in's state text, mpv-state version 3: the header, the program
// bank with one line per program that the record holds, and each parsed document as the
// fragment a document writes (its MIDI-link path, source, name and locked data). What
// mpv_parse_state reads from that text is the record again, with two exceptions by
// design: a program named "Empty" whose text is the instrument's default text comes back
// with an empty text (the bank fills it in again), and the version reads 3.
//
// Every free text is checked as UTF-8 (a malformed sequence becomes "?", as the system
// code page's converter does) and escaped. Besides the five XML entities, a carriage
// return is written as a character reference everywhere, and a tab or line feed inside
// an attribute value too: an XML reader would otherwise turn them into line feeds or
// blanks. The control characters that XML cannot carry at all (below 0x20 other than
// tab, line feed and carriage return, and U+FFFE, U+FFFF) become "?": one such byte
// in a name must not make the whole state unreadable.
//
// Threads: any thread; nothing shared.
#include <ctime>
#include <string>
#include <string_view>

#include "mpv/mpv_xml_state_parser.h"

// The state text of `state`. `default_program_text` is the instrument's built-in text:
// a program named "Empty" holding exactly that text is written with empty content. No
// bank in the record writes no bank element; documents of another type than mellora
// keep their own type word.
std::string mpv_write_state(const MpvParsedState& state, std::string_view default_program_text = {});

// A program date, local time as localtime gives it (tm_isdst decides an ambiguous
// hour), as the UTC text "YYYY-MM-DDThh:mm:ssZ"; empty for an unset date (all zero) and
// for one outside the years 0 to 9999.
std::string mpv_write_state_date(const std::tm& local);
