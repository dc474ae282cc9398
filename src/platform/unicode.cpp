/*
 * Lower-cases UTF-8 by way of ICU's UTF-16 string; the root locale keeps a Turkish user's language
 * from turning "I" into a dotless "ı".
 */
#include "platform/unicode.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tolmare::platform {

std::string lower_case(std::string_view utf8) {
    auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<std::int32_t>(utf8.size())));
    text.toLower(icu::Locale::getRoot());
    std::string out;
    text.toUTF8String(out);
    return out;
}

}  // namespace tolmare::platform
