/*
 * Turns a text into the byte string that stands for it in an index. text_key_general_legacy
 * shortens and trims the text, then asks code_of for one or two bytes per character and frames
 * them between a start byte and two end bytes. A character without a code makes the whole key
 * fail.
 */
#include "create/create.h"

namespace jet::create {

namespace {

// Inline codes of the "General legacy" collation; upper and lower case share one.
// 0 = no plain code (needs the extra sections we do not write).
struct Code { uint8_t a, b; };

// Digits step by two from 0x36, so '1' gives 0x38 and '9' gives 0x48, just below 'A' at 0x4A.
Code code_of(char16_t c) {
    if (c >= u'0' && c <= u'9') return {static_cast<uint8_t>(0x36 + 2 * (c - u'0')), 0};
    if (c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - u'a' + u'A');
    if (c >= u'A' && c <= u'Z') {
        static const uint8_t letters[26] = {0x4A, 0x4C, 0x4D, 0x4F, 0x51, 0x53, 0x55, 0x57, 0x59,
                                            0x5B, 0x5C, 0x5E, 0x60, 0x62, 0x64, 0x66, 0x68, 0x69,
                                            0x6B, 0x6D, 0x6F, 0x71, 0x73, 0x75, 0x76, 0x78};
        return {letters[c - u'A'], 0};
    }
    switch (c) {
        case u' ': return {0x07, 0};
        case u'!': return {0x09, 0};
        case u'"': return {0x0A, 0};
        case u'#': return {0x0C, 0};
        case u'$': return {0x0E, 0};
        case u'%': return {0x10, 0};
        case u'&': return {0x12, 0};
        case u'(': return {0x14, 0};
        case u')': return {0x16, 0};
        case u'*': return {0x18, 0};
        case u',': return {0x1A, 0};
        case u'.': return {0x1C, 0};
        case u'/': return {0x1E, 0};
        case u':': return {0x20, 0};
        case u';': return {0x22, 0};
        case u'?': return {0x24, 0};
        case u'@': return {0x26, 0};
        case u'[': return {0x27, 0};
        case u'\\': return {0x29, 0};
        case u']': return {0x2A, 0};
        case u'+': return {0x2C, 0};
        case u'<': return {0x2E, 0};
        case u'=': return {0x30, 0};
        case u'>': return {0x32, 0};
        // These seven share the first byte 0x2B, between ']' and '+', and the second byte tells
        // them apart.
        case u'^': return {0x2B, 0x02};
        case u'_': return {0x2B, 0x03};
        case u'`': return {0x2B, 0x07};
        case u'{': return {0x2B, 0x09};
        case u'|': return {0x2B, 0x0B};
        case u'}': return {0x2B, 0x0D};
        case u'~': return {0x2B, 0x0F};
        default: return {0, 0};
    }
}

}  // namespace

bool text_key_general_legacy(const std::u16string& text, std::vector<uint8_t>* key) {
    // The cut comes before the trim, so a space left last by the cut goes too.
    std::u16string t = text.substr(0, 255);
    while (!t.empty() && t.back() == u' ') t.pop_back();
    key->clear();
    key->push_back(0x7F);
    for (char16_t c : t) {
        Code k = code_of(c);
        // On failure the key keeps the bytes written so far, so use it only after true.
        if (k.a == 0) return false;
        key->push_back(k.a);
        if (k.b) key->push_back(k.b);
    }
    // "Ab 1" ends as 7F 4A 4C 07 38 01 00, and an empty or all-space text as 7F 01 00.
    key->push_back(0x01);
    key->push_back(0x00);
    return true;
}

}  // namespace jet::create
