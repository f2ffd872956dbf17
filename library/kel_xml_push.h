#pragma once
// expat as every reader of outside XML uses it: one parser with a bound on entity
// amplification, fed the text in small pieces through expat's own buffer.
// Debian's expat is built with DTD support; the header declares the amplification
// limits only when told so.
#ifndef XML_DTD
#define XML_DTD 1
#endif
#include <expat.h>

#include <memory>
#include <string_view>

struct KelXmlParserFree {
    void operator()(XML_Parser p) const { XML_ParserFree(p); }
};
using KelXmlParser = std::unique_ptr<XML_ParserStruct, KelXmlParserFree>;

// A parser for `encoding` (null: as the document says); null when out of memory.
KelXmlParser kel_xml_parser_create(const XML_Char* encoding);

// What stopped the parser, in expat's words; never null (expat has no words for "no
// error", which a push answering false without a code can only mean: no room).
const char* kel_xml_error(XML_Parser parser);

// Pushes the whole text, then the end. False at the first error (the parser's error
// code and line tell which), when a handler stopped the parser, or when expat had no
// room for the next piece.
bool kel_xml_push(XML_Parser parser, std::string_view text);
