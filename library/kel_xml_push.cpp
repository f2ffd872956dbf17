/*
 * Creates expat parsers with a bound on entity amplification and turns their error codes into
 * text. It also feeds a whole text to a parser in 512-byte pieces, each copied into expat's own
 * buffer, and ends with an empty final piece.
 */
#include "library/kel_xml_push.h"

#include <algorithm>
#include <cstring>

namespace {
constexpr int kPieceBytes = 512;
}

KelXmlParser kel_xml_parser_create(const XML_Char* encoding) {
    KelXmlParser parser(XML_ParserCreate(encoding));
    if (parser) {
        // Behind each reader's refusal of entity declarations: expat's own bound.
        XML_SetBillionLaughsAttackProtectionMaximumAmplification(parser.get(), 10.0f);
        XML_SetBillionLaughsAttackProtectionActivationThreshold(parser.get(), 1u << 20);
    }
    return parser;
}

const char* kel_xml_error(XML_Parser parser) {
    const XML_LChar* words = XML_ErrorString(XML_GetErrorCode(parser));
    return words ? words : "out of memory";
}

bool kel_xml_push(XML_Parser parser, std::string_view text) {
    std::size_t offset = 0;
    for (;;) {
        void* buffer = XML_GetBuffer(parser, kPieceBytes);
        if (!buffer) return false;
        // n drops to zero only once offset reaches the end, so the last call parses zero bytes
        // with the final flag set; a 1200-byte text goes as 512, 512, 176, then 0.
        const std::size_t n = std::min<std::size_t>(kPieceBytes, text.size() - offset);
        if (n > 0) std::memcpy(buffer, text.data() + offset, n);
        offset += n;
        if (XML_ParseBuffer(parser, static_cast<int>(n), n == 0) != XML_STATUS_OK) return false;
        if (n == 0) return true;
    }
}
